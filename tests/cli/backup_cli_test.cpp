// novik-cli and the backups of received data: "backup: PATH" after a fetch, --no-backup, a
// backup that cannot be written, and the "backups" listing. Every novik-cli these tests start
// keeps its backups in a folder of the test's own, never in the user's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli_program.h"
#include "zun_sim.h"

namespace {

using clitest::On;
using clitest::Result;
using clitest::RunCli;
using clitest::TempDir;

// The folder every novik-cli of this test program writes its backups to, unless a test says
// otherwise: a fresh one per run.
class DataHome : public ::testing::Environment {
  public:
    void SetUp() override {
        m_dir = std::make_unique<TempDir>();
        ::setenv("XDG_DATA_HOME", m_dir->Path().c_str(), 1);
    }
    void TearDown() override { m_dir.reset(); }

  private:
    std::unique_ptr<TempDir> m_dir;
};
[[maybe_unused]] ::testing::Environment* const kDataHome =
    ::testing::AddGlobalTestEnvironment(new DataHome);

// XDG_DATA_HOME for the programs one test starts; the shared one again afterwards.
class DataHomeFor {
  public:
    explicit DataHomeFor(const std::string& path) {
        if (const char* old = ::getenv("XDG_DATA_HOME")) m_old = old;
        ::setenv("XDG_DATA_HOME", path.c_str(), 1);
    }
    ~DataHomeFor() {
        if (m_old)
            ::setenv("XDG_DATA_HOME", m_old->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    DataHomeFor(const DataHomeFor&) = delete;
    DataHomeFor& operator=(const DataHomeFor&) = delete;

  private:
    std::optional<std::string> m_old;
};

const std::vector<std::string> kDump = {"ZUN DATA V2.1", "A4=440.00 EQUAL", "C 0.00 0.00 0.00",
                                        "THE END________"};

std::unique_ptr<zunsim::Simulator> StartSim(zunsim::Model model) {
    zunsim::Config c;
    c.model = model;
    c.dumpLines = kDump;
    return clitest::StartDevice(c);
}

// Whether line has the shape of pattern, where '#' stands for any digit.
bool Fits(const std::string& line, const std::string& pattern) {
    if (line.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (pattern[i] == '#' ? !digit : line[i] != pattern[i]) return false;
    }
    return true;
}

// The lines of text (without their line ends) that fit pattern.
std::vector<std::string> Fitting(const std::string& text, const std::string& pattern) {
    std::vector<std::string> found;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        if (Fits(text.substr(at, end - at), pattern)) found.push_back(text.substr(at, end - at));
    return found;
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    return names;
}

TEST(CliBackup, AFetchSaysWhereItsBackupIsUnlessQuietOrSwitchedOff) {
    struct Row {
        const char* what;
        std::vector<std::string> flags;
        bool said;     // "backup: PATH" on standard error
        bool written;  // a backup in the folder
    };
    const Row rows[] = {
        {"default", {}, true, true},
        {"quiet", {"--quiet"}, false, true},
        {"switched off", {"--no-backup"}, false, false},
        {"switched off after the command", {}, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        DataHomeFor home(dir.PathOf("data"));
        const std::string folder = dir.PathOf("data/novik/backups");
        auto sim = StartSim(zunsim::Model::Zun9);
        std::vector<std::string> args = row.flags;
        for (const char* a : {"get", "adjustment", "-o", "f.txt"}) args.emplace_back(a);
        if (std::string(row.what) == "switched off after the command")
            args.emplace_back("--no-backup");
        const Result r = RunCli(dir, On(*sim, args));
        ASSERT_EQ(r.status, 0) << r.err;

        const auto lines =
            Fitting(r.err, "backup: " + folder + "/####-##-##_######_ZUN-9_adjustment.txt");
        EXPECT_EQ(lines.size(), row.said ? 1u : 0u) << r.err;
        EXPECT_EQ(r.err.find("no backup"), std::string::npos) << r.err;
        const auto files = FilesIn(folder);
        ASSERT_EQ(files.size(), row.written ? 1u : 0u);
        if (!row.written) continue;
        // What the data file holds, byte for byte.
        EXPECT_EQ(dir.Read("data/novik/backups/" + files[0]), dir.Read("f.txt"));
        if (row.said) {
            EXPECT_EQ(lines[0], "backup: " + folder + "/" + files[0]);
        }
    }
}

// After a fetch the run's last lines say whether the data equal the newest earlier backup of the
// same model and kind.
TEST(CliBackup, AFetchSaysWhetherItEqualsTheBackupBefore) {
    TempDir dir;
    DataHomeFor home(dir.PathOf("data"));
    const std::string same = "novik-cli: same as the backup of ####-##-## ##:##";
    const std::string differs = "novik-cli: 1 line differs from the backup of ####-##-## ##:##";
    auto sim = StartSim(zunsim::Model::Zun9);
    const Result first = RunCli(dir, On(*sim, {"get", "adjustment", "-o", "a.txt"}));
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err.find("the backup of"), std::string::npos) << first.err;

    const Result again = RunCli(dir, On(*sim, {"get", "adjustment", "-o", "b.txt"}));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(Fitting(again.err, same).size(), 1u) << again.err;
    // Another kind has no backup before it.
    const Result other = RunCli(dir, On(*sim, {"get", "temperaments", "-o", "t.txt"}));
    EXPECT_EQ(other.err.find("the backup of"), std::string::npos) << other.err;

    zunsim::Config changed;
    changed.model = zunsim::Model::Zun9;
    changed.dumpLines = kDump;
    changed.dumpLines[1] = "A4=442.00 EQUAL";
    auto sim2 = clitest::StartDevice(changed);
    const Result third = RunCli(dir, On(*sim2, {"get", "adjustment", "-o", "c.txt"}));
    ASSERT_EQ(third.status, 0) << third.err;
    EXPECT_EQ(Fitting(third.err, differs).size(), 1u) << third.err;
}

TEST(CliBackup, ABackupThatCannotBeWrittenIsSaidOnceAndChangesNothingElse) {
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "not quiet");
        TempDir dir;
        dir.Write("data", "a file where the folder would be");
        DataHomeFor home(dir.PathOf("data"));
        auto sim = StartSim(zunsim::Model::Zun48);
        std::vector<std::string> args = {"get", "all", "-o", "f.txt"};
        if (quiet) args.insert(args.begin(), "--quiet");
        const Result r = RunCli(dir, On(*sim, args));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(clitest::Occurrences(
                      r.err, "novik-cli: no backup written: " + dir.PathOf("data/novik/backups") +
                                 ": Not a directory\n"),
                  1)
            << r.err;
        EXPECT_EQ(r.err.find("backup: /"), std::string::npos) << r.err;
        std::string file;
        for (const auto& l : kDump) file += l + "\r\n";
        EXPECT_EQ(dir.Read("f.txt"), file);
        if (!quiet) {
            EXPECT_TRUE(r.err.ends_with("novik-cli: 4 lines written to f.txt\n")) << r.err;
        }
    }
}

TEST(CliBackup, BackupsListsThemNewestFirst) {
    TempDir dir;
    DataHomeFor home(dir.PathOf("data"));
    const std::string folder = dir.PathOf("data/novik/backups");

    // None yet: nothing on standard output, a word on standard error.
    Result r = RunCli(dir, {"backups"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "novik-cli: no backups in " + folder + "\n");

    std::filesystem::create_directories(folder);
    dir.Write("data/novik/backups/2020-12-17_090102_ZUN-48_all.txt", "A\r\nB\r\nEND________\r\n");
    dir.Write("data/novik/backups/2020-12-17_090102_ZUN-48_all-2.txt", "A\r\nB");
    dir.Write("data/novik/backups/2025-01-02_030405_ZUN-9_temperaments.txt", "T\r\n");
    dir.Write("data/novik/backups/notes.txt", "mine\r\n");
    r = RunCli(dir, {"backups"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "2025-01-02 03:04:05  ZUN-9   temperaments       1  " + folder +
                         "/2025-01-02_030405_ZUN-9_temperaments.txt\n"
                         "2020-12-17 09:01:02  ZUN-48  all                2  " +
                         folder + "/2020-12-17_090102_ZUN-48_all-2.txt\n" +
                         "2020-12-17 09:01:02  ZUN-48  all                3  " + folder +
                         "/2020-12-17_090102_ZUN-48_all.txt\n");

    // A fetch adds its backup at the top.
    auto sim = StartSim(zunsim::Model::Zun48);
    ASSERT_EQ(RunCli(dir, On(*sim, {"get", "instrument", "-o", "f.txt"})).status, 0);
    r = RunCli(dir, {"backups"});
    const std::string top = r.out.substr(0, r.out.find('\n'));
    EXPECT_TRUE(Fits(top, "####-##-## ##:##:##  ZUN-48  instrument         4  " + folder +
                              "/####-##-##_######_ZUN-48_instrument.txt"))
        << r.out;
    EXPECT_EQ(clitest::Occurrences(r.out, "\n"), 4);
}

}  // namespace
