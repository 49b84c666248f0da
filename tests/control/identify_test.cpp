// The device search: which answers identify which model, at which tick, and what a silent
// device or a change of port does to the search.
#include <fstream>
#include <iterator>

#include "Texts.h"
#include "control_fixture.h"

namespace controltest {
namespace {

using IdentifyTest = ControlFixture;

// Asks the view, as the window does before each tick, until the tick may run without waiting for
// the device; false when that took longer than ms.
bool TickReadyWithin(CNOVIKView& view, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!view.TimerReady(res::TICK_TIMER_ID))
        if (std::chrono::steady_clock::now() > end) return false;
    return true;
}

// A ZUN-48 at its line rate that answers "FX" with ten lines.
zunsim::Config TenLinesAnswerFx() {
    zunsim::Config config;  // paced
    for (int i = 0; i < 10; ++i)
        config.faults.otherAnswer.push_back("ERR " + std::to_string(i) + " X");
    return config;
}

struct ModelCase {
    zunsim::Model model;
    int expectedModel;
    int readyTick;  // the tick that reads the answer and sets ST_READY
    std::vector<std::string> commands;
    std::vector<std::string> statusLines;
    const char* label;
};

TEST_F(IdentifyTest, EachModelIsIdentifiedByItsAnswerAtItsTick) {
    const ModelCase cases[] = {
        {zunsim::Model::Zun9,
         MODEL_SMALL,
         200,
         {"FX"},
         {std::string(texts::kSearchingSmall), std::string(texts::kSmallIdentified)},
         " ZUN-9 on COM1"},
        {zunsim::Model::Zun48,
         MODEL_LARGE,
         400,
         {"FX", "R"},
         {std::string(texts::kSearchingSmall), std::string(texts::kSearchingLarge),
          std::string(texts::kLargeIdentified)},
         "ZUN-48 on COM1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TearDown();
        zunsim::Config config;
        config.model = c.model;
        auto& sim = StartDevice(config);
        Build();

        Tick(99);
        EXPECT_FALSE(doc->m_bLinkOpen);
        Tick();  // 100: the link opens
        SetPortTimeout(200);
        Tick(49);
        EXPECT_TRUE(sim.record().commands.empty());
        Tick();  // 150: "FX"
        // The command is recognised at its CR; wait for the LF behind it as well.
        ASSERT_TRUE(sim.waitForBytes(4, kSimWait));
        EXPECT_EQ(sim.record().bytes, "FX\r\n");
        Tick(c.readyTick - 151);
        EXPECT_EQ(State(), ST_SEARCH);
        Tick();
        EXPECT_EQ(State(), ST_READY);
        EXPECT_EQ(view->GetModel(), c.expectedModel);
        EXPECT_EQ(host.TextsAt(10, 3), c.statusLines);
        EXPECT_FALSE(Enabled(res::ID_GET_DATA));  // not before ST_READY
        Tick();
        EXPECT_EQ(State(), ST_IDLE);
        // The label replaces the identification text.
        EXPECT_EQ(host.VisibleText(350, 3), c.label);
        EXPECT_EQ(host.VisibleText(10, 3), "");
        EXPECT_TRUE(Enabled(res::ID_GET_DATA));
        EXPECT_EQ(sim.record().commands, c.commands);
    }
}

struct AnswerCase {
    const char* toFx;  // the line the device sends after "FX" ("" = nothing)
    const char* toR;   // the line the device sends after "R"
    int model;         // model after the cycle
};

TEST_F(IdentifyTest, OnlyTheExactBeginningOfTheRightAnswerIdentifies) {
    const AnswerCase cases[] = {
        {"Q\r", "", MODEL_SMALL},             // Q alone
        {"Q 2.10 ZUN-9\r", "", MODEL_SMALL},  // Q and more
        {"q\r", "", MODEL_NONE},              // small q
        {" Q\r", "", MODEL_NONE},             // a blank before the Q
        {"ZUN-48\r", "", MODEL_NONE},         // the large model's answer, but to "FX"
        {"", "ZUN-48\r", MODEL_LARGE},        // exact
        {"", "ZUN-48 V3.1\r", MODEL_LARGE},   // and more
        {"", "ZUN-4\r", MODEL_NONE},          // only five of the six characters
        {"", "zun-48\r", MODEL_NONE},         // case matters
        {"", "Q\r", MODEL_NONE},              // the small model's answer, but to "R"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << '"' << c.toFx << "\" \"" << c.toR << '"');
        TearDown();
        testsupport::PtyPair device;
        PlugPort(1, device.SlavePath());
        Build();

        Tick(100);
        SetPortTimeout(300);
        Tick(50);
        ASSERT_EQ(device.ReadAtLeast(4, 5000), "FX\r\n");
        device.Write(c.toFx);
        Tick(50);  // 200
        if (c.model == MODEL_SMALL) {
            EXPECT_EQ(State(), ST_READY);
            EXPECT_EQ(view->GetModel(), MODEL_SMALL);
            continue;
        }
        EXPECT_EQ(view->GetModel(), MODEL_NONE);
        ASSERT_EQ(device.ReadAtLeast(3, 5000), "R\r\n");
        device.Write(c.toR);
        Tick(200);  // 400
        EXPECT_EQ(view->GetModel(), c.model);
        if (c.model == MODEL_LARGE) {
            EXPECT_EQ(State(), ST_READY);
        } else {
            // A new cycle: the next tick is its first.
            EXPECT_EQ(State(), ST_SEARCH);
            EXPECT_EQ(view->m_nTick, 0);
        }
    }
}

TEST_F(IdentifyTest, SilentDeviceIsReportedAfterEverySecondCycle) {
    testsupport::PtyPair device;  // nobody answers
    PlugPort(1, device.SlavePath());
    Build();
    Tick(100);
    SetPortTimeout(10);
    std::vector<int> boxTicks;
    for (int t = 101; t <= 1700; ++t) {
        const size_t before = host.Boxes().size();
        Tick();
        if (host.Boxes().size() != before) boxTicks.push_back(t);
    }
    EXPECT_EQ(boxTicks, (std::vector<int>{801, 1602}));
    for (const auto& b : host.Boxes()) {
        EXPECT_EQ(b.text, texts::kNoDevice);
        EXPECT_EQ(b.caption, "NOVIK");
    }
    EXPECT_EQ(State(), ST_SEARCH);
    EXPECT_EQ(view->m_nTick, 1700 - 1602);  // the search went on from its first tick
}

TEST_F(IdentifyTest, PortChangeRestartsTheSearchOnTheNewPortWithNoModel) {
    zunsim::Config large;
    large.model = zunsim::Model::Zun48;
    zunsim::Config small;
    small.model = zunsim::Model::Zun9;
    StartDevice(large, 1);
    auto& other = StartDevice(small, 2);
    Build();
    Identify(MODEL_LARGE);

    doc->m_dlgInterface.m_nPortIndex = 1;
    Tick();
    EXPECT_EQ(State(), ST_SEARCH);
    EXPECT_EQ(view->GetModel(), MODEL_NONE);
    EXPECT_FALSE(doc->m_bLinkOpen);
    Tick(100);
    EXPECT_TRUE(doc->m_bLinkOpen);
    Tick(99);
    EXPECT_EQ(State(), ST_SEARCH);
    Tick();  // tick 200 of the new search
    EXPECT_EQ(State(), ST_READY);
    EXPECT_EQ(view->GetModel(), MODEL_SMALL);
    Tick();
    EXPECT_EQ(host.VisibleText(350, 3), " ZUN-9 on COM2");
    EXPECT_EQ(other.record().commands, std::vector<std::string>{"FX"});
}

TEST_F(IdentifyTest, DeviceStillSendingIsWaitedOutBeforeTheSearchGoesOn) {
    // A device that a stopped run left sending its dump ignores the queries; lines that came
    // before anything was asked, and more after "FX", are waited out instead of being taken for
    // answers.
    testsupport::PtyPair device;
    PlugPort(1, device.SlavePath());
    Build();
    Tick(100);
    SetPortTimeout(50);
    Tick(20);
    device.Write("C 0.00 0.00\rC# -2.15 +0.40\r");
    WaitUntilReadable();
    Tick(30);  // 150: "FX" goes out behind them
    ASSERT_EQ(device.ReadAtLeast(4, 5000), "FX\r\n");
    device.Write("D 0.80 0.00\rD# 0.10 0.00\r");
    WaitUntilReadable();
    Tick(50);  // 200: a line that is no answer, from a device that sent before it was asked
    EXPECT_EQ(host.VisibleText(10, 3), texts::kStillSending);
    // The dump goes on for a while: every arrival starts the quiet time afresh.
    int lastArrival = 200;
    for (int t = 201; t <= 400; ++t) {
        if (t % 40 == 0) {
            device.Write("D# 0.1" + std::to_string(t) + "\r");
            WaitUntilReadable();
            lastArrival = t;
        }
        Tick();
    }
    ASSERT_EQ(lastArrival, 400);
    // 2 s of quiet, then a new cycle whose "FX" is the first query since the first one.
    const int fx = TickUntil([&] { return host.TextsAt(10, 3).size() == 3; }, 1000);
    EXPECT_EQ(fx, 200 + 150);
    ASSERT_EQ(device.ReadAtLeast(4, 5000), "FX\r\n");
    device.Write("Q 2.10\r");
    WaitUntilReadable();
    Tick(50);
    EXPECT_EQ(State(), ST_READY);
    EXPECT_EQ(view->GetModel(), MODEL_SMALL);
    EXPECT_EQ(host.TextsAt(10, 3),
              (std::vector<std::string>{
                  std::string(texts::kSearchingSmall), std::string(texts::kStillSending),
                  std::string(texts::kSearchingSmall), std::string(texts::kSmallIdentified)}));
    EXPECT_TRUE(host.Boxes().empty());
    EXPECT_EQ(doc->m_nLength, 0);
    EXPECT_EQ(doc->GetLineCount(), 0);
}

struct OtherAnswerCase {
    const char* name;
    const char* toFx;  // what the device sends after "FX"
    const char* late;  // what arrives only after the answer to "FX" was read
    const char* toR;   // what the device sends after "R"
};

TEST_F(IdentifyTest, WhateverALargeModelAnswersToFxItIsAskedForRInTheSameCycle) {
    // A line that is no answer is no sign of a transfer: "R" goes out at tick 200 and the
    // answer to it is found at tick 400, whatever line ends and leftovers come before it.
    const OtherAnswerCase cases[] = {
        {"no answer", "", "", "ZUN-48\r"},
        {"a line ended by CR", "?\r", "", "ZUN-48\r"},
        {"CR LF", "?\r\n", "", "ZUN-48 V3.1\r\n"},
        {"LF CR", "?\n\r", "", "ZUN-48\n\r"},
        {"several short lines", "ERR\r\nERR 2\r\nOK\r\n", "", "ZUN-48\r\n"},
        {"the rest of the answer after the read", "?\r", "\nERR 2\r\n", "ZUN-48\r\n"},
        {"an echo of each query", "FX\r\n", "", "R\r\nZUN-48\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        testsupport::PtyPair device;
        PlugPort(1, device.SlavePath());
        Build();
        Tick(100);
        SetPortTimeout(100);
        Tick(50);
        ASSERT_EQ(device.ReadAtLeast(4, 5000), "FX\r\n");
        device.Write(c.toFx);
        if (*c.toFx) WaitUntilReadable();
        Tick(50);  // 200
        ASSERT_EQ(device.ReadAtLeast(3, 5000), "R\r\n");
        EXPECT_EQ(view->GetModel(), MODEL_NONE);
        device.Write(std::string(c.late) + c.toR);
        WaitUntilReadable();
        Tick(200);  // 400
        EXPECT_EQ(State(), ST_READY);
        EXPECT_EQ(view->GetModel(), MODEL_LARGE);
        EXPECT_EQ(host.TextsAt(10, 3),
                  (std::vector<std::string>{std::string(texts::kSearchingSmall),
                                            std::string(texts::kSearchingLarge),
                                            std::string(texts::kLargeIdentified)}));
    }
}

TEST_F(IdentifyTest, ALongerAnswerToFxStillComingIsWaitedOutBeforeR) {
    // A device at its line rate answers "FX" with ten lines: the tick that reads the first of
    // them finds the rest still to come, and the device takes no command until it has sent
    // them. "R" goes out behind them, in the same tick, and the device answers it. Each line
    // with its CR is one 8-byte burst of the device, 4.6 ms after the one before: a poll that
    // takes the lines already there stops short of the end, or takes eight of them and waits
    // for a quiet line.
    zunsim::Simulator sim(TenLinesAnswerFx());
    sim.start();
    PlugPort(1, sim.slavePath());
    Build();
    Tick(100);
    SetPortTimeout(2000);
    Tick(100);  // 200
    EXPECT_EQ(view->GetModel(), MODEL_NONE);
    Tick(200);  // 400
    EXPECT_EQ(State(), ST_READY);
    EXPECT_EQ(view->GetModel(), MODEL_LARGE) << "\"R\" went out while the device still sent";
    EXPECT_EQ(sim.record().commands, (std::vector<std::string>{"FX", "R"}));
    sim.stop();
}

TEST_F(IdentifyTest, AWindowWaitsOutTheRestOfAnAnswerToFxBeforeTheTickNotInIt) {
    // The same device, driven as the window drives the tick: the tick that reads the answer to
    // "FX" is held back until the rest of it has come and the line is quiet, and that tick then
    // takes the rest without waiting for the quiet line again.
    zunsim::Simulator sim(TenLinesAnswerFx());
    sim.start();
    PlugPort(1, sim.slavePath());
    Build();
    auto readyWithin = [&](int ms) { return TickReadyWithin(*view, ms); };
    Tick(100);
    SetPortTimeout(2000);
    Tick(99);                // 199: tick 200 reads the answer to "FX"
    doc->SetAnswerGap(200);  // with room for a busy machine between the device's lines
    ASSERT_TRUE(readyWithin(10000));
    doc->SetAnswerGap(600000);  // a tick that waited for the quiet line again would hang here
    Tick();                     // 200: "R"
    doc->SetAnswerGap(CNOVIKDoc::kAnswerGapMs);
    Tick(199);
    ASSERT_TRUE(readyWithin(10000));
    Tick();  // 400
    EXPECT_EQ(State(), ST_READY);
    EXPECT_EQ(view->GetModel(), MODEL_LARGE) << "\"R\" went out while the device still sent";
    EXPECT_EQ(sim.record().commands, (std::vector<std::string>{"FX", "R"}));
    sim.stop();
}

TEST_F(IdentifyTest, LinesThatNeverAnswerEndTheSearchAsASilentDeviceWouldAndSayWhy) {
    // A loopback plug echoes every query; a device that chatters (a line every 0.5 s, as a GPS
    // receiver does) never lets its line go quiet. Neither is waited on for ever: the search
    // ends with the message of a silent device, and the status bar names the reason.
    struct Row {
        const char* name;
        bool echo;  // else a line every 50 ticks
        std::string_view note;
        int boxBy;  // the message comes by this tick
    };
    const Row rows[] = {
        {"loopback", true, texts::kEchoNote, 1000},
        {"chatter", false, texts::kNeverQuietNote, 1000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        testsupport::PtyPair device;
        PlugPort(1, device.SlavePath());
        Build();
        bool sawWaitNote = false;
        auto play = [&](int t) {
            if (t == 101) SetPortTimeout(10);
            if (!doc->m_bLinkOpen || doc->m_hPort < 0) return;
            if (row.echo) {
                const std::string sent = device.ReadAvailable();
                if (!sent.empty()) {
                    device.Write(sent);
                    WaitUntilReadable();
                }
            } else if (t % 50 == 0) {
                device.Write("$GPGGA,0915" + std::to_string(t) + ",4807.038,N\r\n");
                WaitUntilReadable();
            }
            sawWaitNote =
                sawWaitNote || view->GetStatusBarNote().rfind("ZUN has been sending for", 0) == 0;
        };
        int box = -1;
        for (int t = 1; t <= 3000 && box < 0; ++t) {
            play(t);
            Tick();
            if (!host.Boxes().empty()) box = t;
        }
        ASSERT_GT(box, 0) << "the search never ended";
        EXPECT_LE(box, row.boxBy);
        EXPECT_EQ(host.Boxes()[0].text, texts::kNoDevice);
        EXPECT_EQ(view->GetLastOutcome(), CNOVIKView::Outcome::kNoDevice);
        EXPECT_EQ(view->GetStatusBarNote(), row.note);
        EXPECT_EQ(sawWaitNote, !row.echo);
    }
}

TEST_F(IdentifyTest, APollOfTheSearchIsRunOnlyOnceItsAnswerOrTheSilenceHasCome) {
    // A window must not block in a tick: the tick that reads is held back until the read would
    // return at once, by a line or by the port's silence, and then it does not wait again.
    testsupport::PtyPair device;
    PlugPort(1, device.SlavePath());
    Build();
    auto readyWithin = [&](int ms) { return TickReadyWithin(*view, ms); };
    Tick(100);
    SetPortTimeout(50);
    Tick(49);
    EXPECT_TRUE(view->TimerReady(res::TICK_TIMER_ID));  // tick 150 sends, it reads nothing
    Tick(50);                                           // 199: tick 200 reads the answer to FX
    ASSERT_EQ(device.ReadAtLeast(4, 5000), "FX\r\n");
    EXPECT_FALSE(view->TimerReady(res::TICK_TIMER_ID));
    ASSERT_TRUE(readyWithin(5000)) << "the port's silence never ended the wait";
    SetPortTimeout(600000);  // a read that waited for the silence again would hang here
    Tick();                  // 200: no answer, "R"
    ASSERT_EQ(device.ReadAtLeast(3, 5000), "R\r\n");
    Tick(199);
    EXPECT_FALSE(view->TimerReady(res::TICK_TIMER_ID));
    device.Write("ZUN-48\r");
    ASSERT_TRUE(readyWithin(5000));
    Tick();  // 400
    EXPECT_EQ(State(), ST_READY);
    EXPECT_EQ(view->GetModel(), MODEL_LARGE);
}

// Saves the document to path and returns what the file then holds.
std::string SaveAndRead(CNOVIKDoc& doc, const std::string& path) {
    EXPECT_TRUE(doc.OnSaveDocument(path));
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(IdentifyTest, SearchLeavesLoadedDataTheirLengthTitleAndPath) {
    // The data the user has open survive a search on another port, whatever it finds: a Save
    // afterwards writes what a Save before it wrote.
    const std::vector<std::string> lines = {"=A1 415.3 0.0", "B2 440.0 1.5", "END________"};
    struct Row {
        const char* device;
        int model;  // MODEL_NONE: nobody answers
    };
    testsupport::PtyPair silent;
    for (const Row row :
         {Row{"ZUN-9", MODEL_SMALL}, Row{"ZUN-48", MODEL_LARGE}, Row{"silent", MODEL_NONE}}) {
        SCOPED_TRACE(row.device);
        TearDown();
        if (row.model == MODEL_NONE) {
            PlugPort(2, silent.SlavePath());
        } else {
            zunsim::Config config;
            config.model = row.model == MODEL_SMALL ? zunsim::Model::Zun9 : zunsim::Model::Zun48;
            StartDevice(config, 2);
        }
        Build();
        LoadDataFile("SET.txt", lines);
        const std::string held = Buffer();
        const std::string path = doc->GetPathName();
        const std::string saved = SaveAndRead(*doc, path);

        doc->m_dlgInterface.m_nPortIndex = 1;
        Tick();  // the port check
        if (row.model == MODEL_NONE) {
            Tick(100);
            SetPortTimeout(10);
            ASSERT_GT(TickUntil([&] { return !host.Boxes().empty(); }, 2000), 0);
            EXPECT_EQ(host.Boxes()[0].text, texts::kNoDevice);
        } else {
            Identify(row.model);
        }
        EXPECT_EQ(Buffer(), held);
        EXPECT_EQ(doc->GetTitle(), "SET.txt");
        EXPECT_EQ(doc->GetPathName(), path);
        EXPECT_EQ(SaveAndRead(*doc, doc->GetPathName()), saved);
    }
}

TEST_F(IdentifyTest, DataFileOpenedAtStartIsShownAsCapturedWhateverPortIsStored) {
    // The first tick takes the port-check path when the stored port is not COM1; a data file
    // named on the command line has already set the state that shows it as captured.
    for (const char* port : {"COM1", "COM3", "COM8"}) {
        SCOPED_TRACE(port);
        TearDown();
        m_cwd.WriteFile("ZUN.INI", port);
        Build();
        m_cwd.WriteFile("SET.txt", "=A1 415.3\r\nEND________\r\n");
        ASSERT_TRUE(doc->OnOpenDocument(m_cwd.Path() + "/SET.txt"));
        ASSERT_GT(TickUntil([&] { return State() == ST_IDLE; }, 2), 0);
        ASSERT_EQ(host.Boxes().size(), 1u);
        EXPECT_EQ(host.Boxes()[0].text, kCaptured);
        EXPECT_EQ(host.VisibleText(10, 3), "ZUN-FILE: <SET.txt>");
        EXPECT_TRUE(Enabled(res::ID_PUT_DATA));
        EXPECT_FALSE(Enabled(res::ID_GET_DATA));
        // It stays so: no search starts behind it.
        Tick(500);
        EXPECT_EQ(State(), ST_IDLE);
        EXPECT_FALSE(doc->m_bLinkOpen);
        EXPECT_TRUE(Enabled(res::ID_PUT_DATA));
    }
}

}  // namespace
}  // namespace controltest
