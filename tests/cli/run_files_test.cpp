// The looks novik-cli takes at its files before it uses them: room where a data file goes, and
// whether two paths name one file (a trace must never be one of the run's files).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Files.h"
#include "cli_program.h"

namespace {

using clitest::TempDir;

TEST(RunFiles, RoomIsCountedWhereTheFileWouldGo) {
    TempDir dir;
    EXPECT_EQ(cli::RoomShortage(dir.PathOf("f.txt"), 1), "");
    // No file system has 2^62 bytes free. A folder not made yet counts by the nearest one that
    // exists.
    const std::string none = cli::RoomShortage(dir.PathOf("no/such/folder/f.txt"), 1LL << 62);
    EXPECT_EQ(none.rfind("only ", 0), 0u) << none;
    EXPECT_TRUE(none.ends_with(" bytes are free there")) << none;
}

TEST(RunFiles, OneFileWhateverPathNamesIt) {
    TempDir dir;
    std::filesystem::create_directory(dir.PathOf("sub"));
    dir.Write("a.txt", "a");
    dir.Write("b.txt", "b");
    ASSERT_EQ(::link(dir.PathOf("a.txt").c_str(), dir.PathOf("hard.txt").c_str()), 0);
    std::filesystem::create_symlink("a.txt", dir.PathOf("link.txt"));
    std::filesystem::create_symlink("sub/../new.txt", dir.PathOf("dangling.txt"));
    struct Row {
        const char* what;
        const char* a;
        const char* b;
        bool same;
    };
    const Row rows[] = {
        {"the same path", "a.txt", "a.txt", true},
        {"dot and dot-dot", "sub/../a.txt", "./a.txt", true},
        {"a hard link", "hard.txt", "a.txt", true},
        {"a symbolic link", "link.txt", "a.txt", true},
        {"a link to a file not there yet", "dangling.txt", "new.txt", true},
        {"a file not there yet by two paths", "sub/../other.txt", "other.txt", true},
        {"two files", "a.txt", "b.txt", false},
        {"a file and one not there yet", "a.txt", "new.txt", false},
        {"two files not there yet", "new.txt", "other.txt", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(cli::SameFile(dir.PathOf(row.a), dir.PathOf(row.b)), row.same);
        EXPECT_EQ(cli::SameFile(dir.PathOf(row.b), dir.PathOf(row.a)), row.same);
    }
}

// Opening a trace empties a regular file only: a trace onto a terminal or /dev/null that also
// takes standard output clashes with nothing.
TEST(RunFiles, ATraceClashesOnlyWithARegularFileOfTheRun) {
    TempDir dir;
    dir.Write("data.txt", "x");
    const std::vector<cli::RunFile> files = {{dir.PathOf("data.txt"), "the data file"},
                                             {"/dev/null", "standard output"}};
    EXPECT_EQ(cli::TraceClash(dir.PathOf("data.txt"), files), "the data file");
    EXPECT_EQ(cli::TraceClash("/dev/null", files), "");
    EXPECT_EQ(cli::TraceClash(dir.PathOf("trace.txt"), files), "");
}

}  // namespace
