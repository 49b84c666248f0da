// novik-cli diff: two data files compared as the device would get them.
#include "Diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "NOVIKDoc.h"
#include "RecordingHost.h"
#include "cli_program.h"

namespace {

using clitest::RunCli;
using clitest::TempDir;

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string ReadAll(std::FILE* f) {
    std::rewind(f);
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}

Outcome Diff(const std::string& a, const std::string& b) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Outcome o;
    o.status = cli::RunDiff({a, b, {}}, out, err);
    o.out = ReadAll(out);
    o.err = ReadAll(err);
    return o;
}

// The file "a.txt" that the rows compare with.
const std::string kA =
    "ZUN DATA V2.1\r\n"
    "N01 A 4 440.000 +000.0\r\n"
    "N02 B 4 493.883 +000.0\r\n"
    "P0001=1234\r\n"
    "THE END________\r\n";

TEST(Diff, DataFilesAsTheDeviceWouldGetThem) {
    struct Row {
        const char* what;
        const char* b;  // the bytes of "b.txt"; nullptr: no such file
        int status;
        std::string out;  // standard output, exactly
        const char* err;  // a part of standard error ("" when it must be empty)
    };
    const Row rows[] = {
        {"the same data with CR alone, and LF CR, as line ends",
         "ZUN DATA V2.1\rN01 A 4 440.000 +000.0\n\rN02 B 4 493.883 +000.0\rP0001=1234\r"
         "THE END________\r",
         0, "", ""},
        {"other data, and no line end, behind the marker",
         "ZUN DATA V2.1\r\nN01 A 4 440.000 +000.0\r\nN02 B 4 493.883 +000.0\r\nP0001=1234\r\n"
         "THE END________\r\nN03 C 5 523.251 +000.0\r\nEND________\r\ntail",
         0, "", ""},
        {"one line changed: its number and its name",
         "ZUN DATA V2.1\r\nN01 A 4 440.000 +000.0\r\nN02 B 4 493.900 +001.5\r\nP0001=1234\r\n"
         "THE END________\r\n",
         1,
         "--- a.txt\n+++ b.txt\n"
         "@@ -3 +3 @@ N02\n-N02 B 4 493.883 +000.0\n+N02 B 4 493.900 +001.5\n",
         ""},
        {"a line added: where it stands in B, after line 3 of A",
         "ZUN DATA V2.1\r\nN01 A 4 440.000 +000.0\r\nN02 B 4 493.883 +000.0\r\n"
         "N03 C 5 523.251 +000.0\r\nP0001=1234\r\nTHE END________\r\n",
         1, "--- a.txt\n+++ b.txt\n@@ -3,0 +4 @@ N03\n+N03 C 5 523.251 +000.0\n", ""},
        {"lines removed, one without a name, and the marker line's own text changed",
         "ZUN DATA V2.1\r\nN01 A 4 440.000 +000.0\r\nEND________\r\n", 1,
         "--- a.txt\n+++ b.txt\n"
         "@@ -3,3 +3 @@ N02 .. THE\n-N02 B 4 493.883 +000.0\n-P0001=1234\n-THE END________\n"
         "+END________\n",
         ""},
        {"control bytes and bytes with bit 7 never reach the terminal as they are",
         "ZUN DATA V2.1\r\nN01 A 4 440.000 +000.0\r\nN02 B 4 493.883 \x1b[2J\xe9\r\n"
         "P0001=1234\r\nTHE END________\r\n",
         1,
         "--- a.txt\n+++ b.txt\n"
         "@@ -3 +3 @@ N02\n-N02 B 4 493.883 +000.0\n+N02 B 4 493.883 \\x1b[2J\\xe9\n",
         ""},
        {"a file without a marker is no data file", "ZUN DATA V2.1\r\nN01 A 4 440.000\r\n", 2, "",
         "novik-cli: diff: b.txt: no data to compare"},
        {"an empty file is no data file", "", 2, "",
         "b.txt: no data to compare (no \"END________\" line found)"},
        {"a missing file", nullptr, 2, "", "novik-cli: diff: b.txt: no data to compare"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        dir.Write("a.txt", kA);
        if (row.b != nullptr) dir.Write("b.txt", row.b);
        // Relative names, as a user types them: the output names the files so.
        ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
        const Outcome o = Diff("a.txt", "b.txt");
        EXPECT_EQ(o.status, row.status);
        EXPECT_EQ(o.out, row.out);
        if (*row.err == '\0')
            EXPECT_EQ(o.err, "");
        else
            EXPECT_NE(o.err.find(row.err), std::string::npos) << o.err;
        // The comparison goes both ways: the same verdict with the files swapped.
        EXPECT_EQ(Diff("b.txt", "a.txt").status, row.status);
        ASSERT_EQ(::chdir("/"), 0);
    }
}

// The hunks are a shortest edit script: applied to the first list they give the second, and
// they keep as many lines as the longest common subsequence has, on lists that a seeded
// generator makes with many repeated lines (the hard case for a comparison).
TEST(Diff, HunksAreAShortestEditScript) {
    std::uint64_t state = 12345;
    auto next = [&](int n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(n));
    };
    auto lcs = [](const std::vector<std::string>& a, const std::vector<std::string>& b) {
        std::vector<std::vector<int>> t(a.size() + 1, std::vector<int>(b.size() + 1, 0));
        for (std::size_t i = a.size(); i-- > 0;)
            for (std::size_t j = b.size(); j-- > 0;)
                t[i][j] = a[i] == b[j] ? t[i + 1][j + 1] + 1 : std::max(t[i + 1][j], t[i][j + 1]);
        return t[0][0];
    };
    for (int round = 0; round < 2000; ++round) {
        const int alphabet = 1 + next(5);
        std::vector<std::string> a(static_cast<std::size_t>(next(25)));
        std::vector<std::string> b(static_cast<std::size_t>(next(25)));
        for (auto& l : a) l = std::string(1, static_cast<char>('a' + next(alphabet)));
        for (auto& l : b) l = std::string(1, static_cast<char>('a' + next(alphabet)));
        SCOPED_TRACE("round " + std::to_string(round));

        const auto hunks = cli::CompareLines(a, b);
        std::vector<std::string> patched;
        int kept = 0, i = 0;
        for (const cli::Hunk& h : hunks) {
            ASSERT_GE(h.oldStart, i);
            ASSERT_GT(h.oldCount + h.newCount, 0);
            // Between hunks the lines are the same on both sides.
            ASSERT_EQ(h.newStart - static_cast<int>(patched.size()), h.oldStart - i);
            for (; i < h.oldStart; ++i, ++kept) patched.push_back(a[static_cast<std::size_t>(i)]);
            i += h.oldCount;
            for (int j = h.newStart; j < h.newStart + h.newCount; ++j)
                patched.push_back(b[static_cast<std::size_t>(j)]);
        }
        for (; i < static_cast<int>(a.size()); ++i, ++kept)
            patched.push_back(a[static_cast<std::size_t>(i)]);
        ASSERT_EQ(patched, b);
        ASSERT_EQ(kept, lcs(a, b));
    }
}

