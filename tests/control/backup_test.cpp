// Backups of received data: every reception that ends with data is also written to the backup
// folder, as Save would write it, before its message shows; a backup that cannot be written
// changes nothing but the note; the folder keeps the newest backups and nothing of anybody else's
// is ever removed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <utility>

#include "Archive.h"
#include "Backups.h"
#include "Document.h"
#include "control_fixture.h"

namespace controltest {
namespace {

namespace fs = std::filesystem;

// 2026-12-17 09:01:02 UTC; the tests run with TZ=UTC0.
constexpr std::time_t kNow = 1797498062;

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::set<std::string> NamesIn(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename());
    return names;
}

class BackupTest : public ControlFixture {
  public:
    BackupTest() : m_tz("TZ", "UTC0") { ::tzset(); }

    // A view whose receptions are backed up to folder, at the time kNow.
    void BuildWithBackups(const std::string& folder) {
        Build();
        m_backups = std::make_unique<CBackups>(folder);
        m_backups->SetClock([] { return kNow; });
        m_backups->onOutcome = [this](const CBackups::Outcome& o) { m_outcomes.push_back(o); };
        view->SetBackups(m_backups.get());
    }

    // Runs a request from the idle state until the program is idle again.
    void Fetch(unsigned command) {
        ASSERT_TRUE(view->OnCommand(command));
        ASSERT_GT(TickUntil([&] { return State() == ST_IDLE; }, 8000), 0);
    }

    std::string Folder() const { return m_cwd.Path() + "/data/novik/backups"; }

