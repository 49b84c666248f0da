// The receive procedures: requests, reception with its line counter, the end messages, the
// time-out, waiting for data with no time-out, and the errors of a reception.
#include <cstring>

#include "Texts.h"
#include "control_fixture.h"

namespace controltest {
namespace {

using ReceiveTest = ControlFixture;

// One row of the request test: the device model, the menu command, the dump the simulator answers
// with, and the count the view must expect once the query is out.
struct RequestCase {
    zunsim::Model model;
    unsigned command;
    zunsim::Dump dump;
    // Compared with GetExpectedCount on the tick that sends the query, for example 5800 for a full
    // ZUN-48 dump.
    int scale;
};

// Each row runs GET DATA, TEMPERAMENTS, ADJUSTMENT or INSTRUMENT against a fresh simulator and
// checks the buffer against the bytes that same configuration produces.
TEST_F(ReceiveTest, EachRequestCapturesExactlyWhatTheDeviceSent) {
    using zunsim::Dump;
    using zunsim::Model;
    const RequestCase cases[] = {
        {Model::Zun9, res::ID_GET_DATA, Dump::All, 2740},
        {Model::Zun48, res::ID_GET_DATA, Dump::All, 5800},
        {Model::Zun9, res::ID_TEMPERAMENTS, Dump::Temperaments, 550},
        {Model::Zun48, res::ID_TEMPERAMENTS, Dump::Temperaments, 600},
        {Model::Zun9, res::ID_ADJUSTMENT, Dump::Adjustment, 12},
        {Model::Zun48, res::ID_ADJUSTMENT, Dump::Adjustment, 155},
        {Model::Zun9, res::ID_INSTRUMENT, Dump::Instrument, 33},
        {Model::Zun48, res::ID_INSTRUMENT, Dump::Instrument, 33},
    };
    for (const auto& c : cases) {
        const char* query = zunsim::dumpCommand(c.dump);
        // Names the query and the expected count, so a failure shows which of the eight rows it
        // came from.
        SCOPED_TRACE(::testing::Message() << query << " " << c.scale);
        // Ends the previous row's device and view, so each row begins with its own identification.
        TearDown();
        zunsim::Config config;
        config.model = c.model;
        // The same config is passed to dumpBytes below, so the fixed seed makes the expected bytes
        // those the simulator sent.
        config.seed = 7;
        auto& sim = StartDevice(config);
        Build();
        const bool small = c.model == Model::Zun9;
        Identify(small ? MODEL_SMALL : MODEL_LARGE);
        // The identification's probes, counted so the request's query can be told apart from them.
        const size_t probes = sim.record().commands.size();

        ASSERT_TRUE(view->OnCommand(c.command));
        Tick();
        EXPECT_EQ(host.TextsAt(10, 3),
                  std::vector<std::string>{std::string(texts::kWaitingForData)});
        // Nine ticks after the waiting text, the device has still been asked nothing new.
        Tick(8);
        EXPECT_EQ(sim.record().commands.size(), probes);
        Tick();  // the tenth tick sends the query
        EXPECT_EQ(State(), ST_RECEIVING);
        EXPECT_EQ(view->GetExpectedCount(), c.scale);
        ASSERT_TRUE(sim.waitForCommands(probes + 1, kSimWait));
        // The query is the one command sent after the probes.
        EXPECT_EQ(sim.record().commands.back(), query);

        // 7000 ticks leave room for the longest dump at one line a tick.
        const int ticks = TickUntil([&] { return State() == ST_IDLE; }, 7000);
        ASSERT_GT(ticks, 0);
        // The same bytes taken in as a reception would take them; a dump ending by its EOT is the
        // only kind this test compares.
        const auto expected = ReceiveAll(zunsim::dumpBytes(config, c.dump));
        ASSERT_TRUE(expected.EndedByEot());
        EXPECT_EQ(Buffer(), expected.data);
        const int lines = zunsim::dumpLineCount(c.model, c.dump);
        // Every line, and the poll that met the EOT.
        EXPECT_EQ(view->GetLineCount(), lines + 1);
        // The counter is drawn every eleventh line: 24 lines give 25 polls, and 25 / 11 = 2
        // drawings.
        EXPECT_EQ(host.TextsAt(10, 60).size(), static_cast<size_t>((lines + 1) / 11));
        ASSERT_EQ(host.Boxes().size(), 1u);
        EXPECT_EQ(host.Boxes()[0].text, kCaptured);
        // A capture names the default data file in the status line.
        EXPECT_EQ(host.VisibleText(10, 3), "ZUN-FILE: <ZUN_DATA.txt>");
        // After a capture only sending is open; the requests stay off until the data are dealt
        // with.
        EXPECT_TRUE(Enabled(res::ID_PUT_DATA));
        EXPECT_FALSE(Enabled(res::ID_GET_DATA));
        EXPECT_FALSE(Enabled(res::ID_DATA_UPDATE));
    }
}

// 23 lines and the end marker: with the EOT line, 25 polls return a line.
zunsim::Config ShortDump() {
    zunsim::Config config;
    config.model = zunsim::Model::Zun48;
    // Tuning lines "=T1 440.0" to "=T23 440.0"; only the first keeps its '=' in the buffer as ';'.
    for (int i = 1; i <= 23; ++i) config.dumpLines.push_back("=T" + std::to_string(i) + " 440.0");
    config.dumpLines.push_back("END________");
    return config;
}

TEST_F(ReceiveTest, WaitForDataWaitsWithoutTimeOutAndCountsEveryEleventhLine) {
    auto& sim = StartDevice(ShortDump());
    Build();
    Identify(MODEL_LARGE);
    // WAIT FOR DATA never sends a query, and after its first tick the port time-out is cut to 10,
    // so any armed time-out would show within the silent polls.
    view->OnCommand(res::ID_WAIT_FOR_DATA);
    Tick();
    SetPortTimeout(10);
    Tick(9);
    // Without asking, the view expects a full large dump.
    EXPECT_EQ(view->GetExpectedCount(), 5800);
    EXPECT_EQ(sim.record().commands, (std::vector<std::string>{"FX", "R"}));  // no query
    Tick(30);  // thirty silent polls: an armed time-out would have fired long ago
    EXPECT_EQ(State(), ST_RECEIVING);
    EXPECT_TRUE(host.Boxes().empty());

    // A longer time-out, so the spontaneous dump is not cut between its lines.
    SetPortTimeout(1000);
    sim.sendSpontaneous();
    ASSERT_GT(TickUntil([&] { return State() == ST_IDLE; }, 1000), 0);
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(host.Boxes()[0].text, kCaptured);
    // 23 lines, the marker and the poll that met the EOT.
    EXPECT_EQ(view->GetLineCount(), 25);
    // Drawn at 11 and 22 lines; the final 25 never.
    EXPECT_EQ(host.TextsAt(10, 60), (std::vector<std::string>{"Line: 11", "Line: 22"}));
    // Only the first line's '=' becomes ';'.
    std::string expected;
    for (const auto& l : ShortDump().dumpLines) expected += l + "\r";
    expected[0] = ';';
    EXPECT_EQ(Buffer(), expected);
}

TEST_F(ReceiveTest, DeviceStoppingMidDumpEndsInTheTimeOutMessageWithTheLinesKept) {
    zunsim::Config config;
    config.model = zunsim::Model::Zun48;
    // The simulator stops sending after thirty lines, with no EOT.
    config.faults.stopAfterLines = 30;
    auto& sim = StartDevice(config);
    Build();
    Identify(MODEL_LARGE);
    ASSERT_NO_FATAL_FAILURE(GetDataEndingInTheTimeOut(sim));
    // Thirty lines; the length stops short of the last line's CR.
    const auto expected = ReceiveAll(zunsim::dumpBytes(config, zunsim::Dump::All));
    ASSERT_EQ(expected.state, ST_RECEIVED_TIMEOUT);
    ASSERT_EQ(expected.lines, 30);
    EXPECT_EQ(Buffer(), expected.data);
    // As with an EOT, the count runs one past the lines received: 30 lines give 31.
    EXPECT_EQ(view->GetLineCount(), 31);
    // A reception ended by the time-out still leaves its lines ready to send.
    EXPECT_TRUE(Enabled(res::ID_PUT_DATA));
    EXPECT_FALSE(Enabled(res::ID_GET_DATA));
}

TEST_F(ReceiveTest, ClosedPortEndsTheReceptionWithItsMessageAndAReset) {
    StartDevice(ShortDump());
    Build();
    Identify(MODEL_LARGE);
    ASSERT_EQ(V24Close(doc->m_hPort), 0);  // the port goes behind the document's back
    view->OnCommand(res::ID_GET_DATA);
    // The tenth tick's query meets the closed port, and by the eleventh its box is up.
    Tick(11);
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(host.Boxes()[0].text, texts::kV24Closed);
    EXPECT_EQ(host.Boxes()[0].caption, "NOVIK");
    // The error passes through the reset state, and one tick later the view is idle with its
    // requests open again.
    EXPECT_EQ(State(), ST_RESET);
    Tick();
    EXPECT_EQ(State(), ST_IDLE);
    EXPECT_TRUE(Enabled(res::ID_GET_DATA));
}

TEST_F(ReceiveTest, ReceptionThatOverflowsTheWorkingStorageIsReportedAndDiscarded) {
    // Formerly discarded without a word.
    zunsim::Config config;
    config.model = zunsim::Model::Zun48;
    // A dump 2000 bytes past the working storage, so the reception must overflow.
    config.dumpSize = CNOVIKDoc::kBufferSize + 2000;
    StartDevice(config);
    Build();
    Identify(MODEL_LARGE);
    view->OnCommand(res::ID_GET_DATA);
    ASSERT_GT(TickUntil([&] { return !host.Boxes().empty(); }, 20000), 0);
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(host.Boxes()[0].text, texts::kStorageFull);
    EXPECT_EQ(view->GetLastOutcome(), CNOVIKView::Outcome::kStorageFull);
    EXPECT_EQ(State(), ST_RESET);
    Tick();
    EXPECT_EQ(State(), ST_IDLE);
    // Nothing of the overflowing reception is kept, so PUT DATA stays off.
    EXPECT_EQ(doc->m_nLength, 0);
    EXPECT_TRUE(Enabled(res::ID_GET_DATA));
    EXPECT_FALSE(Enabled(res::ID_PUT_DATA));
}

TEST_F(ReceiveTest, FileNewDuringAReceptionDiscardsWhatCame) {
    zunsim::Config config;
    config.model = zunsim::Model::Zun9;
    StartDevice(config);
    Build();
    Identify(MODEL_SMALL);
    view->OnCommand(res::ID_GET_DATA);
    // Ten ticks to the query, then one line a tick: 110 ticks take in 100 lines.
    Tick(10 + 100);
    EXPECT_EQ(view->GetLineCount(), 100);
    view->OnCommand(res::ID_FILE_NEW);
    Tick();
    EXPECT_EQ(State(), ST_IDLE);
    EXPECT_EQ(doc->m_nLength, 0);
    // File New clears the data but keeps the identified model, so no new search starts.
    EXPECT_EQ(view->GetModel(), MODEL_SMALL);
    EXPECT_TRUE(Enabled(res::ID_GET_DATA));
    EXPECT_FALSE(Enabled(res::ID_WAIT_FOR_DATA));
    EXPECT_TRUE(host.Boxes().empty());
}

TEST_F(ReceiveTest, RequestAfterAnAbandonedReceptionWaitsUntilTheLineIsQuiet) {
    // The device goes on with the dump that File New abandoned. A request sent into it would be
    // ignored and the dump's tail taken for the answer: it goes out only after 2 s of quiet.
    struct Row {
        const char* name;
        unsigned next;      // the request after File New
        const char* query;  // what it sends ("" for none)
    };
    // One request that sends a query and one that only waits; both must hold back until the line
    // is quiet.
    for (const Row row : {Row{"GET DATA", res::ID_GET_DATA, "DA\r\n"},
                          Row{"WAIT FOR DATA", res::ID_WAIT_FOR_DATA, ""}}) {
        SCOPED_TRACE(row.name);
        TearDown();
        // The test plays the device itself on a pty, so it can write the abandoned dump's tail at
        // chosen ticks.
        testsupport::PtyPair device;
        PlugPort(1, device.SlavePath());
        Build();
        IdentifyLargeOn(device);
        ASSERT_TRUE(view->OnCommand(res::ID_GET_DATA));
        Tick(10);
        ASSERT_EQ(device.ReadAtLeast(4, 5000), "DA\r\n");
        // Three lines and no EOT: the dump is still under way when File New comes.
        device.Write("=T1 440.0\rT2 441.0\rT3 442.0\r");
        WaitUntilReadable();
        Tick(3);
        ASSERT_EQ(view->GetLineCount(), 3);
        ASSERT_TRUE(view->OnCommand(res::ID_FILE_NEW));
        Tick();
        ASSERT_EQ(State(), ST_IDLE);
        // Cleared so the texts checked below are only the new request's.
        host.ClearRecords();

        ASSERT_TRUE(view->OnCommand(row.next));
        int sentAt = 0;
        // The tail lines at ticks 5, 60 and 150 each restart the 200-tick wait, so the request
        // goes out at 150 + 200 = 350.
        for (int t = 1; t <= 1000 && sentAt == 0; ++t) {
            if (t == 5 || t == 60 || t == 150) {
                device.Write("T" + std::to_string(t) + " 440.0\r");
                WaitUntilReadable();
            }
            Tick();
            if (State() == ST_RECEIVING) sentAt = t;
        }
        EXPECT_EQ(sentAt, 150 + 200);
        // Waiting, then the warning that the device is still sending, then waiting again once it
        // is quiet.
        EXPECT_EQ(host.TextsAt(10, 3),
                  (std::vector<std::string>{std::string(texts::kWaitingForData),
                                            std::string(texts::kStillSending),
                                            std::string(texts::kWaitingForData)}));
        EXPECT_EQ(host.VisibleText(10, 3), texts::kWaitingForData);

        // Only what the device sends from now on is taken in.
        device.Write("=A1 415.3\rEND________\r\x04\r");
        ASSERT_GT(TickUntil([&] { return State() == ST_IDLE; }, 50), 0);
        ASSERT_EQ(host.Boxes().size(), 1u);
        EXPECT_EQ(host.Boxes()[0].text, kCaptured);
        // Only the new dump is kept, its first '=' turned to ';'; none of the late tail lines
        // reach the buffer.
        EXPECT_EQ(Buffer(), ";A1 415.3\rEND________\r");
        // GET DATA's query reaches the device only after the wait; WAIT FOR DATA sends nothing.
        EXPECT_EQ(device.ReadAtLeast(std::strlen(row.query), 5000), row.query);

        // A reception that ended by its EOT leaves nothing to wait for.
        ASSERT_TRUE(view->OnCommand(res::ID_FILE_NEW));
        Tick();
        ASSERT_TRUE(view->OnCommand(res::ID_GET_DATA));
        // The usual ten ticks, with no wait for quiet before the query.
        Tick(10);
        EXPECT_EQ(State(), ST_RECEIVING);
        EXPECT_EQ(device.ReadAtLeast(4, 5000), "DA\r\n");
    }
}

TEST_F(ReceiveTest, ARequestWaitsForAQuietLineWheneverTheDeviceMayStillSend) {
    // Each row leaves the device with something still to send that the program knows of. A
    // request sent into it would be ignored and that rest taken for the answer: the request goes
    // out only once the line has been quiet for 200 ticks after the rest.
    enum class Left {
        kAnswerOwed,
        kTimedOut,
        kTimedOutEmpty,
        kTakenForAnAnswer,
        kSearchWaitsQuiet
    };
    struct Row {
        const char* name;
        Left left;
        const char* rest;  // what the device still sends, 5 ticks after the request began
    };
    const Row rows[] = {
        {"File New before the answer to the search's \"R\" was read", Left::kAnswerOwed,
         "ZUN-48 V3.1\r"},
        {"a reception the time-out ended with lines", Left::kTimedOut, "T3 442.0\r"},
        {"File New in the search after a reception the time-out ended before any line",
         Left::kTimedOutEmpty, "=T1 440.0\r"},
        {"the same, and the search took a line of the late dump for the answer",
         Left::kTakenForAnAnswer, "T2 441.0\r"},
        {"File New while the search waits out a device that sends unasked", Left::kSearchWaitsQuiet,
         "X3 3\r"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        testsupport::PtyPair device;
        PlugPort(1, device.SlavePath());
        Build();
        // The search has asked "FX" and "R", and File New comes before the answer is read.
        if (row.left == Left::kAnswerOwed) {
            ASSERT_NO_FATAL_FAILURE(SearchUpToR(device));
            ASSERT_TRUE(view->OnCommand(res::ID_FILE_NEW));
        } else if (row.left == Left::kTimedOut) {
            IdentifyLargeOn(device);
            ASSERT_TRUE(view->OnCommand(res::ID_GET_DATA));
            Tick(10);
            ASSERT_EQ(device.ReadAtLeast(4, 5000), "DA\r\n");
            device.Write("=T1 440.0\rT2 441.0\r");
            WaitUntilReadable();
            SetPortTimeout(20);
            ASSERT_GT(TickUntil([&] { return State() == ST_IDLE; }, 100), 0);
            ASSERT_EQ(host.Boxes().size(), 1u);
            ASSERT_EQ(host.Boxes()[0].text, kTimeout);
        } else if (row.left == Left::kTimedOutEmpty || row.left == Left::kTakenForAnAnswer) {
            IdentifyLargeOn(device);
            ASSERT_TRUE(view->OnCommand(res::ID_GET_DATA));
            Tick(10);
            ASSERT_EQ(device.ReadAtLeast(4, 5000), "DA\r\n");
            SetPortTimeout(20);
            ASSERT_GT(TickUntil([&] { return State() == ST_SEARCH; }, 100), 0);
            ASSERT_EQ(host.Boxes().size(), 1u);
            ASSERT_EQ(host.Boxes()[0].text, texts::kNoDevice);
            if (row.left == Left::kTakenForAnAnswer) {
                // The search asks "FX" again, and the late dump's first line answers it.
                Tick(150);
                ASSERT_EQ(device.ReadAtLeast(4, 5000), "FX\r\n");
                device.Write("Q1 440.0\r");  // the dump begins, with a line like a ZUN-9's answer
                WaitUntilReadable();
                Tick(50);
                // The search has taken that line for a ZUN-9's answer and stands ready.
                ASSERT_EQ(view->GetModel(), MODEL_SMALL);
                ASSERT_EQ(State(), ST_READY);
            } else {
                ASSERT_TRUE(view->OnCommand(res::ID_FILE_NEW));
            }
        } else {
            // The device sends unasked before and after the search's "FX", so the search shows
            // that it is still sending.
            Tick(100);
            device.Write("X1 1\r");  // before anything was asked
            WaitUntilReadable();
            Tick(50);
            ASSERT_EQ(device.ReadAtLeast(4, 5000), "FX\r\n");
            device.Write("X2 2\r");
            WaitUntilReadable();
            Tick(50);
            ASSERT_EQ(host.VisibleText(10, 3), texts::kStillSending);
            ASSERT_TRUE(view->OnCommand(res::ID_FILE_NEW));
        }
        // File New returns the view to idle after one tick.
        Tick();
        ASSERT_EQ(State(), ST_IDLE);
        host.ClearRecords();

        ASSERT_TRUE(view->OnCommand(res::ID_GET_DATA));
        int sentAt = 0;
        // The rest written at tick 5 restarts the wait, so the request goes out at 5 + 200 = 205.
        for (int t = 1; t <= 1000 && sentAt == 0; ++t) {
            if (t == 5) {
                device.Write(row.rest);
                WaitUntilReadable();
            }
            Tick();
            if (State() == ST_RECEIVING) sentAt = t;
        }
        EXPECT_EQ(sentAt, 5 + 200);
        // The answer, written only now, is all the buffer keeps; none of the rest is taken for it.
        device.Write("=A1 415.3\rEND________\r\x04\r");
        ASSERT_GT(TickUntil([&] { return State() == ST_IDLE; }, 50), 0);
        ASSERT_EQ(host.Boxes().size(), 1u);
        EXPECT_EQ(host.Boxes()[0].text, kCaptured);
        EXPECT_EQ(Buffer(), ";A1 415.3\rEND________\r");
        // The query went out only once the quiet wait was over.
        EXPECT_EQ(device.ReadAtLeast(4, 5000), "DA\r\n");
    }
}

}  // namespace
}  // namespace controltest
