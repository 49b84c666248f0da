// Receptions from a device that misbehaves: each ends in a clear message and state, and what a
// Save then writes is exactly what the receiver's rules make of the bytes the device sent.
#include "fault_fixture.h"

namespace faulttest {
namespace {

using ReceiveFaultTest = FaultFixture;

struct DeviceFault {
    const char* name;
    zunsim::Faults faults;
    const char* message;  // the box that ends the reception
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
        const Reception expected = ReceiverForm(sent);
        EXPECT_EQ(expected.ended, c.message == kCaptured);
        EXPECT_EQ(Buffer(), expected.data);
        EXPECT_EQ(SaveAndRead(), WithLf(expected.data));
        EXPECT_TRUE(Enabled(res::ID_PUT_DATA));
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
    EXPECT_EQ(host.Boxes()[0].text, "!!! NO TUNING SET FOUND !!!");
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
            const Reception expected = ReceiverForm(sent);
            ASSERT_TRUE(expected.ended);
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
            EXPECT_EQ(host.Boxes()[0].text,
                      "Working storage full ! \nThe ZUN-Data do not fit and are discarded !");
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
