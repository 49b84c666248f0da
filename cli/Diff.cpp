#include "Diff.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <string_view>
#include <utility>

#include "Backups.h"

namespace cli {

namespace {

// The text of a line for the terminal: control bytes and bytes with bit 7 as \xNN, so that no
// byte of the data can act on the terminal.
std::string Printable(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b >= 0x7F) {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

// "-12,2" in a hunk header: the first line (from 1) and the count; a count of 1 is left out, and
// a run of no lines names the line before it, as diff -u writes them.
std::string Range(char sign, int start, int count) {
    std::string text(1, sign);
    text += std::to_string(count == 0 ? start : start + 1);
    if (count != 1) text += "," + std::to_string(count);
    return text;
}

}  // namespace

std::string LineName(const std::string& line) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    const auto begin = std::find_if_not(line.begin(), line.end(), blank);
    const auto end = std::find_if(begin, line.end(), blank);
    if (begin == end || std::all_of(end, line.end(), blank)) return {};
    return std::string(begin, end);
}

std::string FormatDiff(const std::string& nameA, const std::string& nameB,
                       const std::vector<std::string>& before,
                       const std::vector<std::string>& after, const std::vector<Hunk>& hunks) {
    if (hunks.empty()) return {};
    std::string out = "--- " + Printable(nameA) + "\n+++ " + Printable(nameB) + "\n";
    for (const Hunk& h : hunks) {
        // The names of the hunk's first and last named line: the removed ones where there are
        // any, else the added ones.
        std::vector<std::string> names;
        auto collect = [&](const std::vector<std::string>& lines, int start, int count) {
            for (int n = start; n < start + count; ++n) {
                std::string name = LineName(lines[static_cast<std::size_t>(n)]);
                if (!name.empty()) names.push_back(std::move(name));
            }
        };
        collect(before, h.oldStart, h.oldCount);
        if (names.empty()) collect(after, h.newStart, h.newCount);
        out += "@@ " + Range('-', h.oldStart, h.oldCount) + " " +
               Range('+', h.newStart, h.newCount) + " @@";
        if (!names.empty()) {
            out += " " + Printable(names.front());
            if (names.size() > 1 && names.back() != names.front())
                out += " .. " + Printable(names.back());
        }
        out += "\n";
        for (int n = h.oldStart; n < h.oldStart + h.oldCount; ++n)
            out += "-" + Printable(before[static_cast<std::size_t>(n)]) + "\n";
        for (int n = h.newStart; n < h.newStart + h.newCount; ++n)
            out += "+" + Printable(after[static_cast<std::size_t>(n)]) + "\n";
    }
    return out;
}

CLI::App* AddDiffCommand(CLI::App& app, DiffFiles& files) {
    auto* diff = app.add_subcommand(
        "diff",
        "Compare two data files as the device would get them and print the lines that differ");
    // Checked by RunDiff, not here: a missing operand is trouble (2), as for diff(1), and never
    // mistaken for "different".
    diff->add_option("A", files.a, "The first data file")->type_name("FILE");
    diff->add_option("B", files.b, "The second data file")->type_name("FILE");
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
    for (int n = 0; n < 2; ++n) {
        const std::string& path = *paths[n];
        loaded[n] = LoadDataLines(path);
        switch (loaded[n].status) {
            case DataLines::Status::kOk:
                continue;
            case DataLines::Status::kUnreadable:
                // The document's own message says why.
                if (!loaded[n].message.empty())
                    std::fprintf(err, "%s\n", loaded[n].message.c_str());
                std::fprintf(err, "novik-cli: diff: %s: no data to compare\n", path.c_str());
                break;
            case DataLines::Status::kNoData:
                std::fprintf(err,
                             "novik-cli: diff: %s: no data to compare (no \"END________\" line "
                             "found)\n",
                             path.c_str());
                break;
        }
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
    const auto& newer = entries[static_cast<std::size_t>(n - 1)];
    const auto older = std::find_if(
        entries.begin() + n, entries.end(),
        [&](const CBackups::Entry& e) { return e.model == newer.model && e.kind == newer.kind; });
    if (older == entries.end()) {
        std::fprintf(err, "novik-cli: backups --diff %d: no backup of %s %s before %s\n", n,
                     newer.model.c_str(), newer.kind.c_str(), newer.time.c_str());
        return kDiffTrouble;
    }
    return RunDiff({older->path, newer.path, {}}, out, err);
}

}  // namespace cli
