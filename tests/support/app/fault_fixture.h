// What the fault tests share: the procedures' fixture with the simulator, and what a Save must
// write of the bytes a device sent (the receiver's rules are in ReceiverModel.h).
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "control_fixture.h"

namespace faulttest {

using namespace std::chrono_literals;
using controltest::ControlFixture;
using controltest::kCaptured;
using controltest::kSimWait;
using controltest::kTimeout;
using testsupport::ReceiveAll;
using testsupport::ReceiverOutcome;

// Whether data hold the end marker line where loading a saved file finds it: "END" and eight
// underscores closed by a CR, that CR at index 13 or later (and within what loading takes).
inline bool HoldsEndMarker(const std::string& data) {
    const std::string marker = "END________\r";
    for (auto at = data.find(marker); at != std::string::npos; at = data.find(marker, at + 1)) {
        const std::size_t cr = at + marker.size() - 1;
        if (cr >= 13 && cr < CNOVIKDoc::kBufferSize - 3) return true;
    }
    return false;
}

// The file form of buffer bytes: an LF after every CR.
inline std::string WithLf(const std::string& stored) {
    std::string out;
    for (char c : stored) {
        out += c;
        if (c == '\r') out += '\n';
    }
    return out;
}

class FaultFixture : public ControlFixture {
  public:
    // Runs the search from its first tick to the idle state, tick by tick as the search counts
    // them: the probe the device does not answer waits 200 ms, the one it answers up to 2 s, so
    // that a slow machine still finds the device in the first cycle.
    void Identify(int expectedModel) {
        const bool small = expectedModel == MODEL_SMALL;
        Tick(100);  // the port opens
        SetPortTimeout(small ? 2000 : 200);
        Tick(100);  // "FX" and its answer
        if (!small) {
            SetPortTimeout(2000);
            Tick(200);  // "R" and its answer
        }
        ASSERT_EQ(State(), ST_READY);
        Tick();
        ASSERT_EQ(State(), ST_IDLE);
        SetPortTimeout(1000);
        ASSERT_EQ(view->GetModel(), expectedModel);
        host.ClearRecords();
    }

    // Ticks until pred holds after a tick (at most maxTicks), never ahead of a device that is
    // still sending: while it is, each tick first waits until the program has something to read,
    // as it would have after 10 ms of a device sending at its line rate. Returns the ticks run,
    // or -1.
    template <class Pred>
    int TickBehind(zunsim::Simulator& sim, Pred pred, int maxTicks) {
        auto done = [](const zunsim::Record& r) { return !r.sending; };
        for (int i = 1; i <= maxTicks; ++i) {
            const auto end = std::chrono::steady_clock::now() + kSimWait;
            while (doc->m_bLinkOpen && doc->m_hPort >= 0 &&
                   V24GetCount(doc->m_hPort, V24_RX) <= 0 && !sim.waitUntil(done, 1ms)) {
                if (std::chrono::steady_clock::now() > end) {
                    ADD_FAILURE() << "the device sends, but nothing arrives";
                    return -1;
                }
            }
            Tick();
            if (pred()) return i;
        }
        return -1;
    }

    // Saves the document as the user would and returns the file's bytes.
    std::string SaveAndRead() {
        const std::string path = m_cwd.Path() + "/saved.txt";
        EXPECT_TRUE(doc->OnSaveDocument(path));
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Ticks a request until the procedure is idle or searching again (at most maxTicks); once
    // the device has written all it will send (more than `transfers` transfers), the silence
    // after it costs only a short port time-out. Returns the ticks run, or -1.
    int RunReception(zunsim::Simulator& sim, int transfers, int maxTicks) {
        bool shortened = false;
        return TickUntil(
            [&] {
                if (!shortened && doc->m_hPort >= 0 && sim.waitForTransfers(transfers + 1, 0ms)) {
                    V24SetTimeout(doc->m_hPort, 50);
                    shortened = true;
                }
                return State() == ST_IDLE || State() == ST_SEARCH;
            },
            maxTicks);
    }

    // A data file of `lines` lines, the last the end marker, opened and acknowledged; returns
    // the lines the buffer then holds (with the empty line after the marker).
    std::vector<std::string> OpenDataFile(int lines) {
        std::vector<std::string> held;
        std::string text;
        for (int i = 1; i < lines; ++i) held.push_back("=A" + std::to_string(i) + " 415.3 0.0");
        held.push_back("END________");
        for (const auto& l : held) text += l + "\r\n";
        held.push_back("");
        m_cwd.WriteFile("SET.txt", text);
        EXPECT_TRUE(doc->OnOpenDocument(m_cwd.Path() + "/SET.txt"));
        Tick();
        EXPECT_EQ(State(), ST_IDLE);
        host.ClearRecords();
        return held;
    }
};

}  // namespace faulttest