    testsupport::ScopedEnv m_tz;
    std::unique_ptr<CBackups> m_backups;
    std::vector<CBackups::Outcome> m_outcomes;
};

TEST_F(BackupTest, EveryReceptionWithDataLeavesABackupThatSaveWouldHaveWritten) {
    struct Row {
        zunsim::Model model;
        unsigned command;
        const char* name;  // the backup's name
    };
    using zunsim::Model;
    const Row rows[] = {
        {Model::Zun48, res::ID_GET_DATA, "2026-12-17_090102_ZUN-48_all.txt"},
        {Model::Zun9, res::ID_TEMPERAMENTS, "2026-12-17_090102_ZUN-9_temperaments.txt"},
        {Model::Zun9, res::ID_ADJUSTMENT, "2026-12-17_090102_ZUN-9_adjustment.txt"},
        {Model::Zun48, res::ID_INSTRUMENT, "2026-12-17_090102_ZUN-48_instrument.txt"},
        // What the device sends on its own, while the program waits for it.
        {Model::Zun48, res::ID_WAIT_FOR_DATA, "2026-12-17_090102_ZUN-48_unasked.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        fs::remove_all(Folder());
        m_outcomes.clear();
        zunsim::Config config;
        config.model = row.model;
        auto& sim = StartDevice(config);
        BuildWithBackups(Folder());
        Identify(row.model == Model::Zun9 ? MODEL_SMALL : MODEL_LARGE);
        const size_t commands = sim.record().commands.size();
        // The backup is there when the captured message shows.
        bool thereAtTheMessage = false;
        host.onMessageBox = [&](const testsupport::MessageBoxCall&) {
            thereAtTheMessage = fs::exists(Folder() + "/" + row.name);
        };
        if (row.command == res::ID_WAIT_FOR_DATA) {
            view->OnCommand(row.command);
            Tick();
            sim.sendSpontaneous();
            ASSERT_GT(TickUntil([&] { return State() == ST_IDLE; }, 8000), 0);
        } else {
            Fetch(row.command);
        }
        host.onMessageBox = nullptr;
        ASSERT_EQ(host.Boxes().size(), 1u);
        EXPECT_EQ(host.Boxes()[0].text, kCaptured);
        EXPECT_TRUE(thereAtTheMessage);
        EXPECT_EQ(NamesIn(Folder()), std::set<std::string>{row.name});
        ASSERT_EQ(m_outcomes.size(), 1u);
        EXPECT_TRUE(m_outcomes[0].Written()) << m_outcomes[0].error;
        EXPECT_EQ(m_backups->Note(), std::string("Backup: ") + row.name);

        // The document keeps its own name; the status line still shows it.
        EXPECT_EQ(host.VisibleText(10, 3), "ZUN-FILE: <ZUN_DATA.txt>");
        EXPECT_EQ(doc->GetPathName(), "");
        // Byte for byte what Save writes, and File Open takes it back as it came.
        const std::string backup = ReadAll(Folder() + "/" + row.name);
        const std::string received = Buffer();
        ASSERT_TRUE(doc->OnSaveDocument(m_cwd.Path() + "/saved.txt"));
        EXPECT_TRUE(backup == ReadAll(m_cwd.Path() + "/saved.txt"));
        // The load adds its CR behind the end marker, as for every saved file.
        ASSERT_TRUE(doc->OnOpenDocument(Folder() + "/" + row.name));
        EXPECT_TRUE(Buffer() == received + "\r");
        EXPECT_EQ(State(), ST_RECEIVED);
        // Nothing else went to the device.
        const size_t asked = row.command == res::ID_WAIT_FOR_DATA ? 0 : 1;
        EXPECT_EQ(sim.record().commands.size(), commands + asked);
    }
}

TEST_F(BackupTest, AReceptionEndedByTheTimeOutIsBackedUpAsItCame) {
    zunsim::Config config;
    config.model = zunsim::Model::Zun48;
    config.dumpLines = {"=T1 440.0", "T2 441.0", "END________"};
    config.faults.stopAfterLines = 2;
    auto& sim = StartDevice(config);
    BuildWithBackups(Folder());
    Identify(MODEL_LARGE);
    ASSERT_NO_FATAL_FAILURE(GetDataEndingInTheTimeOut(sim));
    const std::string timedOut = Folder() + "/2026-12-17_090102_ZUN-48_all.txt";
    // Two lines; the last one without its CR, as Save writes it.
    EXPECT_EQ(ReadAll(timedOut), ";T1 440.0\r\nT2 441.0");
    EXPECT_EQ(NamesIn(Folder()), std::set<std::string>{"2026-12-17_090102_ZUN-48_all.txt"});
}

TEST_F(BackupTest, ABackupOfTheSameSecondModelAndKindNeverReplacesTheEarlierOne) {
    zunsim::Config config;
    config.model = zunsim::Model::Zun9;
    StartDevice(config);
    BuildWithBackups(Folder());
    Identify(MODEL_SMALL);
    for (int i = 0; i < 3; ++i) Fetch(res::ID_ADJUSTMENT);
    EXPECT_EQ(NamesIn(Folder()), (std::set<std::string>{
                                     "2026-12-17_090102_ZUN-9_adjustment.txt",
                                     "2026-12-17_090102_ZUN-9_adjustment-2.txt",
                                     "2026-12-17_090102_ZUN-9_adjustment-3.txt",
                                 }));
    const auto listed = CBackups::List(Folder());
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].path, Folder() + "/2026-12-17_090102_ZUN-9_adjustment-3.txt");
    EXPECT_EQ(listed[2].path, Folder() + "/2026-12-17_090102_ZUN-9_adjustment.txt");
}

// The status bar's note on a backup says whether the data equal the newest earlier backup of the
// same model and kind, compared through the loader; another kind has none to compare with.
TEST_F(BackupTest, TheNoteComparesWithTheNewestEarlierBackupOfTheSameKind) {
    zunsim::Config config;
    config.model = zunsim::Model::Zun9;
    config.dumpLines = {"=T1 440.0", "T2 441.0", "END________"};
    StartDevice(config);
    BuildWithBackups(Folder());
    Identify(MODEL_SMALL);
    const std::string name = "2026-12-17_090102_ZUN-9_adjustment";
    Fetch(res::ID_ADJUSTMENT);
    EXPECT_EQ(m_backups->Note(), "Backup: " + name + ".txt");
    Fetch(res::ID_ADJUSTMENT);
    EXPECT_EQ(m_backups->Note(),
              "Backup: " + name + "-2.txt; same as the backup of 2026-12-17 09:01");
    EXPECT_EQ(m_outcomes.back().comparison, "same as the backup of 2026-12-17 09:01");

    // The newest earlier one counts: the second backup with a line changed.
    const std::string second = Folder() + "/" + name + "-2.txt";
    std::string text = ReadAll(second);
    const auto at = text.find("T2 441.0");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 8, "T2 449.0");
    std::ofstream(second, std::ios::binary | std::ios::trunc) << text;
    Fetch(res::ID_ADJUSTMENT);
    EXPECT_EQ(m_backups->Note(),
              "Backup: " + name + "-3.txt; 1 line differs from the backup of 2026-12-17 09:01");

    Fetch(res::ID_TEMPERAMENTS);
    EXPECT_EQ(m_backups->Note(), "Backup: 2026-12-17_090102_ZUN-9_temperaments.txt");
}

