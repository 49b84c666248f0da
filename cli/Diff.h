// novik-cli diff: two data files compared as the device would get them. Each is read by the
// document's own loader, as File Open and put read it, so line ends (CR LF or CR alone), the end
// marker's place and whatever lies behind it make no difference; what differs is printed as a
// unified diff without context whose hunk headers name the lines they hold.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "DataCompare.h"

namespace CLI {
class App;
}

namespace cli {

// Exit statuses of diff, as diff(1) has them.
enum DiffStatus : int {
    kDiffSame = 0,
    kDiffDifferent = 1,
    kDiffTrouble = 2,  // a file that cannot be read or is no data file; a usage error
};

using datacmp::CompareLines;
using datacmp::DataLines;
using datacmp::Hunk;
using datacmp::LoadDataLines;

// How a comparison is shown, as the window shows it too.
using datacmp::FormatDiff;
using datacmp::LineName;
using datacmp::TroubleText;

// The operands of "novik-cli diff A B".
struct DiffFiles {
    std::string a, b;
    std::vector<std::string> extra;  // operands beyond the two, which make a usage error
};
// Adds the diff command to novik-cli's command line.
CLI::App* AddDiffCommand(CLI::App& app, DiffFiles& files);
// Compares the two files, prints the differences on out and trouble on err; a DiffStatus.
int RunDiff(const DiffFiles& files, std::FILE* out, std::FILE* err);

// "novik-cli backups --diff N": the Nth backup in folder, newest first from 1, against the newest
// backup before it of the same model and kind, as RunDiff compares them (the older one first).
// kDiffTrouble when there is no Nth backup or none before it to compare with.
int DiffBackups(const std::string& folder, int n, std::FILE* out, std::FILE* err);

}  // namespace cli
