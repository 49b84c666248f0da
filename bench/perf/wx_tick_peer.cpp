// wx_tick_peer: the smallest window program with the window program's tick: a frame with a menu
// bar and a status bar, and a one-shot wxTimer re-armed against a steady deadline by the hosts'
// tick schedule (TickSchedule.h), whose tick does nothing. What it costs sitting idle is the
// toolkit's floor for a 10 ms tick.
//
//   bench_wx_tick_peer [seconds]     (default 60; needs a display, e.g. under Xvfb)
//
// After two seconds of settling it counts ticks for that many seconds, then prints a "figures"
// line (ticks per second and the seconds counted) and quits. Its CPU time and memory over those
// seconds are measured from outside, by bench/run, as the window program's are.
#include <wx/wx.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "TickSchedule.h"

namespace {

using Clock = tick::Clock;

class Tick : public wxTimer {
  public:
    explicit Tick(double seconds) : m_seconds(seconds) {}
    void Begin() {
        m_deadline = Clock::now() + kPeriod;
        Arm();
    }
    void Notify() override {
        const auto started = Clock::now();
        if (!tick::IsDue(started, m_deadline)) {  // early: wait for the rest
            Arm();
            return;
        }
        Count(started);
        const auto ended = Clock::now();
        m_deadline = tick::NextDeadline(m_deadline, started, ended, kPeriod);
        Arm();
    }

  private:
    static constexpr auto kPeriod = std::chrono::milliseconds(10);
    void Arm() {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now())
                .count();
        StartOnce(static_cast<int>(std::max<long long>(left, 1)));
    }
    void Count(Clock::time_point now) {
        ++m_ticks;
        if (m_ticks == 200) {  // settled: the window starts
            m_start = now;
            m_counted = 0;
            return;
        }
        if (m_ticks < 200) return;
        ++m_counted;
        const double elapsed = std::chrono::duration<double>(now - m_start).count();
        if (elapsed < m_seconds) return;
        std::printf("figures ticks_per_s=%.2f seconds=%.3f\n",
                    static_cast<double>(m_counted) / elapsed, elapsed);
        std::fflush(stdout);
        m_seconds = 1e30;
        wxTheApp->ExitMainLoop();
    }

    double m_seconds;
    Clock::time_point m_deadline, m_start;
    long m_ticks = 0, m_counted = 0;
};

class PeerApp : public wxApp {
  public:
    bool OnInit() override {
        const double seconds = argc > 1 ? std::atof(argv[1].c_str()) : 60.0;
        auto* frame = new wxFrame(nullptr, wxID_ANY, "peer", wxDefaultPosition, wxSize(500, 200));
        auto* file = new wxMenu;
        file->Append(wxID_NEW, "&New");
        file->Append(wxID_EXIT, "E&xit");
        auto* bar = new wxMenuBar;
        bar->Append(file, "&File");
        frame->SetMenuBar(bar);
        frame->CreateStatusBar();
        frame->Show();
        m_tick = new Tick(seconds);
        m_tick->Begin();
        return true;
    }
    int OnExit() override {
        delete m_tick;
        return wxApp::OnExit();
    }

  private:
    Tick* m_tick = nullptr;
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(PeerApp);

int main(int argc, char** argv) {
    return wxEntry(argc, argv);
}
