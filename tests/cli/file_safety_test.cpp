// novik-cli and the files of a run: room for the data looked at before a reception, data that
// could not be saved kept elsewhere (and the run says where), a trace that would empty one of the
// run's own files or could not be written, and a standard output that cannot take the data.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Texts.h"
#include "cli_program.h"
#include "zun_sim.h"

namespace {

using clitest::AsDataFile;
using clitest::Environment;
using clitest::Input;
using clitest::kDump;
using clitest::On;
using clitest::Result;
using clitest::RunCli;
using clitest::Sink;
using clitest::TempDir;

std::unique_ptr<zunsim::Simulator> StartSim(zunsim::Model model = zunsim::Model::Zun48) {
    zunsim::Config c;
    c.model = model;
    c.dumpLines = kDump;
    return clitest::StartDevice(c);
}

// The path named after `text` on its line of `err`, or empty.
std::string PathAfter(const std::string& err, const std::string& text) {
    const auto at = err.find(text);
    if (at == std::string::npos) return {};
    const auto begin = at + text.size();
    return err.substr(begin, err.find('\n', begin) - begin);
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// ---- Room ----

// A data file may take 400,000 bytes. Where less can be written (here: a file size limit, as
// "ulimit -f" sets it), the run ends before the device is asked, not after the transfer.
TEST(CliFiles, NoRoomForTheDataIsFoundBeforeTheDeviceIsAsked) {
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::string message;
    };
    const std::string limit =
        "the file size limit (ulimit -f) is 100000 bytes (a data file takes up to 400000 bytes)";
    const Row rows[] = {
        {"a data file", {"get", "all", "-o", "f.txt"}, "get all: cannot write f.txt: " + limit},
        {"standard output into a file",
         {"get", "all", "-o", "-"},
         "get all: cannot write standard output: " + limit},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        auto sim = StartSim();
        std::unique_ptr<clitest::Program> p;
        {
            clitest::FileSizeLimit fsize(100000);
            p = std::make_unique<clitest::Program>(dir, On(*sim, row.args));
        }
        const Result r = p->Finish();
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("novik-cli: " + row.message + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(sim->record().bytes, "");
        EXPECT_FALSE(dir.Exists("f.txt"));
    }
}

// ---- Data kept when the save fails ----

// The data of a reception that could not be written where asked are never lost with the run:
// they are in the reception's backup, or go to the backup folder now (also with --no-backup),
// or, when that folder refuses them too, to a file in the temporary folder. The run says where.
TEST(CliFiles, DataThatCannotBeSavedAreKeptElsewhereAndTheRunSaysWhere) {
    struct Row {
        const char* what;
        bool backup;
        bool backupFolderUsable;
        const char* keptUnder;  // the folder, relative to the test's directory
    };
    const Row rows[] = {
        {"in the backup of the reception", true, true, "data/novik/backups/"},
        {"without a backup: in the backup folder all the same", false, true, "data/novik/backups/"},
        {"no backup folder: in the temporary folder", false, false, "tmp/novik-cli-all-"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        std::filesystem::create_directory(dir.PathOf("tmp"));
        dir.Write("not-a-folder", "");
        Environment env;
        env.Set("XDG_DATA_HOME", dir.PathOf(row.backupFolderUsable ? "data" : "not-a-folder"));
        env.Set("TMPDIR", dir.PathOf("tmp"));
        auto sim = StartSim();
        std::vector<std::string> args = {"get", "all", "-o", "-"};
        if (!row.backup) args.insert(args.begin(), "--no-backup");
        // Standard output on a full disk: the data cannot go there.
        clitest::Program p(dir, On(*sim, args), Input::None, "", Sink::Full);
        const Result r = p.Finish();
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("novik-cli: standard output: No space left on device\n"),
                  std::string::npos)
            << r.err;
        const std::string kept = PathAfter(
            r.err, "novik-cli: get all: the data did not go to standard output; they are kept in ");
        ASSERT_NE(kept, "") << r.err;
        EXPECT_EQ(kept.rfind(dir.PathOf(row.keptUnder), 0), 0u) << kept;
        EXPECT_EQ(ReadFile(kept), AsDataFile(kDump));
    }
}

TEST(CliFiles, ADataFileWhoseFolderWentAwayDuringTheReceptionIsKeptInTheBackupFolder) {
    TempDir dir;
    Environment env;
    env.Set("XDG_DATA_HOME", dir.PathOf("data"));
    std::filesystem::create_directory(dir.PathOf("out"));
    auto sim = StartSim();
    clitest::Program p(dir, On(*sim, {"--no-backup", "wait", "-o", "out/w.txt"}));
    ASSERT_TRUE(p.WaitForErr(texts::kWaitingForData));
    std::filesystem::remove_all(dir.PathOf("out"));
    sim->sendSpontaneous(zunsim::Dump::All);
    const Result r = p.Finish();
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string kept =
        PathAfter(r.err, "novik-cli: wait: the data did not go to out/w.txt; they are kept in ");
    ASSERT_NE(kept, "") << r.err;
    EXPECT_EQ(kept.rfind(dir.PathOf("data/novik/backups/"), 0), 0u) << kept;
    EXPECT_EQ(ReadFile(kept), AsDataFile(kDump));
}

// ---- Trace ----

// A trace file is emptied when it opens: one that is a file of the run is refused before
// anything happens, whatever path names it.
TEST(CliFiles, ATraceNeverEmptiesAFileOfTheRun) {
    struct Row {
        const char* what;
        std::vector<std::string> args;
        std::string what_it_is;
    };
    const Row rows[] = {
        {"the data file put sends",
         {"--trace", "data.txt", "put", "data.txt"},
         "the data file this run sends"},
        {"the same by another path",
         {"--trace", "sub/../data.txt", "put", "./data.txt"},
         "the data file this run sends"},
        {"the output, not there yet",
         {"--trace", "sub/../new.txt", "get", "all", "-o", "new.txt"},
         "the file this run writes"},
        {"the port choice file",
         {"--trace", "ZUN.INI", "identify"},
         "the port choice file ZUN.INI"},
        {"an update file through a link",
         {"--trace", "link.txt", "--yes", "data-update"},
         "the update file ZUN48ALL.TXT"},
        {"an update file not there yet",
         {"--trace", "ZUN48.UPD", "identify"},
         "the update file ZUN48.UPD"},
        {"standard output, where the data go",
         {"--trace", ".stdout", "get", "all", "-o", "-"},
         "standard output, where this run writes its data"},
    };
    const std::string data = AsDataFile(kDump);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        std::filesystem::create_directory(dir.PathOf("sub"));
        dir.Write("data.txt", data);
        dir.Write("ZUN.INI", "COM1");
        dir.Write("ZUN48ALL.TXT", data + "\r\n");
        std::filesystem::create_symlink("ZUN48ALL.TXT", dir.PathOf("link.txt"));
        auto sim = StartSim();
        const Result r = RunCli(dir, On(*sim, row.args));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("novik-cli: --trace " + row.args[1] + ": that is " + row.what_it_is +
                             ", which a trace would empty\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(dir.Read("data.txt"), data);
        EXPECT_EQ(dir.Read("ZUN.INI"), "COM1");
        EXPECT_EQ(dir.Read("ZUN48ALL.TXT"), data + "\r\n");
        EXPECT_FALSE(dir.Exists("new.txt"));
        EXPECT_FALSE(dir.Exists("ZUN48.UPD"));
        EXPECT_EQ(sim->record().bytes, "");
    }
}

// A trace that the file did not take whole is said at the end; the run's own outcome stands.
TEST(CliFiles, ATraceThatCouldNotBeWrittenIsSaid) {
    TempDir dir;
    auto sim = StartSim(zunsim::Model::Zun9);
    const Result r = RunCli(dir, On(*sim, {"--trace", "/dev/full", "identify"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ZUN-9 on COM1\n");
    EXPECT_TRUE(r.err.ends_with(
        "novik-cli: --trace /dev/full: the trace could not be written whole: No space left on "
        "device\n"))
        << r.err;
}

// ---- Standard output ----

// "-o -" onto a standard output that cannot take the data ends the run before the device is
// asked, not after the transfer.
TEST(CliFiles, AStandardOutputThatCannotTakeTheDataIsRefusedBeforeTheDeviceIsAsked) {
    struct Row {
        const char* what;
        Sink out;
        const char* why;
    };
    const Row rows[] = {
        {"a pipe whose reader has gone", Sink::ClosedPipe, "Broken pipe"},
        {"closed", Sink::Closed, "it is closed"},
        {"open for reading only", Sink::ReadOnly, "it is open for reading only"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        auto sim = StartSim();
        clitest::Program p(dir, On(*sim, {"get", "all", "-o", "-"}), Input::None, "", row.out);
        const Result r = p.Finish();
        EXPECT_FALSE(r.killed) << "ended by signal " << r.status - 128;
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(std::string("novik-cli: get all: cannot write standard output: ") +
                             row.why + "\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(sim->record().bytes, "");
    }
}

}  // namespace
