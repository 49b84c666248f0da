// The procedures against the device simulator: the test drives the tick and compares what the
// simulator received, and what the document holds, byte for byte. The simulator runs unpaced;
// where the program waits for a silent device, the open port's time-out is shortened so that an
// empty poll costs milliseconds rather than a second.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ReceiverModel.h"
#include "Texts.h"
#include "v24.h"
#include "view_fixture.h"
#include "zun_sim.h"

namespace controltest {

using namespace std::chrono_literals;
using testsupport::ReceiveAll;
using viewtest::ViewFixture;

// How long a test waits for the simulator to see what the program sent: only a bound for a
// fault, never reached when things work.
inline constexpr auto kSimWait = 10s;

using texts::kCaptured;
using texts::kTimeout;

class ControlFixture : public ViewFixture {
  public:
    void TearDown() override {
        ViewFixture::TearDown();
        for (auto& s : m_sims) s->stop();
    }

    // Starts a simulated device (unpaced) and plugs it in as port n.
    zunsim::Simulator& StartDevice(zunsim::Config config, int port = 1) {
        config.paced = false;
        m_sims.push_back(std::make_unique<zunsim::Simulator>(config));
        m_sims.back()->start();
        PlugPort(port, m_sims.back()->slavePath());
        return *m_sims.back();
    }

    void SetPortTimeout(int ms) {
        ASSERT_TRUE(doc->m_bLinkOpen);
        ASSERT_GE(doc->m_hPort, 0);
        ASSERT_EQ(V24SetTimeout(doc->m_hPort, ms), 0);
    }

    // GET DATA from an identified device that stops part-way through its dump: runs it to the
    // idle state after the time-out message, the one box it shows.
    void GetDataEndingInTheTimeOut(zunsim::Simulator& sim) {
        view->OnCommand(res::ID_GET_DATA);
        Tick(10);
        // The answer to "R" was the first transfer; the lines are the second.
        ASSERT_TRUE(sim.waitForTransfers(2, kSimWait));
        SetPortTimeout(20);
        ASSERT_GT(TickUntil([&] { return State() == ST_IDLE; }, 100), 0);
        ASSERT_EQ(host.Boxes().size(), 1u);
        EXPECT_EQ(host.Boxes()[0].text, kTimeout);
    }

    // Runs the search from its first tick until the device is identified and idle. The probe the
    // device does not answer costs a short time-out; answers and dumps get the full second.
    void Identify(int expectedModel) {
        Tick(100);
        SetPortTimeout(500);
        const int ticks = TickUntil([&] { return State() == ST_IDLE; }, 1000);
        ASSERT_GT(ticks, 0) << "not identified";
        SetPortTimeout(1000);
        ASSERT_EQ(view->GetModel(), expectedModel);
        host.ClearRecords();
    }

    // Waits until the program's port has something to read of what the test's device wrote:
    // the pseudo-terminal passes a write on a moment later.
    void WaitUntilReadable() {
        ASSERT_GE(doc->m_hPort, 0);
        const int saved = V24GetTimeout(doc->m_hPort);
        V24SetTimeout(doc->m_hPort, 10000);
        const int c = V24WaitChar(doc->m_hPort);  // takes nothing
        V24SetTimeout(doc->m_hPort, saved);
        ASSERT_GE(c, 0) << "the device's bytes never arrived";
    }

    // Runs the search on a pseudo-terminal the test holds, with a short port time-out, until
    // "R" has gone out unanswered (tick 200); its answer is still owed.
    void SearchUpToR(const testsupport::PtyPair& device) {
        Tick(100);
        SetPortTimeout(50);
        Tick(50);
        ASSERT_EQ(device.ReadAtLeast(4, 5000), "FX\r\n");
        Tick(50);
        ASSERT_EQ(device.ReadAtLeast(3, 5000), "R\r\n");
    }

    // Plays a ZUN-48 through the search on a pseudo-terminal the test holds, up to the idle
    // state; the port time-out is 1 s again afterwards.
    void IdentifyLargeOn(const testsupport::PtyPair& device) {
        SearchUpToR(device);
        if (HasFatalFailure()) return;
        device.Write("ZUN-48 V3.1\r");
        SetPortTimeout(1000);
        Tick(200);
        ASSERT_EQ(State(), ST_READY);
        Tick();
        ASSERT_EQ(State(), ST_IDLE);
        host.ClearRecords();
    }

    // Writes a data file of these lines (CR LF ends) into the current directory, opens it as
    // File Open does and lets the captured message pass; returns its bytes.
    std::string LoadDataFile(const std::string& name, const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& l : lines) text += l + "\r\n";
        m_cwd.WriteFile(name, text);
        EXPECT_TRUE(doc->OnOpenDocument(m_cwd.Path() + "/" + name));
        Tick();
        EXPECT_EQ(State(), ST_IDLE);
        host.ClearRecords();
        return text;
    }

    std::vector<std::unique_ptr<zunsim::Simulator>> m_sims;
};

}  // namespace controltest
