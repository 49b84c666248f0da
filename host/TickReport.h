// The benchmark hook of both programs: with NOVIK_TICK_REPORT=<seconds> in the environment a
// program counts the ticks its timer delivers for so many seconds once the device is identified,
// and prints them as one line of figures on standard error, as the benchmarks print theirs:
//   figures ticks=2999 seconds=30.004 ticks_per_s=99.95 ...
#pragma once

#include <chrono>
#include <initializer_list>
#include <string>
#include <utility>

namespace host {

// NOVIK_TICK_REPORT's seconds; 0 when it is not set (no report).
double TickReportSeconds();

// Ticks counted from the first one: the first starts the clock, the others are counted.
class TickCount {
  public:
    using Clock = std::chrono::steady_clock;
    void Count(Clock::time_point now) {
        if (m_nTicks++ == 0) m_start = now;
        m_last = now;
    }
    // The ticks after the first, and the seconds since it.
    long Ticks() const { return m_nTicks > 0 ? m_nTicks - 1 : 0; }
    double Seconds() const { return std::chrono::duration<double>(m_last - m_start).count(); }
    double PerSecond() const {
        const double s = Seconds();
        return s > 0 ? static_cast<double>(Ticks()) / s : 0.0;
    }

  private:
    long m_nTicks = 0;
    Clock::time_point m_start, m_last;
};

// "figures ticks=2999 seconds=30.004 ticks_per_s=99.95": the names and values as given.
std::string FiguresLine(std::initializer_list<std::pair<const char*, double>> figures);

}  // namespace host
