/*
 * Compares two data files line by line as the device would get them, both for novik-cli diff A B
 * and for a backup against the one before it of the same model and kind. AddDiffCommand only
 * collects operands into DiffFiles. RunDiff checks them, loads both files and writes the hunks
 * from CompareLines as text, returning diff(1)-style statuses kDiffSame, kDiffDifferent or
 * kDiffTrouble. DiffBackups picks the two backup paths and hands them to RunDiff.
 */
#include "Diff.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "Backups.h"

namespace cli {

CLI::App* AddDiffCommand(CLI::App& app, DiffFiles& files) {
    auto* diff = app.add_subcommand(
        "diff",
        "Compare two data files as the device would get them and print the lines that differ");
    // Checked by RunDiff, not here: a missing operand is trouble (2), as for diff(1), and never
    // mistaken for "different".
    diff->add_option("A", files.a, "The first data file")->type_name("FILE");
    diff->add_option("B", files.b, "The second data file")->type_name("FILE");
    // Collects any third operand so that RunDiff rejects it with the same message and status 2;
    // the empty group keeps it out of the help text.
    diff->add_option("extra", files.extra)->group("");
    diff->footer(
        "Exit status: 0 the same data, 1 different data, 2 a file that cannot be read or is no "
        "data file, or a usage error.");
    return diff;
}

int RunDiff(const DiffFiles& files, std::FILE* out, std::FILE* err) {
    if (files.a.empty() || files.b.empty() || !files.extra.empty()) {
        std::fprintf(err, "novik-cli: diff: two data files are needed: novik-cli diff A B\n");
        return kDiffTrouble;
    }
    const std::string* paths[2] = {&files.a, &files.b};
    DataLines loaded[2];
    bool trouble = false;
    // Both files are loaded even when the first one fails, so a single run reports the trouble
    // with each of them.
    for (int n = 0; n < 2; ++n) {
        const std::string& path = *paths[n];
        loaded[n] = LoadDataLines(path);
        if (loaded[n].status == DataLines::Status::kOk) continue;
        // The document's own message says why.
        if (!loaded[n].message.empty()) std::fprintf(err, "%s\n", loaded[n].message.c_str());
        std::fprintf(err, "novik-cli: diff: %s\n", TroubleText(path, loaded[n]).c_str());
        trouble = true;
    }
    if (trouble) return kDiffTrouble;

    const auto hunks = CompareLines(loaded[0].lines, loaded[1].lines);
    if (hunks.empty()) return kDiffSame;
    const std::string text = FormatDiff(files.a, files.b, loaded[0].lines, loaded[1].lines, hunks);
    // Differences that could not be written are no answer; the caller says why (novik-cli's
    // check of standard output).
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0)
        return kDiffTrouble;
    return kDiffDifferent;
}

int DiffBackups(const std::string& folder, int n, std::FILE* out, std::FILE* err) {
    std::string error;
    const auto entries = CBackups::List(folder, &error);
    if (!error.empty()) {
        std::fprintf(err, "novik-cli: backups: %s\n", error.c_str());
        return kDiffTrouble;
    }
    if (n < 1 || static_cast<std::size_t>(n) > entries.size()) {
        std::fprintf(err, "novik-cli: backups --diff %d: there are %zu backups in %s\n", n,
                     entries.size(), folder.c_str());
        return kDiffTrouble;
    }
    // List gives the newest first, so n counts from 1 at the newest: n = 1 takes entries[0] and
    // searches entries[1] onward for the older backup.
    const auto& newer = entries[static_cast<std::size_t>(n - 1)];
    const auto older = std::find_if(
        entries.begin() + n, entries.end(),
        [&](const CBackups::Entry& e) { return e.model == newer.model && e.kind == newer.kind; });
    if (older == entries.end()) {
        std::fprintf(err, "novik-cli: backups --diff %d: no backup of %s %s before %s\n", n,
                     newer.model.c_str(), newer.kind.c_str(), newer.time.c_str());
        return kDiffTrouble;
    }
    // The older backup goes as A and the newer as B, and extra is empty, so RunDiff's operand
    // check passes.
    return RunDiff({older->path, newer.path, {}}, out, err);
}

}  // namespace cli