TEST_F(BackupTest, OnlyReceptionsThatEndWithDataAreBackedUp) {
    // After one fetch: a data file opened (it shows as captured, as a reception does), a
    // reception abandoned by File New, and a fetch with backups switched off add none.
    zunsim::Config config;
    config.model = zunsim::Model::Zun9;
    StartDevice(config);
    BuildWithBackups(Folder());
    Identify(MODEL_SMALL);
    Fetch(res::ID_ADJUSTMENT);
    const std::set<std::string> one = {"2026-12-17_090102_ZUN-9_adjustment.txt"};
    ASSERT_EQ(NamesIn(Folder()), one);

    LoadDataFile("mine.txt", {"T1 440.0", "END________"});

    view->OnCommand(res::ID_GET_DATA);
    Tick(10 + 50);
    view->OnCommand(res::ID_FILE_NEW);
    Tick();
    ASSERT_EQ(State(), ST_IDLE);

    m_backups->SetEnabled(false);
    host.ClearRecords();
    Fetch(res::ID_ADJUSTMENT);
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(host.Boxes()[0].text, kCaptured);

    EXPECT_EQ(NamesIn(Folder()), one);
    EXPECT_EQ(m_outcomes.size(), 1u);
}

TEST_F(BackupTest, ABackupThatCannotBeWrittenChangesNothingButTheNote) {
    // The same GET DATA without backups, and with a backup folder that cannot be made (a file
    // stands where its parent folder would be; root may write anywhere else).
    struct Run {
        std::vector<testsupport::DrawnText> texts;
        std::vector<std::string> boxes;
        std::string buffer, wire, status;
        std::vector<bool> enabled;
    };
    auto run = [&](bool backups) {
        TearDown();
        m_outcomes.clear();
        zunsim::Config config;
        config.model = zunsim::Model::Zun48;
        config.seed = 3;
        auto& sim = StartDevice(config);
        if (backups) {
            m_cwd.WriteFile("data", "a file, no folder");
            BuildWithBackups(Folder());
        } else {
            Build();
        }
        Identify(MODEL_LARGE);
        Fetch(res::ID_GET_DATA);
        Run r;
        r.texts = host.Texts();
        for (const auto& b : host.Boxes()) r.boxes.push_back(b.text);
        r.buffer = Buffer();
        r.wire = sim.record().bytes;
        r.status = view->GetStatusBarNote();
        for (unsigned id : {res::ID_PUT_DATA, res::ID_GET_DATA, res::ID_WAIT_FOR_DATA})
            r.enabled.push_back(Enabled(id));
        return r;
    };
    const Run plain = run(false);
    const Run failing = run(true);
    ASSERT_EQ(plain.boxes, std::vector<std::string>{std::string(kCaptured)});
    EXPECT_EQ(failing.boxes, plain.boxes);
    ASSERT_EQ(failing.texts.size(), plain.texts.size());
    for (size_t i = 0; i < plain.texts.size(); ++i) {
        EXPECT_EQ(failing.texts[i].text, plain.texts[i].text) << i;
        EXPECT_EQ(failing.texts[i].x, plain.texts[i].x) << i;
        EXPECT_EQ(failing.texts[i].y, plain.texts[i].y) << i;
    }
    EXPECT_EQ(failing.buffer, plain.buffer);
    EXPECT_EQ(failing.wire, plain.wire);
    EXPECT_EQ(failing.status, plain.status);
    EXPECT_EQ(failing.enabled, plain.enabled);
    EXPECT_EQ(State(), ST_IDLE);

    // Said once, with the folder and the reason.
    ASSERT_EQ(m_outcomes.size(), 1u);
    EXPECT_FALSE(m_outcomes[0].Written());
    EXPECT_EQ(m_outcomes[0].path, Folder());
    EXPECT_EQ(m_outcomes[0].error, std::strerror(ENOTDIR));
    EXPECT_EQ(m_backups->Note(), "No backup written: " + Folder() + ": " + std::strerror(ENOTDIR));
    // The data can still be saved as ever.
    EXPECT_TRUE(doc->OnSaveDocument(m_cwd.Path() + "/saved.txt"));
}

