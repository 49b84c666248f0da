// The time a line transfer still needs, from the rate measured since its first line and the
// number of lines it expects. Pure functions of the readings, so the rules can be checked
// without a clock or a window.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace timeleft {

using Clock = std::chrono::steady_clock;

// Only a transfer expected to take longer than this shows its time left.
inline constexpr auto kWorthShowing = std::chrono::seconds(10);
// The rate is trusted after this long and this many lines.
inline constexpr auto kSettle = std::chrono::seconds(2);
inline constexpr int kSettleLines = 5;

class Estimate {
  public:
    // Called once per tick while a transfer runs; `lines` is its line count so far.
    void Observe(Clock::time_point now, int lines) {
        if (!m_started || lines < m_firstLines) {  // a new transfer (or its count started over)
            m_started = true;
            m_since = now;
            m_firstLines = lines;
            m_bLineSeen = false;
        }
        if (!m_bLineSeen && lines > m_firstLines) {
            // The clock starts with the first line: a request's answer comes after a pause.
            m_bLineSeen = true;
            m_since = now;
            m_firstLines = lines;
        }
        m_now = now;
        m_lines = lines;
    }
    // The transfer is over; the next Observe starts a new one.
    void Reset() { m_started = false; }

    // Lines a second since the first line; 0 while no line has come.
    double LinesPerSecond() const {
        const double elapsed = std::chrono::duration<double>(m_now - m_since).count();
        if (!m_started || !m_bLineSeen || elapsed <= 0) return 0;
        return (m_lines - m_firstLines) / elapsed;
    }

    // Whole seconds left, or nothing while the rate is unknown or the whole transfer is expected
    // to take no more than kWorthShowing.
    std::optional<long> SecondsLeft(int expected) const {
        if (!m_started || !m_bLineSeen) return std::nullopt;
        const double elapsed = std::chrono::duration<double>(m_now - m_since).count();
        const int done = m_lines - m_firstLines;
        if (m_now - m_since < kSettle || done < kSettleLines) return std::nullopt;
        const double perLine = elapsed / done;
        const double whole = perLine * expected;
        if (whole <= std::chrono::duration<double>(kWorthShowing).count()) return std::nullopt;
        const int left = expected > m_lines ? expected - m_lines : 0;
        return static_cast<long>(perLine * left + 0.5);
    }

  private:
    bool m_started = false;
    bool m_bLineSeen = false;
    Clock::time_point m_since, m_now;
    int m_firstLines = 0;
    int m_lines = 0;
};

// The figure the status bar shows of the estimates: it changes at most once a second, and it
// goes up only when the rate has dropped by more than a tenth since the figure shown was made
// (a figure that jitters up and down by a second or two would only distract).
class Shown {
  public:
    static constexpr auto kAtMostEvery = std::chrono::seconds(1);
    static constexpr double kRateDrop = 0.9;

    // now: the time of the reading; estimate: the seconds left, or nothing while there is no
    // estimate; rate: the lines a second it was made from. Returns the figure to show.
    std::optional<long> Update(Clock::time_point now, std::optional<long> estimate, double rate) {
        if (!estimate) {
            m_shown.reset();
            return m_shown;
        }
        const bool first = !m_shown;
        if (!first && now - m_at < kAtMostEvery) return m_shown;
        if (first || *estimate < *m_shown || (*estimate > *m_shown && rate < m_rate * kRateDrop)) {
            m_shown = estimate;
            m_rate = rate;
            m_at = now;
        }
        return m_shown;
    }
    // The transfer is over.
    void Reset() { m_shown.reset(); }

  private:
    std::optional<long> m_shown;
    Clock::time_point m_at;  // when the figure shown last changed
    double m_rate = 0;       // the rate it was made from
};

// "Time left: 2:07" (minutes and seconds), or with hours "Time left: 1:02:07".
inline std::string Text(long seconds) {
    const long h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    auto two = [](long v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    std::string out = "Time left: ";
    if (h > 0)
        out += std::to_string(h) + ":" + two(m);
    else
        out += std::to_string(m);
    return out + ":" + two(s);
}

}  // namespace timeleft