// backups --diff N: the Nth backup, newest first, against the one before it of its model and kind.
TEST(Diff, ABackupAgainstTheOneBeforeIt) {
    TempDir dir;
    const std::string changed =
        "ZUN DATA V2.1\r\nN01 A 4 440.000 +000.0\r\nN02 B 4 493.900 +001.5\r\nP0001=1234\r\n"
        "THE END________\r\n";
    dir.Write("2026-12-17_090000_ZUN-48_all.txt", kA);
    dir.Write("2026-12-17_091000_ZUN-48_instrument.txt", "N02 B 4\r\nEND________\r\n");
    dir.Write("2026-12-17_092000_ZUN-9_all.txt", "Q9\r\nEND________\r\n");
    dir.Write("2026-12-17_093000_ZUN-48_all.txt", changed);
    dir.Write("2026-12-17_094000_ZUN-48_all.txt", changed);
    struct Row {
        int n;
        int status;
        std::string out;
        const char* err;
    };
    const Row rows[] = {
        // The newest, the same as the one before it.
        {1, 0, "", ""},
        // Before it of the same model and kind: past the ZUN-9's and the instrument.
        {2, 1,
         "--- " + dir.PathOf("2026-12-17_090000_ZUN-48_all.txt") + "\n+++ " +
             dir.PathOf("2026-12-17_093000_ZUN-48_all.txt") +
             "\n@@ -3 +3 @@ N02\n-N02 B 4 493.883 +000.0\n+N02 B 4 493.900 +001.5\n",
         ""},
        {3, 2, "", "no backup of ZUN-9 all before 2026-12-17 09:20:00"},
        {6, 2, "", "there are 5 backups in"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.n);
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        EXPECT_EQ(cli::DiffBackups(dir.Path(), row.n, out, err), row.status);
        EXPECT_EQ(ReadAll(out), row.out);
        const std::string said = ReadAll(err);
        if (*row.err == '\0')
            EXPECT_EQ(said, "");
        else
            EXPECT_NE(said.find(row.err), std::string::npos) << said;
    }
}