// ---- The folder ----

class BackupFolderTest : public ::testing::Test {
  public:
    BackupFolderTest() : m_tz("TZ", "UTC0") { ::tzset(); }

    void Touch(const std::string& name, const std::string& content = "T1\r\nEND________\r\n") {
        m_cwd.WriteFile(name, content);
    }

    testsupport::TempCwd m_cwd;
    testsupport::ScopedEnv m_tz;
};

TEST_F(BackupFolderTest, PruningKeepsTheNewest500AndLeavesEverythingElseAlone) {
    // 505 backups, one a second from 2026-12-17 00:00:00, plus things that are not backups.
    std::vector<std::string> ours;
    for (int i = 0; i < 505; ++i) {
        ours.push_back(CBackups::FileName(kNow - 32462 + i, MODEL_LARGE, CBackups::Kind::All));
        Touch(ours.back());
    }
    ASSERT_EQ(ours.front(), "2026-12-17_000000_ZUN-48_all.txt");
    const std::vector<std::string> foreign = {
        "notes.txt",
        "2026-01-01_000000_ZUN-48_all.txt.bak",
        "2026-01-01_000000_ZUN-48_all.TXT",
        "2026-01-01_000000_ZUN-47_all.txt",
        "2026-01-01_000000_ZUN-48_everything.txt",
        "2026-01-01_000000_ZUN-48_all-1.txt",
        "2026-01-01_000000_ZUN-48_all-02.txt",
        "2026-01-01_0000_ZUN-48_all.txt",
        "x2026-01-01_000000_ZUN-48_all.txt",
        "2026-01-01_000000_ZUN-48_all.txt.Xa3k9Q",  // a save's temporary file
    };
    for (const auto& name : foreign) Touch(name);
    // Named like a backup, but no regular file: a folder, and a link to a file elsewhere.
    ASSERT_TRUE(fs::create_directory(m_cwd.Path() + "/2026-01-01_000001_ZUN-48_all.txt"));
    Touch("elsewhere");
    fs::create_symlink(m_cwd.Path() + "/elsewhere",
                       m_cwd.Path() + "/2026-01-01_000002_ZUN-9_all.txt");

    CBackups::Prune(m_cwd.Path(), CBackups::kKeep);

    const auto names = NamesIn(m_cwd.Path());
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(names.count(ours[i]), 0u) << ours[i];
    for (std::size_t i = 5; i < 505; ++i) EXPECT_EQ(names.count(ours[i]), 1u) << ours[i];
    for (const auto& name : foreign) EXPECT_EQ(names.count(name), 1u) << name;
    EXPECT_EQ(names.count("2026-01-01_000001_ZUN-48_all.txt"), 1u);
    EXPECT_EQ(names.count("2026-01-01_000002_ZUN-9_all.txt"), 1u);
    EXPECT_EQ(ReadAll(m_cwd.Path() + "/elsewhere"), "T1\r\nEND________\r\n");
    EXPECT_EQ(CBackups::List(m_cwd.Path()).size(), 500u);
}

TEST_F(BackupFolderTest, ABackupWrittenWithTheClockSetBackIsKept) {
    // Its name makes it the oldest; it is still the one just written.
    for (int i = 0; i < 3; ++i)
        Touch(CBackups::FileName(kNow + i, MODEL_SMALL, CBackups::Kind::Instrument));
    const std::string early = CBackups::FileName(kNow - 3600, MODEL_SMALL, CBackups::Kind::All);
    Touch(early);
    CBackups::Prune(m_cwd.Path(), 3, early);
    const auto names = NamesIn(m_cwd.Path());
    EXPECT_EQ(names.size(), 3u);
    EXPECT_EQ(names.count(early), 1u);
    EXPECT_EQ(names.count(CBackups::FileName(kNow, MODEL_SMALL, CBackups::Kind::Instrument)), 0u);
}

