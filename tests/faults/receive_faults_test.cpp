// Receptions from a device that misbehaves: each ends in a clear message and state, and what a
// Save then writes is exactly what the receiver's rules make of the bytes the device sent.
#include <algorithm>

#include "Texts.h"
#include "fault_fixture.h"

namespace faulttest {
namespace {

using ReceiveFaultTest = FaultFixture;

struct DeviceFault {
    const char* name;
    zunsim::Faults faults;
    std::string_view message;  // the box that ends the reception
};

zunsim::Faults With(void (*set)(zunsim::Faults&)) {
    zunsim::Faults f;
    set(f);
    return f;
}

TEST_F(ReceiveFaultTest, WhatASaveWritesIsWhatTheDeviceSentUnderEachFault) {
    const DeviceFault cases[] = {
        {"garbage lines", With([](auto& f) { f.garbageEvery = 7; }), kCaptured},
        {"bit 7 set", With([](auto& f) { f.bit7Every = 3; }), kCaptured},
        {"bit 7 set, CR LF line ends", With([](auto& f) {
             f.bit7Every = 3;
             f.lineEnd = zunsim::LineEnd::CrLf;
         }),
         kCaptured},
        {"NUL bytes", With([](auto& f) { f.nulEvery = 4; }), kCaptured},
        {"lines of 600 characters", With([](auto& f) { f.longLineEvery = 10; }), kCaptured},
        {"all of these at once", With([](auto& f) {
             f.garbageEvery = 5;
             f.bit7Every = 3;
             f.nulEvery = 4;
             f.longLineEvery = 6;
         }),
         kCaptured},
        {"EOT inside a line", With([](auto& f) { f.eotInLine = 25; }), kCaptured},
        {"LF line ends", With([](auto& f) { f.lineEnd = zunsim::LineEnd::Lf; }), kCaptured},
        {"CR LF line ends", With([](auto& f) { f.lineEnd = zunsim::LineEnd::CrLf; }), kCaptured},
        {"late answer", With([](auto& f) { f.answerDelay = 300ms; }), kCaptured},
        {"no EOT: falls silent after 30 lines", With([](auto& f) { f.stopAfterLines = 30; }),
         kTimeout},
        {"hang-up after 40 lines", With([](auto& f) { f.hangUpAfterLines = 40; }), kTimeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        zunsim::Config config;
        config.model = zunsim::Model::Zun48;
        config.seed = 11;
        auto& sim = StartDevice(config);
        Build();
        Identify(MODEL_LARGE);
        sim.setFaults(c.faults);
        config.faults = c.faults;

        ASSERT_TRUE(view->OnCommand(res::ID_ADJUSTMENT));
        ASSERT_GT(RunReception(sim, 1, 3000), 0);
        EXPECT_EQ(State(), ST_IDLE);
        ASSERT_EQ(host.Boxes().size(), 1u);
        EXPECT_EQ(host.Boxes()[0].text, c.message);

        const std::string sent = zunsim::dumpBytes(config, zunsim::Dump::Adjustment);
        const ReceiverOutcome expected = ReceiveAll(sent);
        EXPECT_EQ(expected.EndedByEot(), c.message == kCaptured);
        EXPECT_EQ(Buffer(), expected.data);
        EXPECT_EQ(SaveAndRead(), WithLf(expected.data));
        EXPECT_TRUE(Enabled(res::ID_PUT_DATA));
        // Data a loader would refuse are kept, and the status bar says so.
        const bool marker = HoldsEndMarker(expected.data);
        EXPECT_EQ(doc->HasEndMarker(), marker);
        EXPECT_EQ(view->GetStatusBarNote(), marker ? "" : texts::kNoEndMarkerNote);
        if (!marker) {
            // A new procedure's data, or none, make the note go.
            ASSERT_TRUE(view->OnCommand(res::ID_FILE_NEW));
            Tick();
            EXPECT_EQ(view->GetStatusBarNote(), "");
        }
    }
}

using texts::kStillSending;

struct AbandonRow {
    const char* name;
    bool byPortChange;  // else by File New
};

TEST_F(ReceiveFaultTest, AbandonedDumpIsWaitedOutAndTheNextRequestGetsTheWholeDump) {
    // The device goes on sending the dump the user abandoned; the next GET DATA must not take
    // its tail for the answer.
    auto idle = [&] { return State() == ST_IDLE; };
    for (const AbandonRow row : {AbandonRow{"File New", false}, AbandonRow{"port change", true}}) {
        SCOPED_TRACE(row.name);
        TearDown();
        zunsim::Config config;
        config.model = zunsim::Model::Zun9;
        config.seed = 5;
        // Far more than the pseudo-terminal holds, so that the device is still sending.
        config.dumpSize = 300000;
        auto& sim = StartDevice(config);
        Build();
        Identify(MODEL_SMALL);
        ASSERT_TRUE(view->OnCommand(res::ID_GET_DATA));
        auto hundredLines = [&] { return view->GetLineCount() >= 100; };
        ASSERT_GT(TickBehind(sim, hundredLines, 1000), 0);

        if (row.byPortChange) {
            doc->m_dlgInterface.m_nPortIndex = 1;  // a port with nothing behind it
            Tick(150);
            doc->m_dlgInterface.m_nPortIndex = 0;
            // The search on the first port again meets the device still sending.
            ASSERT_GT(TickBehind(sim, idle, 5000), 0);
            EXPECT_EQ(view->GetModel(), MODEL_SMALL);
            EXPECT_TRUE(host.Boxes().empty());
            const auto status = host.TextsAt(10, 3);
            EXPECT_NE(std::find(status.begin(), status.end(), kStillSending), status.end());
        } else {
            ASSERT_TRUE(view->OnCommand(res::ID_FILE_NEW));
            Tick();
            ASSERT_TRUE(sim.record().sending) << "the dump was over too soon to show anything";
        }
        ASSERT_EQ(State(), ST_IDLE);
        host.ClearRecords();

        ASSERT_TRUE(view->OnCommand(res::ID_GET_DATA));
        ASSERT_GT(TickBehind(sim, idle, 20000), 0);
        ASSERT_EQ(host.Boxes().size(), 1u);
        EXPECT_EQ(host.Boxes()[0].text, kCaptured);
        const ReceiverOutcome whole = ReceiveAll(zunsim::dumpBytes(config, zunsim::Dump::All));
        EXPECT_EQ(Buffer().size(), whole.data.size());
        EXPECT_TRUE(Buffer() == whole.data) << "not the whole dump";
        // Every line and the poll that met the EOT.
        EXPECT_EQ(view->GetLineCount(), std::count(whole.data.begin(), whole.data.end(), '\r') + 1);
        const auto commands = sim.record().commands;
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.back(), "DA");
    }
}

TEST_F(ReceiveFaultTest, PutDataAfterAnAbandonedDumpWaitsUntilTheDeviceIsQuiet) {
    // "DE" sent into the rest of a dump the user abandoned would be lost in it, and the device
    // would take the data lines that follow for nothing; the sending starts once the line is
    // quiet, and the device receives the whole file.
    zunsim::Config config;
    config.model = zunsim::Model::Zun9;
    config.seed = 5;
    config.dumpSize = 3000000;  // far more than the pseudo-terminal holds, even on a slow run
    auto& sim = StartDevice(config);
    Build();
    Identify(MODEL_SMALL);
    ASSERT_TRUE(view->OnCommand(res::ID_GET_DATA));
    ASSERT_GT(TickBehind(
                  sim, [&] { return view->GetLineCount() >= 100; }, 1000),
              0);
    ASSERT_TRUE(view->OnCommand(res::ID_FILE_NEW));
    Tick();
    ASSERT_TRUE(sim.record().sending) << "the dump was over too soon to show anything";
    const std::vector<std::string> held = OpenDataFile(20);

    ASSERT_TRUE(view->OnCommand(res::ID_PUT_DATA));
    ASSERT_GT(TickBehind(
                  sim, [&] { return State() == ST_IDLE; }, 20000),
              0);
    ASSERT_EQ(host.Boxes().size(), 1u);
    EXPECT_EQ(host.Boxes()[0].text, texts::kStored);
    const auto status = host.TextsAt(10, 3);
    EXPECT_NE(std::find(status.begin(), status.end(), kStillSending), status.end());
    sim.waitUntil(
        [](const zunsim::Record& r) {
            return !r.receptions.empty() && r.receptions.back().complete;
        },
        kSimWait);
    const auto record = sim.record();
    ASSERT_FALSE(record.receptions.empty()) << "the device never took the \"DE\"";
    EXPECT_TRUE(record.receptions.back().complete);
    EXPECT_EQ(record.receptions.back().lines, held);
}

TEST_F(ReceiveFaultTest, SearchStartedWhileTheDeviceStillSendsWaitsItOut) {
    // A run that was stopped half-way leaves the device sending its dump; the program started
    // next meets it in its search.
    for (const auto model : {zunsim::Model::Zun9, zunsim::Model::Zun48}) {
        const bool small = model == zunsim::Model::Zun9;
        SCOPED_TRACE(small ? "ZUN-9" : "ZUN-48");
        TearDown();
        zunsim::Config config;
        config.model = model;
        config.dumpSize = 300000;
        auto& sim = StartDevice(config);
        sim.sendSpontaneous(zunsim::Dump::All);
        auto sending = [](const zunsim::Record& r) { return r.sending; };
        ASSERT_TRUE(sim.waitUntil(sending, kSimWait));
        Build();
        ASSERT_GT(TickBehind(
                      sim, [&] { return State() == ST_IDLE; }, 5000),
                  0);
        EXPECT_EQ(view->GetModel(), small ? MODEL_SMALL : MODEL_LARGE);
        EXPECT_TRUE(host.Boxes().empty());
        const auto status = host.TextsAt(10, 3);
        EXPECT_NE(std::find(status.begin(), status.end(), kStillSending), status.end());
        // The query sent into the dump was ignored; the search asked again once it was over.
        const std::vector<std::string> expected = small ? std::vector<std::string>{"FX", "FX"}
                                                        : std::vector<std::string>{"FX", "FX", "R"};
        EXPECT_EQ(sim.record().commands, expected);
        EXPECT_EQ(doc->m_nLength, 0);
    }
}

TEST_F(ReceiveFaultTest, SilentDeviceEndsInNoTuningSetAndASaveWritesNothing) {
    auto& sim = StartDevice({});
    Build();
    Identify(MODEL_LARGE);
    zunsim::Faults silent;
    silent.silent = true;
    sim.setFaults(silent);
    ASSERT_TRUE(view->OnCommand(res::ID_GET_DATA));
    Tick();
    SetPortTimeout(20);
    ASSERT_GT(TickUntil([&] { return !host.Boxes().empty(); }, 100), 0);
    EXPECT_EQ(host.Boxes()[0].text, texts::kNoDevice);
    EXPECT_EQ(State(), ST_SEARCH);
    EXPECT_EQ(doc->m_nLength, -1);
    EXPECT_EQ(SaveAndRead(), "");
    EXPECT_FALSE(Enabled(res::ID_PUT_DATA));
}

struct FillCase {
    std::size_t dumpSize;
    bool fits;
};

// A reception is kept up to the bound of a data file's load, so that what is saved opens again;
// one byte more is refused as a full buffer. A dump that filled the buffer to its last byte used
// to be captured and saved, and its file could not be opened again.
TEST_F(ReceiveFaultTest, DumpUpToTheLoadBoundIsKeptAndOpensAgainOneByteMoreIsRefused) {
    const FillCase cases[] = {
        {CNOVIKDoc::kReceiveLimit, true},
        {CNOVIKDoc::kReceiveLimit + 1, false},
        {CNOVIKDoc::kBufferSize, false},
    };
    for (const FillCase c : cases) {
        SCOPED_TRACE(c.dumpSize);
        TearDown();
        zunsim::Config config;
        config.model = zunsim::Model::Zun48;
        config.dumpSize = c.dumpSize;
        auto& sim = StartDevice(config);
        Build();
        Identify(MODEL_LARGE);
        ASSERT_TRUE(view->OnCommand(res::ID_GET_DATA));
        ASSERT_GT(TickUntil([&] { return !host.Boxes().empty(); }, 20000), 0);
        ASSERT_EQ(host.Boxes().size(), 1u);
        const std::string sent = zunsim::dumpBytes(config, zunsim::Dump::All);
        if (c.fits) {
            EXPECT_EQ(host.Boxes()[0].text, kCaptured);
            const ReceiverOutcome expected = ReceiveAll(sent);
            ASSERT_TRUE(expected.EndedByEot());
            EXPECT_EQ(expected.data.size(), c.dumpSize);
            EXPECT_EQ(Buffer(), expected.data);
            EXPECT_EQ(SaveAndRead(), WithLf(expected.data));
            EXPECT_EQ(State(), ST_IDLE);
            // The saved file opens again: the same data and the CR a load adds behind the marker.
            auto again = std::make_unique<CNOVIKDoc>();
            ASSERT_TRUE(again->OnOpenDocument(m_cwd.Path() + "/saved.txt"));
            EXPECT_EQ(again->GetState(), ST_RECEIVED);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(again->m_Buffer),
                                  static_cast<std::size_t>(again->m_nLength)),
                      expected.data + "\r");
        } else {
            EXPECT_EQ(host.Boxes()[0].text, texts::kStorageFull);
            Tick();
            EXPECT_EQ(State(), ST_IDLE);
            EXPECT_EQ(doc->m_nLength, 0);
            EXPECT_EQ(SaveAndRead(), "");
            EXPECT_FALSE(Enabled(res::ID_PUT_DATA));
        }
        (void)sim;
    }
}

}  // namespace
}  // namespace faulttest