TEST(Diff, ItsExitStatusesFromTheCommandLine) {
    TempDir dir;
    dir.Write("a.txt", kA);
    dir.Write("same.txt",
              "ZUN DATA V2.1\rN01 A 4 440.000 +000.0\rN02 B 4 493.883 +000.0\r"
              "P0001=1234\rTHE END________\rrest");
    dir.Write("other.txt", "ZUN DATA V2.2\r\nTHE END________\r\n");
    struct Row {
        std::vector<std::string> args;
        int status;
    };
    const Row rows[] = {
        {{"diff", "a.txt", "same.txt"}, 0},
        {{"diff", "a.txt", "other.txt"}, 1},
        {{"diff", "a.txt", "none.txt"}, 2},
        // Usage errors are trouble too, never "different".
        {{"diff", "a.txt"}, 2},
        {{"diff", "a.txt", "same.txt", "other.txt"}, 2},
        {{"diff", "--colour", "a.txt", "same.txt"}, 2},
        {{"backups", "--diff", "0"}, 2},
        {{"backups", "--diff", "1"}, 2},  // no backups at all
    };
    // An empty backup folder of this test's own, whatever other tests of this program left.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const std::string oldDataHome = dataHome != nullptr ? dataHome : "";
    ::setenv("XDG_DATA_HOME", dir.PathOf("data").c_str(), 1);
    for (const Row& row : rows) {
        const auto r = RunCli(dir, row.args);
        EXPECT_EQ(r.status, row.status) << row.args.back() << "\n" << r.err;
    }
    if (dataHome != nullptr)
        ::setenv("XDG_DATA_HOME", oldDataHome.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    const auto r = RunCli(dir, {"diff", "a.txt", "other.txt"});
    EXPECT_EQ(r.out.rfind("--- a.txt\n+++ other.txt\n@@ -1,4 +1 @@ ZUN .. N02\n", 0), 0u) << r.out;
}

}  // namespace

namespace {

// File > Compare... in the window: the same text novik-cli diff prints, a sentence for equal
// data, the reason for a side that cannot be compared; and the data in the window compared as
// File Save would write them, whatever the buffer holds behind the end marker.
TEST(Diff, TheWindowShowsWhatDiffPrintsAndTakesTheDataInTheWindow) {
    TempDir dir;
    std::string changed = kA;
    changed.replace(changed.find("493.883"), 7, "493.900");
    std::string same = kA;  // CR line ends alone, and something behind the marker
    same.erase(std::remove(same.begin(), same.end(), '\n'), same.end());
    same += "NOT DATA\r";
    dir.Write("a.txt", kA);
    dir.Write("b.txt", changed);
    dir.Write("c.txt", same);
    const std::string a = dir.PathOf("a.txt"), b = dir.PathOf("b.txt"), c = dir.PathOf("c.txt");
    const std::string missing = dir.PathOf("missing.txt");

    EXPECT_EQ(datacmp::ComparisonText(a, datacmp::LoadDataLines(a), b, datacmp::LoadDataLines(b)),
              Diff(a, b).out);
    EXPECT_EQ(datacmp::ComparisonText(a, datacmp::LoadDataLines(a), c, datacmp::LoadDataLines(c)),
              std::string(datacmp::kSameText) + "\n");
    const std::string trouble = datacmp::ComparisonText(a, datacmp::LoadDataLines(a), missing,
                                                        datacmp::LoadDataLines(missing));
    EXPECT_NE(trouble.find(missing + ": no data to compare\n"), std::string::npos) << trouble;

    testsupport::RecordingHost host;
    auto doc = std::make_unique<CNOVIKDoc>();
    doc->SetHost(&host);
    doc->OnNewDocument();
    EXPECT_EQ(datacmp::BufferLines(*doc).status, datacmp::DataLines::Status::kNoData);
    ASSERT_TRUE(doc->OnOpenDocument(c));
    const datacmp::DataLines window = datacmp::BufferLines(*doc);
    ASSERT_EQ(window.status, datacmp::DataLines::Status::kOk) << window.message;
    EXPECT_EQ(window.lines, datacmp::LoadDataLines(a).lines);
    EXPECT_EQ(
        datacmp::ComparisonText("the data in the window", window, b, datacmp::LoadDataLines(b)),
        Diff(a, b).out.replace(4, a.size(), "the data in the window"));
}

}  // namespace