TEST_F(BackupFolderTest, TheListingIsNewestFirstWithTimeModelKindAndLines) {
    Touch("2026-12-17_090102_ZUN-48_all.txt", "A\r\nB\r\nEND________\r\n");
    Touch("2026-12-17_090102_ZUN-48_all-2.txt", "A\r\nB");  // cut short: its last line counts
    Touch("2026-12-16_235959_ZUN-9_unasked.txt", "");
    Touch("2025-01-02_030405_ZUN-9_temperaments.txt", "T\r\n");
    Touch("readme.txt", "not a backup\r\n");
    const auto list = CBackups::List(m_cwd.Path());
    ASSERT_EQ(list.size(), 4u);
    const std::string dir = m_cwd.Path() + "/";
    EXPECT_EQ(list[0].path, dir + "2026-12-17_090102_ZUN-48_all-2.txt");
    EXPECT_EQ(list[0].time, "2026-12-17 09:01:02");
    EXPECT_EQ(list[0].model, "ZUN-48");
    EXPECT_EQ(list[0].kind, "all");
    EXPECT_EQ(list[0].lines, 2);
    EXPECT_EQ(list[1].path, dir + "2026-12-17_090102_ZUN-48_all.txt");
    EXPECT_EQ(list[1].lines, 3);
    EXPECT_EQ(list[2].time, "2026-12-16 23:59:59");
    EXPECT_EQ(list[2].kind, "unasked");
    EXPECT_EQ(list[2].lines, 0);
    EXPECT_EQ(list[3].model, "ZUN-9");
    EXPECT_EQ(list[3].kind, "temperaments");
    EXPECT_EQ(list[3].lines, 1);

    // A folder that does not exist holds none, and is no error.
    std::string error;
    EXPECT_TRUE(CBackups::List(m_cwd.Path() + "/none", &error).empty());
    EXPECT_EQ(error, "");
}

// A document whose save first lets another run keep its backup: at the moment this one has
// chosen its backup's name and not yet written it.
class SavedWhileAnotherRunKeeps : public fw::Document {
  public:
    SavedWhileAnotherRunKeeps(std::string content, std::function<void()> meanwhile = {})
        : m_content(std::move(content)), m_meanwhile(std::move(meanwhile)) {}
    void Serialize(fw::Archive& ar) override {
        if (!ar.IsStoring()) return;
        if (auto meanwhile = std::exchange(m_meanwhile, nullptr)) meanwhile();
        for (char c : m_content) ar.WriteByte(static_cast<std::uint8_t>(c));
    }

  private:
    std::string m_content;
    std::function<void()> m_meanwhile;
};

TEST_F(BackupFolderTest, TwoRunsInTheSameSecondKeepBothBackups) {
    // Formerly both runs found the same name free, and the later one's rename replaced the
    // earlier one's backup.
    CBackups mine(m_cwd.Path()), theirs(m_cwd.Path());
    mine.SetClock([] { return kNow; });
    theirs.SetClock([] { return kNow; });
    SavedWhileAnotherRunKeeps theirData("THEIRS\r\n");
    SavedWhileAnotherRunKeeps myData("MINE\r\n", [&] {
        EXPECT_TRUE(theirs.Keep(theirData, MODEL_LARGE, CBackups::Kind::All).Written());
    });
    const CBackups::Outcome kept = mine.Keep(myData, MODEL_LARGE, CBackups::Kind::All);
    ASSERT_TRUE(kept.Written()) << kept.error;
    EXPECT_EQ(NamesIn(m_cwd.Path()), (std::set<std::string>{"2026-12-17_090102_ZUN-48_all.txt",
                                                            "2026-12-17_090102_ZUN-48_all-2.txt"}));
    EXPECT_NE(kept.path, theirs.Last().path);
    EXPECT_EQ(ReadAll(kept.path), "MINE\r\n");
    EXPECT_EQ(ReadAll(theirs.Last().path), "THEIRS\r\n");
    EXPECT_EQ(CBackups::List(m_cwd.Path()).size(), 2u);
}

TEST(BackupFolder, DefaultsToTheUsersDataFolder) {
    struct Row {
        std::optional<std::string> dataHome;
        const char* folder;
    };
    const Row rows[] = {
        {"/srv/data", "/srv/data/novik/backups"},
        {std::nullopt, "/home/ada/.local/share/novik/backups"},
        {"", "/home/ada/.local/share/novik/backups"},
        {"relative/data", "/home/ada/.local/share/novik/backups"},  // ignored, as XDG says
    };
    testsupport::ScopedEnv home("HOME", "/home/ada");
    for (const Row& row : rows) {
        testsupport::ScopedEnv data("XDG_DATA_HOME", row.dataHome);
        EXPECT_EQ(CBackups::DefaultFolder(), row.folder) << row.dataHome.value_or("(unset)");
    }
}

}  // namespace
}  // namespace controltest
