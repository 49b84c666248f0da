// Two data files compared as the device would get them: each read by the document's own loader,
// as File Open and put read it, so that line ends (CR LF or CR alone), the end marker's place and
// whatever lies behind it make no difference. novik-cli diff prints what differs; the backups say
// after each reception whether the data equal the backup before.
#pragma once

#include <string>
#include <vector>

class CNOVIKDoc;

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
// The document's working buffer as File Save would write it and the loader would take it back:
// its data as the device would get them. kNoData when the buffer holds none, or data without
// their end marker; kUnreadable when they could not be put aside for the comparison.
DataLines BufferLines(CNOVIKDoc& doc);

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

// ---- What both programs show of a comparison ----

// A line's own name: its first word, when more follows it on the line; empty otherwise.
std::string LineName(const std::string& line);

// The differences as a unified diff without context: "--- A" and "+++ B", then per hunk a header
// "@@ -12,2 +12,3 @@ N12 .. N14" with the names of its first and last line, and the lines with
// "-" or "+" before them. Control bytes and bytes with bit 7 show as \xNN. Empty without
// differences.
std::string FormatDiff(const std::string& nameA, const std::string& nameB,
                       const std::vector<std::string>& before,
                       const std::vector<std::string>& after, const std::vector<Hunk>& hunks);

// What the window's comparison shows: why a side cannot be compared (the document's message
// first, where it gave one), else kSameText, else FormatDiff's text.
inline constexpr const char* kSameText = "Both hold the same data, as the device sees them.";
std::string ComparisonText(const std::string& nameA, const DataLines& a, const std::string& nameB,
                           const DataLines& b);

// Why a file that did not load as data cannot be compared, after `name`: "no data to compare",
// or "no data to compare (no "END________" line found)". Empty for data that loaded.
std::string TroubleText(const std::string& name, const DataLines& loaded);

}  // namespace datacmp
