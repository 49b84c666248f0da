#include "TerminalHost.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "Assembly.h"
#include "TickReport.h"

namespace cli {

namespace {

std::string TrimRight(std::string_view s) {
    const auto end = s.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

std::string Trim(std::string_view s) {
    const auto begin = s.find_first_not_of(' ');
    return begin == std::string_view::npos ? std::string() : TrimRight(s.substr(begin));
}

int TerminalWidth(std::FILE* out) {
    winsize ws{};
    if (ioctl(fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

void SleepUntil(Clock::time_point t) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    // steady_clock is CLOCK_MONOTONIC; an absolute deadline keeps the cadence free of drift.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

}  // namespace

// ---- ProgressLine ----

namespace {

// Device label, status and line counter as they show, the status cut to at most `statusMax`
// characters (dropped when nothing of it is left).
std::string ComposeTexts(const Shown& shown, std::size_t statusMax = std::string::npos) {
    std::string status = TrimRight(shown.status);
    if (status.size() > statusMax)
        status = TrimRight(std::string_view(status).substr(0, statusMax));
    std::string line;
    for (const std::string& part : {Trim(shown.label), status, TrimRight(shown.counter)}) {
        if (part.empty()) continue;
        if (!line.empty()) line += "  ";
        line += part;
    }
    return line;
}

std::string Percentage(double fraction) {
    return std::to_string(static_cast<int>(std::floor(fraction * 100.0))) + "%";
}

// "[####------] 40%": `cells` cells, of which the fraction is filled.
std::string Bar(double fraction, int cells) {
    const int filled = static_cast<int>(std::floor(fraction * cells));
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(cells - filled), '-') + "] " + Percentage(fraction);
}

std::string Joined(const std::string& texts, const std::string& bar) {
    if (texts.empty()) return bar;
    return texts + "  " + bar;
}

}  // namespace

std::string ProgressLine::Compose(const Shown& shown, int barWidth) {
    const std::string texts = ComposeTexts(shown);
    const double f = shown.progress;
    if (f < 0.0 || barWidth <= 0) return texts;
    return Joined(texts, Bar(f, barWidth));
}

std::string ProgressLine::ComposeToFit(const Shown& shown, int columns) {
    constexpr int kFullBar = 20, kNarrowestBar = 5;
    const auto width = static_cast<std::size_t>(std::max(columns, 0));
    const double f = shown.progress;
    const std::string percent = f < 0.0 ? std::string() : Percentage(f);
    // The room left for the texts beside what must show of the bar.
    const std::size_t needed = percent.empty() ? 0 : percent.size() + 2;
    std::string texts = ComposeTexts(shown);
    if (texts.size() + needed > width) {
        // The status gives way first: the device and the line counter say more in little room.
        const std::size_t status = TrimRight(shown.status).size();
        const std::size_t over = texts.size() + needed - width;
        texts = ComposeTexts(shown, status > over ? status - over : 0);
        if (texts.size() + needed > width)
            texts = TrimRight(texts.substr(0, width - std::min(width, needed)));
    }
    if (percent.empty()) return texts;
    if (width < percent.size()) return percent.substr(0, width);

    // What the bar may take beside the texts: its cells, the brackets, a blank and the percentage.
    const int room = static_cast<int>(width) - static_cast<int>(texts.size()) -
                     (texts.empty() ? 0 : 2) - 3 - static_cast<int>(percent.size());
    const int cells = std::min(kFullBar, room);
    if (cells >= kNarrowestBar) return Joined(texts, Bar(f, cells));
    return Joined(texts, percent);
}

void ProgressLine::Update(const Shown& shown) {
    // The caution lines of the firmware update are printed once, each on a line of its own,
    // when they appear.
    std::vector<std::string> notes;
    for (const std::string& text : shown.caution) {
        const std::string t = TrimRight(text);
        if (t.empty()) continue;
        notes.push_back(t);
        if (std::find(m_shownNotes.begin(), m_shownNotes.end(), t) == m_shownNotes.end()) {
            Break();
            std::fprintf(m_out, "%s\n", t.c_str());
        }
    }
    m_shownNotes = std::move(notes);

    // On a terminal one line, redrawn in place; it keeps clear of the last column so that it
    // never wraps.
    const std::string line =
        m_bTerminal ? ComposeToFit(shown, TerminalWidth(m_out) - 1) : Compose(shown, 20);
    if (line == m_strLast) return;
    m_strLast = line;
    if (m_bTerminal) {
        std::fprintf(m_out, "\r%s\x1b[K", line.c_str());
        m_bOpen = true;
    } else if (!line.empty()) {
        std::fprintf(m_out, "%s\n", line.c_str());
    }
    std::fflush(m_out);
}

void ProgressLine::Clear() {
    if (m_bOpen) {
        std::fputs("\r\x1b[K", m_out);
        std::fflush(m_out);
        m_bOpen = false;
        m_strLast.clear();
    }
}

void ProgressLine::Break() {
    if (m_bOpen) {
        std::fputc('\n', m_out);
        m_bOpen = false;
        // The line in place is gone from view; draw it afresh next time.
        m_strLast.clear();
    }
}

// ---- TerminalHost ----

TerminalHost::TerminalHost(HostOptions options)
    : m_opt(options), m_progress(options.err, isatty(fileno(options.err)) == 1) {
    m_tickReportSeconds = host::TickReportSeconds();
}

void TerminalHost::SetTimer(fw::View& view, unsigned id, unsigned periodMs) {
    const auto period = std::chrono::milliseconds(
        m_opt.tickMsOverride >= 0 ? static_cast<unsigned>(m_opt.tickMsOverride) : periodMs);
    KillTimer(view, id);
    m_timers.push_back({&view, id, period, Clock::now() + period});
}

void TerminalHost::KillTimer(fw::View& view, unsigned id) {
    std::erase_if(m_timers, [&](const Timer& t) { return t.view == &view && t.id == id; });
}

fw::DrawContext& TerminalHost::GetClientDC(fw::View&) {
    return m_dc;
}

int TerminalHost::RunDialog(fw::Dialog&) {
    return fw::IDCANCEL;
}

bool TerminalHost::TickOnce() {
    if (m_timers.empty()) return false;
    auto next = std::min_element(m_timers.begin(), m_timers.end(),
                                 [](const Timer& a, const Timer& b) { return a.due < b.due; });
    SleepUntil(next->due);
    const auto start = Clock::now();
    fw::View* view = next->view;
    const unsigned id = next->id;
    const auto due = next->due;
    view->OnTimer(id);
    const auto end = Clock::now();
    // The tick may have stopped or restarted its own timer: look it up again.
    for (Timer& t : m_timers)
        if (t.view == view && t.id == id && t.due == due)
            t.due = tick::NextDeadline(due, start, end, t.period);
    if (m_dc.TakeDrawn() && !m_opt.quiet && m_pView) m_progress.Update(m_pView->GetShown());
    if (m_pSleepGuard && m_pView) host::AfterTick(*m_pSleepGuard, *m_pView->GetDocument());
    return true;
}

void TerminalHost::RunUntil(const std::function<bool()>& done) {
    while (TickOnce()) {
        if (done()) {
            if (m_tickReportSeconds > 0) TickInPlace(std::exchange(m_tickReportSeconds, 0.0));
            return;
        }
    }
}

// The benchmark hook (see RunUntil): counts the ticks after the first one in place.
void TerminalHost::TickInPlace(double seconds) {
    m_progress.Break();
    host::TickCount count;
    while (TickOnce()) {
        count.Count(Clock::now());
        if (count.Seconds() >= seconds) break;
    }
    const std::string line = host::FiguresLine({{"ticks", static_cast<double>(count.Ticks())},
                                                {"seconds", count.Seconds()},
                                                {"ticks_per_s", count.PerSecond()}});
    std::fprintf(m_opt.err, "%s\n", line.c_str());
    std::fflush(m_opt.err);
}

int TerminalHost::MessageBox(std::string_view text, const char*, unsigned type) {
    if ((type & 0x0F) == fw::MB_OKCANCEL) return Confirm(text) ? fw::IDOK : fw::IDCANCEL;
    ShowText(text);
    return fw::IDOK;
}

void TerminalHost::ShowText(std::string_view text) {
    if (m_opt.quiet) {
        m_held.emplace_back(text);
        return;
    }
    m_progress.Break();
    std::fprintf(m_opt.err, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(m_opt.err);
}

void TerminalHost::Say(std::string_view text) {
    m_progress.Break();
    std::fprintf(m_opt.err, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(m_opt.err);
}

void TerminalHost::PrintHeldMessages() {
    for (const auto& text : m_held) Say(text);
    m_held.clear();
}

bool TerminalHost::Confirm(std::string_view text) {
    if (m_opt.assumeYes) {
        ShowText(text);
        if (!m_opt.quiet) Say("(OK: --yes)");
        return true;
    }
    if (isatty(m_opt.inFd) != 1) {
        // Nobody to ask: a question that cannot be answered is declined.
        ShowText(text);
        return false;
    }
    Say(text);
    std::fputs("OK? [y/N] ", m_opt.err);
    std::fflush(m_opt.err);
    std::string answer;
    for (;;) {
        // An interrupt ends the question unanswered; the caller learns of it from the signal.
        pollfd fds[2] = {{m_opt.inFd, POLLIN, 0}, {m_opt.wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, m_opt.wakeFd >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (fds[1].revents & POLLIN) != 0) {
            // What follows starts on a line of its own, not behind the question.
            std::fputc('\n', m_opt.err);
            std::fflush(m_opt.err);
            return false;
        }
        char c = 0;
        const ssize_t n = read(m_opt.inFd, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n != 1 || c == '\n') break;
        answer += c;
    }
    const std::string a = Trim(answer);
    return a == "y" || a == "Y" || a == "yes" || a == "Yes" || a == "YES";
}

}  // namespace cli
