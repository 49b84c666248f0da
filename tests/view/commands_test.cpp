// Commands, their confirmations and their enabling; the procedures' failures that need no
// device (a port that cannot be opened, missing or oversized update files). Where a procedure
// must get as far as writing, a pseudo-terminal stands in for the port and the test holds its
// master side.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "CmdTarget.h"
#include "Texts.h"
#include "v24.h"
#include "view_fixture.h"

namespace viewtest {
namespace {

class CommandsTest : public ViewFixture {
  public:
    // Idle with the model's commands, as after File New (the model is taken as identified).
    void IdleWith(int model) {
        view->m_nModel = model;
        view->OnCommand(res::ID_FILE_NEW);
        Tick();
        ASSERT_EQ(State(), ST_IDLE);
        ASSERT_EQ(view->GetModel(), model == MODEL_NONE ? MODEL_LARGE : model);
    }
    // A pseudo-terminal as COM1 that takes whatever is written and never answers.
    void PlugSilentPort() {
        m_pty = std::make_unique<testsupport::PtyPair>();
        PlugPort(1, m_pty->SlavePath());
    }
    // Shortens the wait for characters of the open link, so silent polls are quick.
    void ShortPortTimeout() {
        ASSERT_TRUE(doc->m_bLinkOpen);
        ASSERT_EQ(V24SetTimeout(doc->m_hPort, 10), 0);
    }
    // Data loaded from a file: lines (the last is the end marker), then the captured message.
    void Captured(int lines) {
        std::string text;
        for (int i = 1; i < lines; ++i) text += "LINE " + std::to_string(i) + "\r\n";
        text += "END________\r\n";
        m_cwd.WriteFile("DATA.txt", text);
        ASSERT_TRUE(doc->OnOpenDocument(m_cwd.Path() + "/DATA.txt"));
        Tick();
        ASSERT_EQ(State(), ST_IDLE);
    }
    // PUT DATA of 20 loaded lines on a silent port, ticked until "DE" and two lines are out.
    void PutDataTwoLinesOut() {
        PlugSilentPort();
        TearDown();
        Build();
        Captured(20);
        view->OnCommand(res::ID_PUT_DATA);
        Tick(213);  // "DE" and two lines
        EXPECT_EQ(m_pty->ReadAtLeast(4 + 16, 5000), "DE\r\nLINE 1\r\nLINE 2\r\n");
    }
    // A file that cannot be loaded: it ends before any end marker.
    std::string BadDataFile() {
        m_cwd.WriteFile("BAD.txt", "LINE 1\r\nLINE 2\r\n");
        return m_cwd.Path() + "/BAD.txt";
    }
    std::unique_ptr<testsupport::PtyPair> m_pty;
};

// The file commands as the window program's frame and application handle them: they run them,
// the document's update handlers decide whether they may.
class FileCommandHandlers : public fw::CmdTarget {
  public:
    bool OnCommand(unsigned id) override { return HandlesCommand(id); }
    bool HandlesCommand(unsigned id) const override {
        return id == res::ID_FILE_OPEN || id == res::ID_FILE_SAVE || id == res::ID_FILE_SAVE_AS;
    }
};

// ---- Enabling ----

struct Situation {
    const char* name;
    std::function<void(CommandsTest&)> setUp;
    bool requests, putData, wait, firmware, instrument, dataUpdate;
    bool files;  // File Open, Save and Save As
};

TEST_F(CommandsTest, EveryCommandIsEnabledExactlyWhereTheRulesAllow) {
    const Situation situations[] = {
        {"start-up", [](CommandsTest&) {}, 0, 0, 0, 0, 0, 0, 1},
        {"searching", [](CommandsTest& t) { t.Tick(150); }, 0, 0, 0, 0, 0, 0, 1},
        {"idle, large model", [](CommandsTest& t) { t.IdleWith(MODEL_LARGE); }, 1, 0, 1, 1, 1, 1,
         1},
        {"idle, small model", [](CommandsTest& t) { t.IdleWith(MODEL_SMALL); }, 1, 0, 0, 0, 1, 1,
         1},
        {"GET DATA asked, not yet receiving",
         [](CommandsTest& t) {
             t.IdleWith(MODEL_LARGE);
             t.view->OnCommand(res::ID_GET_DATA);
             t.Tick(10);
         },
         0, 0, 0, 1, 1, 1, 0},
        {"receiving",
         [](CommandsTest& t) {
             t.IdleWith(MODEL_LARGE);
             t.view->OnCommand(res::ID_GET_DATA);
             t.Tick();
             t.ShortPortTimeout();
             t.Tick(10);
             ASSERT_EQ(t.State(), ST_RECEIVING);
         },
         0, 0, 0, 0, 0, 0, 0},
        {"AJUSTMENT asked",
         [](CommandsTest& t) {
             t.IdleWith(MODEL_SMALL);
             t.view->OnCommand(res::ID_ADJUSTMENT);
         },
         0, 0, 0, 0, 0, 0, 0},
        {"data captured", [](CommandsTest& t) { t.Captured(3); }, 0, 1, 0, 0, 0, 0, 1},
        {"data captured, then a file that fails to load",
         [](CommandsTest& t) {
             t.IdleWith(MODEL_LARGE);
             t.Captured(3);
             ASSERT_FALSE(t.doc->OnOpenDocument(t.BadDataFile()));
             t.Tick();
             ASSERT_EQ(t.State(), ST_IDLE);
         },
         1, 0, 1, 1, 1, 1, 1},  // those of an empty document: nothing to send
        // Formerly GET DATA and DATA UPDATE came up with no model known.
        {"data loaded before a device was found, then a file that fails to load",
         [](CommandsTest& t) {
             t.Captured(3);
             ASSERT_EQ(t.view->GetModel(), MODEL_NONE);
             ASSERT_FALSE(t.doc->OnOpenDocument(t.BadDataFile()));
             t.Tick();
             ASSERT_EQ(t.State(), ST_SEARCH);  // the device is looked for again
             t.Tick(150);
             ASSERT_EQ(t.State(), ST_SEARCH);
         },
         0, 0, 0, 0, 0, 0, 1},
        {"sending",
         [](CommandsTest& t) {
             t.Captured(3);
             t.view->OnCommand(res::ID_PUT_DATA);
             t.Tick(200);
             ASSERT_TRUE(t.view->m_bSending);
         },
         0, 0, 0, 0, 0, 0, 0},
        {"updating",
         [](CommandsTest& t) {
             t.IdleWith(MODEL_LARGE);
             t.m_cwd.WriteFile("ZUN48.UPD", "L1\r\n");
             t.m_cwd.WriteFile("ZUN48ALL.TXT", "=U1\r\n");
             t.view->OnCommand(res::ID_FIRMWARE_UPDATE);
             t.Tick();
             ASSERT_EQ(t.State(), ST_FW_UPDATE);
         },
         0, 0, 0, 0, 0, 0, 0},
        {"waiting for the start-up after the firmware",
         [](CommandsTest& t) {
             t.IdleWith(MODEL_LARGE);
             t.m_cwd.WriteFile("ZUN48.UPD", "L1\r\n");
             t.view->OnCommand(res::ID_FIRMWARE_UPDATE);
             ASSERT_GT(t.TickUntil([&] { return t.State() == ST_WAIT_INIT; }, 1300), 0);
             t.Tick();
         },
         0, 0, 0, 0, 0, 0, 0},
        {"DATA UPDATE, before its sending",
         [](CommandsTest& t) {
             t.IdleWith(MODEL_LARGE);
             t.m_cwd.WriteFile("ZUN48ALL.TXT", "U1\rEND________\r");
             t.view->OnCommand(res::ID_DATA_UPDATE);
             t.Tick(60);  // past "DE", before the sending starts at tick 100
             ASSERT_EQ(t.State(), ST_DATA_UPDATE);
             ASSERT_FALSE(t.view->m_bSending);
         },
         0, 0, 0, 0, 0, 0, 0},
        {"ZUN-9 firmware reset",
         [](CommandsTest& t) {
             t.IdleWith(MODEL_SMALL);
             t.doc->StartLink();  // the link the identification left open
             t.view->OnCommand(res::ID_DATA_UPDATE);
             t.Tick();
             ASSERT_EQ(t.State(), ST_SMALL_RESET);
         },
         0, 0, 0, 0, 0, 0, 0},
        {"idle after PUT DATA",
         [](CommandsTest& t) {
             t.Captured(3);
             t.view->OnCommand(res::ID_PUT_DATA);
             ASSERT_GT(t.TickUntil([&] { return t.State() == ST_IDLE; }, 400), 0);
             ASSERT_EQ(t.host.Boxes().back().text, texts::kStored);
         },
         0, 0, 0, 0, 0, 0, 1},
    };
    for (const auto& s : situations) {
        SCOPED_TRACE(s.name);
        TearDown();
        PlugSilentPort();
        Build();
        s.setUp(*this);
        FileCommandHandlers hostHandlers;
        fw::CommandRouter router;
        router.SetChain({view.get(), doc.get(), &hostHandlers});
        EXPECT_EQ(router.IsEnabled(res::ID_GET_DATA), s.requests);
        EXPECT_EQ(router.IsEnabled(res::ID_TEMPERAMENTS), s.requests);
        EXPECT_EQ(router.IsEnabled(res::ID_ADJUSTMENT), s.requests);
        EXPECT_EQ(router.IsEnabled(res::ID_PUT_DATA), s.putData);
        EXPECT_EQ(router.IsEnabled(res::ID_WAIT_FOR_DATA), s.wait);
        EXPECT_EQ(router.IsEnabled(res::ID_FIRMWARE_UPDATE), s.firmware);
        EXPECT_EQ(router.IsEnabled(res::ID_INSTRUMENT), s.instrument);
        EXPECT_EQ(router.IsEnabled(res::ID_DATA_UPDATE), s.dataUpdate);
        EXPECT_EQ(router.IsEnabled(res::ID_FILE_OPEN), s.files);
        EXPECT_EQ(router.IsEnabled(res::ID_FILE_SAVE), s.files);
        EXPECT_EQ(router.IsEnabled(res::ID_FILE_SAVE_AS), s.files);
        // File New and printing are always there.
        EXPECT_TRUE(router.IsEnabled(res::ID_FILE_NEW));
        EXPECT_TRUE(router.IsEnabled(res::ID_FILE_PRINT));
        EXPECT_TRUE(router.IsEnabled(res::ID_FILE_PRINT_PREVIEW));
        if (s.files) continue;

        // Where the file commands are disabled, a load or a save that comes another way (the
        // recent-file list, a command line, a caller of the document) is refused as well and
        // leaves the buffer, its name and the procedure alone.
        m_cwd.WriteFile("OTHER.txt", "OTHER 1\r\nEND________\r\n");
        const int state = State();
        const std::string buffer = Buffer();
        const std::string title = doc->GetTitle();
        EXPECT_FALSE(doc->OnOpenDocument(m_cwd.Path() + "/OTHER.txt"));
        EXPECT_FALSE(doc->OnSaveDocument(m_cwd.Path() + "/SAVED.txt"));
        EXPECT_FALSE(std::filesystem::exists(m_cwd.Path() + "/SAVED.txt"));
        EXPECT_EQ(State(), state);
        EXPECT_EQ(Buffer(), buffer);
        EXPECT_EQ(doc->GetTitle(), title);
    }
}

TEST_F(CommandsTest, PrintCommandsGoToTheHostsPrinting) {
    EXPECT_TRUE(view->OnCommand(res::ID_FILE_PRINT));
    EXPECT_TRUE(view->OnCommand(res::ID_FILE_PRINT_DIRECT));
    EXPECT_TRUE(view->OnCommand(res::ID_FILE_PRINT_PREVIEW));
    EXPECT_EQ(host.Prints(), 2);
    EXPECT_EQ(host.Previews(), 1);
    EXPECT_FALSE(view->OnCommand(res::ID_FILE_OPEN));  // left to the application
    EXPECT_FALSE(view->HandlesCommand(res::ID_INTERFACE));
}

// ---- Confirmations ----

struct Confirmation {
    int model;
    unsigned command;
    std::string_view question;  // empty: no question asked
    int stateOnOk;
};

TEST_F(CommandsTest, UpdateCommandsAskFirstAndCancelReturnsToIdle) {
    const Confirmation cases[] = {
        {MODEL_LARGE, res::ID_FIRMWARE_UPDATE, texts::kLargeFirmwareQuestion, ST_FW_UPDATE},
        {MODEL_SMALL, res::ID_FIRMWARE_UPDATE, texts::kSmallFirmwareQuestion, ST_SMALL_RESET},
        {MODEL_LARGE, res::ID_DATA_UPDATE, texts::kDataUpdateQuestion, ST_DATA_UPDATE},
        // names the ZUN-48-L
        {MODEL_SMALL, res::ID_DATA_UPDATE, texts::kDataUpdateQuestion, ST_SMALL_RESET},
        {MODEL_NONE, res::ID_DATA_UPDATE, texts::kDataUpdateQuestion, ST_IDLE},
        {MODEL_NONE, res::ID_FIRMWARE_UPDATE, {}, ST_SEARCH},
    };
    for (const auto& c : cases) {
        for (int answer : {fw::IDCANCEL, fw::IDOK}) {
            SCOPED_TRACE(::testing::Message() << c.model << " " << c.command << " " << answer);
            TearDown();
            Build();
            if (c.model != MODEL_NONE) IdleWith(c.model);
            view->m_nTick = 33;
            doc->m_nLength = 50;
            doc->SetPathName(m_cwd.Path() + "/KEEP.txt");
            const int flags = view->m_bEnableRequests + view->m_bEnableWait +
                              view->m_bEnableFirmwareUpdate + view->m_bEnableDataUpdate;
            host.QueueAnswer(answer);
            ASSERT_TRUE(view->OnCommand(c.command));

            if (c.question.empty()) {
                EXPECT_TRUE(host.Boxes().empty());
                EXPECT_EQ(State(), ST_SEARCH);
            } else {
                ASSERT_EQ(host.Boxes().size(), 1u);
                EXPECT_EQ(host.Boxes()[0].text, c.question);
                EXPECT_EQ(host.Boxes()[0].caption, "");
                EXPECT_EQ(host.Boxes()[0].type, fw::MB_OKCANCEL);
                EXPECT_EQ(State(), answer == fw::IDOK ? c.stateOnOk : ST_IDLE);
                if (answer == fw::IDOK) {
                    EXPECT_EQ(view->m_nTick, 0);
                }
            }
            // Only a confirmed FIRMWARE AND DATA UPDATE gives up the buffer; Cancel leaves it
            // and its name as they were (and returns to idle, where it came from).
            const bool emptied =
                c.command == res::ID_FIRMWARE_UPDATE && !c.question.empty() && answer == fw::IDOK;
            EXPECT_EQ(doc->m_nLength, emptied ? 0 : 50);
            EXPECT_EQ(doc->GetTitle(), emptied ? "ZUN_DATA.txt" : "KEEP.txt");
            EXPECT_EQ(doc->GetPathName(), emptied ? "" : m_cwd.Path() + "/KEEP.txt");
            // Commands keep their enabling until a procedure's tick changes it.
            EXPECT_EQ(view->m_bEnableRequests + view->m_bEnableWait +
                          view->m_bEnableFirmwareUpdate + view->m_bEnableDataUpdate,
                      flags);
        }
    }
}

// ---- Failures that need no device ----

struct UpdateFileCase {
    const char* what;
    unsigned command;
    std::optional<std::string> image;  // ZUN48.UPD, when there is one
    std::optional<std::string> data;   // ZUN48ALL.TXT, when there is one
    const char* message;
    int tick;  // tick of the update state that shows the message
};

// Both update files are judged before anything goes out: the firmware update needs its data
// too, and a file without one line ended by CR would send nothing and still end in "Ready".
TEST_F(CommandsTest, UnusableUpdateFileIsNamedBeforeAnythingIsSentAndResets) {
    const std::string lines = "L1\r\nL2\r\n";
    // The sender takes 199 characters and a CR: a longer line would go out cut up.
    const std::string longLine = "L1\r\nL2\r\n" + std::string(200, 'L') + "\r\n";
    std::string tooLarge(400001, 'A');
    for (size_t i = 60; i < tooLarge.size(); i += 61) tooLarge[i] = '\r';
    const UpdateFileCase cases[] = {
        {"no image", res::ID_FIRMWARE_UPDATE, {}, lines, "Missing ZUN48.UPD !", 1},
        {"image too large", res::ID_FIRMWARE_UPDATE, tooLarge, lines, "ZUN48.UPD too large !", 1},
        {"image without a line end", res::ID_FIRMWARE_UPDATE, "L1", lines,
         "No CR-ended line in ZUN48.UPD !", 1},
        {"image with a line too long", res::ID_FIRMWARE_UPDATE, longLine, lines,
         "Line 3 of ZUN48.UPD longer than 199 characters !", 1},
        {"update data with a line too long", res::ID_FIRMWARE_UPDATE, lines, longLine,
         "Line 3 of ZUN48ALL.TXT longer than 199 characters !", 1},
        // Formerly the firmware went out and the missing data were found 70 s later.
        {"no update data", res::ID_FIRMWARE_UPDATE, lines, {}, "Missing ZUN48ALL.TXT !", 1},
        {"update data too large", res::ID_FIRMWARE_UPDATE, lines, tooLarge,
         "ZUN48ALL.TXT too large !", 1},
        {"empty update data", res::ID_FIRMWARE_UPDATE, lines, "",
         "No CR-ended line in ZUN48ALL.TXT !", 1},
        {"data update without data", res::ID_DATA_UPDATE, {}, {}, "Missing ZUN48ALL.TXT !", 1},
        {"data update, data too large",
         res::ID_DATA_UPDATE,
         {},
         tooLarge,
         "ZUN48ALL.TXT too large !",
         1},
        {"data update, empty data",
         res::ID_DATA_UPDATE,
         {},
         "",
         "No CR-ended line in ZUN48ALL.TXT !",
         1},
        {"data update, a line too long",
         res::ID_DATA_UPDATE,
         {},
         longLine,
         "Line 3 of ZUN48ALL.TXT longer than 199 characters !",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        Build();
        std::filesystem::remove("ZUN48.UPD");
        std::filesystem::remove("ZUN48ALL.TXT");
        if (c.image) m_cwd.WriteFile("ZUN48.UPD", *c.image);
        if (c.data) m_cwd.WriteFile("ZUN48ALL.TXT", *c.data);
        IdleWith(MODEL_LARGE);
        host.ClearRecords();
        ASSERT_TRUE(view->OnCommand(c.command));  // confirmed
        const int ticks = TickUntil([&] { return host.Boxes().size() == 2; }, 2000);
        EXPECT_EQ(ticks, c.tick);
        EXPECT_EQ(host.Boxes().back().text, c.message);
        EXPECT_EQ(host.Boxes().back().caption, "NOVIK");
        EXPECT_EQ(State(), ST_RESET);
        EXPECT_FALSE(view->m_bBusy);
        Tick();
        EXPECT_EQ(State(), ST_IDLE);
        EXPECT_TRUE(Enabled(res::ID_FIRMWARE_UPDATE));
        EXPECT_TRUE(Enabled(res::ID_GET_DATA));
    }
}

// An update file that is there but cannot be used is not called missing: the message says why.
TEST_F(CommandsTest, UpdateFileThatCannotBeUsedSaysWhyBeforeAnythingIsSent) {
    struct Row {
        const char* what;
        unsigned command;
        std::function<void(CommandsTest&)> place;  // the update files
        const char* message;
    };
    const Row rows[] = {
        {"the image a folder", res::ID_FIRMWARE_UPDATE,
         [](CommandsTest& t) {
             std::filesystem::create_directory("ZUN48.UPD");
             t.m_cwd.WriteFile("ZUN48ALL.TXT", "U1\r\n");
         },
         "ZUN48.UPD is no regular file !"},
        {"the update data a FIFO", res::ID_FIRMWARE_UPDATE,
         [](CommandsTest& t) {
             t.m_cwd.WriteFile("ZUN48.UPD", "L1\r\n");
             ASSERT_EQ(::mkfifo("ZUN48ALL.TXT", 0600), 0);
         },
         "ZUN48ALL.TXT is no regular file !"},
        {"update data that cannot be read", res::ID_DATA_UPDATE,
         [](CommandsTest&) { std::filesystem::create_symlink("/proc/self/mem", "ZUN48ALL.TXT"); },
         "ZUN48ALL.TXT cannot be read !"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        PlugSilentPort();
        TearDown();
        Build();
        for (const char* name : {"ZUN48.UPD", "ZUN48ALL.TXT"}) std::filesystem::remove_all(name);
        row.place(*this);
        IdleWith(MODEL_LARGE);
        host.ClearRecords();
        ASSERT_TRUE(view->OnCommand(row.command));  // confirmed
        EXPECT_EQ(TickUntil([&] { return host.Boxes().size() == 2; }, 2000), 1);
        EXPECT_EQ(host.Boxes().back().text, row.message);
        EXPECT_EQ(view->GetLastOutcome(), CNOVIKView::Outcome::kRefusedFile);
        EXPECT_EQ(State(), ST_RESET);
        Tick(200);
        EXPECT_EQ(m_pty->ReadAvailable(), "");
    }
}

TEST_F(CommandsTest, DataWithALineTooLongForTheSenderAreRefusedBeforeAnythingIsSent) {
    // Formerly the sender passed over the line's first 200 characters, sent the rest as a line
    // of its own, and the sending ended in the box that the data are stored.
    PlugSilentPort();
    TearDown();
    Build();
    IdleWith(MODEL_LARGE);
    m_cwd.WriteFile("LONG.txt", "LINE 1\r\n" + std::string(250, 'x') + "\r\nEND________\r\n");
    ASSERT_TRUE(doc->OnOpenDocument(m_cwd.Path() + "/LONG.txt"));
    Tick();
    ASSERT_EQ(State(), ST_IDLE);
    const std::string data = Buffer();
    host.ClearRecords();
    ASSERT_TRUE(view->OnCommand(res::ID_PUT_DATA));
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(host.Boxes()[0].text, "Line 2 of LONG.txt longer than 199 characters !");
    EXPECT_EQ(host.Boxes()[0].caption, "NOVIK");
    EXPECT_EQ(view->GetLastOutcome(), CNOVIKView::Outcome::kRefusedFile);
    Tick(400);
    EXPECT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(State(), ST_IDLE);
    EXPECT_EQ(m_pty->ReadAvailable(), "");  // not even "DE"
    // The data stay, to be saved and mended.
    EXPECT_EQ(Buffer(), data);
    EXPECT_TRUE(Enabled(res::ID_PUT_DATA));
}

TEST_F(CommandsTest, PutDataToAPortThatCannotBeOpenedEndsInTheDriversMessage) {
    // Formerly the procedure ran by its tick count and reported the box that the data are stored.
    Captured(20);
    host.ClearRecords();
    ASSERT_TRUE(view->OnCommand(res::ID_PUT_DATA));
    Tick(99);
    EXPECT_TRUE(host.Boxes().empty());
    Tick();
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(host.Boxes()[0].text, texts::kV24WrongHandle);
    const int length = doc->m_nLength;
    EXPECT_GT(length, 0);
    Tick(400);
    EXPECT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(State(), ST_IDLE);
    EXPECT_FALSE(view->m_bSending);
    // The data that did not reach the device stay, to be saved or sent again.
    EXPECT_EQ(doc->m_nLength, length);
    EXPECT_TRUE(Enabled(res::ID_PUT_DATA));
}

TEST_F(CommandsTest, ReceptionFromAPortThatCannotBeOpenedShowsWrongPortHandle) {
    IdleWith(MODEL_LARGE);
    host.ClearRecords();
    view->OnCommand(res::ID_GET_DATA);
    Tick(10);
    EXPECT_EQ(State(), ST_RECEIVING);
    Tick();
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(host.Boxes()[0].text, texts::kV24WrongHandle);
    EXPECT_EQ(State(), ST_RESET);
    Tick();
    EXPECT_EQ(State(), ST_IDLE);
    EXPECT_TRUE(Enabled(res::ID_GET_DATA));
}

// ---- Sending without a device answering ----

TEST_F(CommandsTest, SendScaleIsTheLineCountLessEightAtLeastEight) {
    const std::pair<int, int> cases[] = {{3, 8}, {10, 8}, {16, 8}, {17, 9}, {20, 12}};
    for (const auto& [lines, scale] : cases) {
        SCOPED_TRACE(lines);
        TearDown();
        PlugSilentPort();
        Build();
        Captured(lines);
        ASSERT_EQ(doc->GetLineCount(), lines);
        view->OnCommand(res::ID_PUT_DATA);
        Tick(200);
        EXPECT_EQ(view->GetExpectedCount(), scale);
    }
}

TEST_F(CommandsTest, OneLineFirmwareImageGoesOutAloneAndTheWaitFollows) {
    PlugSilentPort();
    TearDown();
    Build();
    m_cwd.WriteFile("ZUN48.UPD", "L1\r\n");
    m_cwd.WriteFile("ZUN48ALL.TXT", "=U1\r\n");
    IdleWith(MODEL_LARGE);
    view->OnCommand(res::ID_FIRMWARE_UPDATE);
    Tick(99);
    EXPECT_EQ(m_pty->ReadAvailable(), "");
    Tick();
    EXPECT_EQ(m_pty->ReadAtLeast(4, 5000), "DU\r\n");
    Tick(399);
    EXPECT_EQ(m_pty->ReadAvailable(), "");
    Tick();
    EXPECT_EQ(m_pty->ReadAtLeast(4, 5000), "L1\r\n");
    Tick(699);  // tick 1199
    EXPECT_FALSE(view->m_bSending);
    Tick();
    EXPECT_TRUE(view->m_bSending);
    EXPECT_EQ(host.VisibleText(10, 21), texts::kCaution);
    EXPECT_EQ(host.VisibleText(10, 39), texts::kIfYouInterrupt);
    EXPECT_EQ(host.VisibleText(10, 3), texts::kTransmitting);
    // The first call of the block (tick 1204) finds the image exhausted; one tick later the
    // procedure waits for the device's start-up.
    Tick(4);
    EXPECT_EQ(host.VisibleText(10, 60), "Line: 1");
    EXPECT_EQ(State(), ST_FW_UPDATE);
    Tick();
    EXPECT_EQ(State(), ST_WAIT_INIT);
    EXPECT_EQ(doc->m_nLength, 0);  // the image is gone from the buffer
    EXPECT_EQ(m_pty->ReadAvailable(), "");
}

// ---- File New during a procedure ----

// Asked before File New stops a procedure that leaves the tuning set defective when cut off.
const std::string kNewQuestion = std::string(texts::kCaution) + "\n" +
                                 std::string(texts::kIfYouInterrupt) + "\n" +
                                 std::string(texts::kNewQuestion);

TEST_F(CommandsTest, FileNewAsksFirstOnlyWhereAProcedureMustNotBeInterrupted) {
    // Formerly File New stopped PUT DATA and both updates without a word, while closing the
    // window in the same states asked first.
    const struct {
        const char* name;
        std::function<void(CommandsTest&)> setUp;
        bool asks;
    } rows[] = {
        {"PUT DATA",
         [](CommandsTest& t) {
             t.Captured(3);
             t.view->OnCommand(res::ID_PUT_DATA);
             t.Tick(200);
             ASSERT_TRUE(t.view->m_bSending);
         },
         true},
        {"FIRMWARE AND DATA UPDATE",
         [](CommandsTest& t) {
             t.IdleWith(MODEL_LARGE);
             t.m_cwd.WriteFile("ZUN48.UPD", "L1\r\n");
             t.m_cwd.WriteFile("ZUN48ALL.TXT", "=U1\r\n");
             t.view->OnCommand(res::ID_FIRMWARE_UPDATE);
             t.Tick(1200);
             ASSERT_EQ(t.State(), ST_FW_UPDATE);
             ASSERT_TRUE(t.view->m_bSending);
         },
         true},
        {"the wait for the start-up after the firmware",
         [](CommandsTest& t) {
             t.IdleWith(MODEL_LARGE);
             t.m_cwd.WriteFile("ZUN48.UPD", "L1\r\n");
             t.view->OnCommand(res::ID_FIRMWARE_UPDATE);
             ASSERT_GT(t.TickUntil([&] { return t.State() == ST_WAIT_INIT; }, 1300), 0);
             t.Tick(100);
         },
         true},
        {"DATA UPDATE, before its sending",
         [](CommandsTest& t) {
             t.IdleWith(MODEL_LARGE);
             t.m_cwd.WriteFile("ZUN48ALL.TXT", "U1\rEND________\r");
             t.view->OnCommand(res::ID_DATA_UPDATE);
             t.Tick(60);
             ASSERT_EQ(t.State(), ST_DATA_UPDATE);
         },
         true},
        {"searching", [](CommandsTest& t) { t.Tick(150); }, false},
        {"receiving",
         [](CommandsTest& t) {
             t.IdleWith(MODEL_LARGE);
             t.view->OnCommand(res::ID_GET_DATA);
             t.Tick();
             t.ShortPortTimeout();
             t.Tick(10);
             ASSERT_EQ(t.State(), ST_RECEIVING);
         },
         false},
        {"ZUN-9 firmware reset",
         [](CommandsTest& t) {
             t.IdleWith(MODEL_SMALL);
             t.doc->StartLink();
             t.view->OnCommand(res::ID_DATA_UPDATE);
             t.Tick();
             ASSERT_EQ(t.State(), ST_SMALL_RESET);
         },
         false},
        {"data captured", [](CommandsTest& t) { t.Captured(3); }, false},
    };
    for (const auto& row : rows) {
        for (int answer : {fw::IDCANCEL, fw::IDOK}) {
            if (!row.asks && answer == fw::IDCANCEL) continue;  // nothing to answer
            SCOPED_TRACE(::testing::Message() << row.name << ", answered " << answer);
            TearDown();
            PlugSilentPort();
            Build();
            row.setUp(*this);
            const int state = State();
            const int tick = view->m_nTick;
            host.ClearRecords();
            host.QueueAnswer(answer);
            ASSERT_TRUE(view->OnCommand(res::ID_FILE_NEW));
            if (!row.asks) {
                EXPECT_TRUE(host.Boxes().empty());
                EXPECT_EQ(State(), ST_RESET);
                continue;
            }
            ASSERT_EQ(host.Boxes().size(), 1u);
            EXPECT_EQ(host.Boxes()[0].text, kNewQuestion);
            EXPECT_EQ(host.Boxes()[0].caption, "");
            EXPECT_EQ(host.Boxes()[0].type, fw::MB_OKCANCEL);
            if (answer == fw::IDCANCEL) {
                // Untouched: the state, its tick, and the picture (nothing cleared).
                EXPECT_EQ(State(), state);
                EXPECT_EQ(view->m_nTick, tick);
                EXPECT_EQ(host.Fills(), 0);
                Tick();
                EXPECT_EQ(view->m_nTick, tick + 1);
            } else {
                EXPECT_EQ(State(), ST_RESET);
                Tick();
                EXPECT_EQ(State(), ST_IDLE);
                EXPECT_FALSE(view->m_bSending);
            }
        }
    }
}

TEST_F(CommandsTest, FileNewDuringPutDataGoesOnWhileAskedAndStopsOnOk) {
    PutDataTwoLinesOut();
    // The sending goes on while the question is open, and after Cancel.
    host.SetNestedTicks(view.get(), 10);
    host.QueueAnswer(fw::IDCANCEL);
    view->OnCommand(res::ID_FILE_NEW);
    host.SetNestedTicks(nullptr, 0);
    EXPECT_EQ(m_pty->ReadAtLeast(16, 5000), "LINE 3\r\nLINE 4\r\n");
    EXPECT_EQ(State(), ST_SEND_DATA);
    Tick(5);
    EXPECT_EQ(m_pty->ReadAtLeast(8, 5000), "LINE 5\r\n");
    EXPECT_EQ(view->GetLineCount(), 5);

    // OK stops it at once.
    host.QueueAnswer(fw::IDOK);
    view->OnCommand(res::ID_FILE_NEW);
    Tick();
    EXPECT_EQ(State(), ST_IDLE);
    EXPECT_FALSE(view->m_bSending);
    Tick(300);
    EXPECT_EQ(m_pty->ReadAvailable(), "");
    EXPECT_EQ(view->GetLineCount(), 5);
    EXPECT_TRUE(Enabled(res::ID_GET_DATA));
    EXPECT_FALSE(Enabled(res::ID_PUT_DATA));
    for (const auto& b : host.Boxes()) EXPECT_NE(b.text, texts::kStored);
}

// Formerly the status line kept the old name after Save As while the title had the new one.
TEST_F(CommandsTest, TheStatusLineNamesTheDocumentAfterItIsRenamed) {
    IdleWith(MODEL_LARGE);
    Captured(20);
    ASSERT_EQ(host.VisibleText(10, 3), "ZUN-FILE: <DATA.txt>");
    ASSERT_TRUE(doc->OnSaveDocument(m_cwd.Path() + "/B.txt"));
    view->OnDocumentRenamed();
    // Shorter than the old name, and nothing of it left behind; the label stays.
    EXPECT_EQ(host.VisibleText(10, 3), "ZUN-FILE: <B.txt>");
    EXPECT_EQ(host.VisibleText(10 + 17 * testsupport::RecordingHost::kCellWidth, 3), "");
    EXPECT_EQ(host.VisibleText(350, 3), "ZUN-48 on COM1");
    EXPECT_EQ(view->GetStatusText(), "ZUN-FILE: <B.txt>");

    // A status line that names no document stays as it is.
    view->OnCommand(res::ID_FILE_NEW);
    Tick();
    const std::size_t drawn = host.Texts().size();
    ASSERT_TRUE(doc->OnSaveDocument(m_cwd.Path() + "/C.txt"));
    view->OnDocumentRenamed();
    EXPECT_EQ(host.Texts().size(), drawn);
}

TEST_F(CommandsTest, AFailedLoadLeavesNothingToSend) {
    // Formerly PUT DATA stayed enabled over the emptied buffer, sent "DE" alone and reported
    // the box that the data are stored.
    PlugSilentPort();
    TearDown();
    Build();
    IdleWith(MODEL_LARGE);
    Captured(20);
    host.ClearRecords();
    EXPECT_FALSE(doc->OnOpenDocument(BadDataFile()));
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(host.Boxes()[0].text, texts::kUnexpectedFormat);
    EXPECT_EQ(doc->m_nLength, 0);
    // Even before a tick has changed the enabling, PUT DATA does not start with nothing.
    view->OnCommand(res::ID_PUT_DATA);
    EXPECT_NE(State(), ST_SEND_DATA);
    Tick(400);
    EXPECT_EQ(State(), ST_IDLE);
    EXPECT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(m_pty->ReadAvailable(), "");
    EXPECT_EQ(host.VisibleText(10, 3), "");  // the file's name is no longer shown
}

TEST_F(CommandsTest, TheSendingBlockEndsWithTheProcedureThatStartedIt) {
    // Formerly a state set from elsewhere in mid-sending (as the file loader sets ST_RECEIVED)
    // left the block sending whatever the buffer held, and the next PUT DATA took its end for
    // its own: the box that the data are stored at once, with nothing sent.
    PutDataTwoLinesOut();
    doc->SetState(ST_RECEIVED);
    Tick(300);
    EXPECT_EQ(State(), ST_IDLE);
    EXPECT_FALSE(view->m_bSending);
    EXPECT_EQ(view->GetLineCount(), 2);
    EXPECT_EQ(m_pty->ReadAvailable(), "");

    host.ClearRecords();
    view->OnCommand(res::ID_PUT_DATA);
    Tick(100);
    EXPECT_TRUE(host.Boxes().empty());
    EXPECT_EQ(m_pty->ReadAtLeast(4, 5000), "DE\r\n");
}

TEST_F(CommandsTest, TheZun9ResetReportsOnlyWhatItsOwnCommandDid) {
    // Formerly the reset showed an earlier procedure's link error instead of sending "DU".
    PlugSilentPort();
    TearDown();
    Build();
    IdleWith(MODEL_SMALL);
    Captured(5);
    // PUT DATA fails at its "DE": the port was closed under the link. It is opened again
    // under the same handle, so the link works once more without being started afresh.
    view->OnCommand(res::ID_PUT_DATA);
    Tick();
    const int handle = doc->m_hPort;
    ASSERT_GE(handle, 0);
    ASSERT_EQ(V24Close(handle), 0);
    ASSERT_GT(
        TickUntil([&] { return view->GetLastOutcome() == CNOVIKView::Outcome::kLinkError; }, 200),
        0);
    EXPECT_EQ(host.Boxes().back().text, texts::kV24Closed);
    Tick();
    ASSERT_EQ(State(), ST_IDLE);
    ASSERT_EQ(V24Open("COM1", 1), handle);
    (void)m_pty->ReadAvailable();

    host.ClearRecords();
    view->OnCommand(res::ID_DATA_UPDATE);  // confirmed
    ASSERT_EQ(State(), ST_SMALL_RESET);
    Tick();
    EXPECT_EQ(host.Boxes().size(), 1u);  // the question only
    EXPECT_EQ(m_pty->ReadAtLeast(4, 5000), "DU\r\n");
    Tick(300);
    ASSERT_EQ(host.Boxes().size(), 2u);
    EXPECT_EQ(host.Boxes()[1].text, texts::kSmallResetReady);
}

}  // namespace
}  // namespace viewtest
