// Two data files compared as the device would get them: each read by the document's own loader,
// as File Open and put read it, so that line ends (CR LF or CR alone), the end marker's place and
// whatever lies behind it make no difference. novik-cli diff prints what differs; the backups say
// after each reception whether the data equal the backup before.
#pragma once

#include <string>
#include <vector>

namespace datacmp {

// A data file's lines as the loader takes them in: up to and including the end marker line,
// each without its CR.
struct DataLines {
    enum class Status { kOk, kUnreadable, kNoData };
    Status status = Status::kOk;
    std::string message;  // the document's own message about a file it could not read, if any
    std::vector<std::string> lines;
};
DataLines LoadDataLines(const std::string& path);

// A run of lines that differ: old lines [oldStart, oldStart + oldCount) of the first file stand
// where new lines [newStart, newStart + newCount) of the second are. Indexes count from 0; a
// count may be 0 (lines only added, or only removed).
struct Hunk {
    int oldStart = 0, oldCount = 0;
    int newStart = 0, newCount = 0;
    friend bool operator==(const Hunk&, const Hunk&) = default;
};
// The fewest lines removed and added that turn `before` into `after`, in order.
std::vector<Hunk> CompareLines(const std::vector<std::string>& before,
                               const std::vector<std::string>& after);

// The lines a set of hunks changes: for each, the more of its removed and added lines.
int LinesDiffering(const std::vector<Hunk>& hunks);

}  // namespace datacmp
