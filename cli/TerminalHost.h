// The terminal host: what a window would give the program's classes, on a terminal. It runs the
// view's timer on a steady cadence, prints message boxes on standard error, asks confirmations on
// the terminal, and keeps a picture of what the view drew so that the status, the line counter
// and the progress bar can be shown as one line.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Dialog.h"
#include "Host.h"
#include "TickSchedule.h"
#include "View.h"

namespace cli {

using Clock = std::chrono::steady_clock;

// What the view's drawing left on its client area: texts by position, and the progress bar.
class TextCanvas : public fw::DrawContext {
  public:
    static constexpr fw::Rect kClientRect{0, 0, 500, 200};

    fw::Rect GetClientRect() const override { return kClientRect; }
    void FillSolidRect(const fw::Rect& r, fw::Color c) override;
    void Draw3dRect(const fw::Rect& r, fw::Color topLeft, fw::Color bottomRight) override;
    void TextOut(int x, int y, std::string_view text) override;

    // The text drawn at (x, y), trailing blanks removed; empty when none shows there.
    std::string TextAt(int x, int y) const;
    // Every text that shows, by position (y first, then x).
    const std::map<std::pair<int, int>, std::string>& Texts() const { return m_texts; }
    // The progress bar as a fraction 0..1 of its track, or a negative value while none shows.
    double BarFraction() const;

    // Whether anything was drawn since the last call.
    bool TakeDirty() { return std::exchange(m_bDirty, false); }

  private:
    std::map<std::pair<int, int>, std::string> m_texts;  // key: (y, x)
    fw::Rect m_track{};  // inside the progress frame; empty while no frame shows
    int m_nBarRight = -1;
    bool m_bDirty = false;
};

struct HostOptions {
    bool quiet = false;       // only errors: message boxes are held back (see HeldMessages)
    bool assumeYes = false;   // confirmations are answered OK without asking
    int tickMsOverride = -1;  // >= 0: run the view's timers with this period instead (testing)
    std::FILE* err = stderr;  // messages, questions and progress
    int inFd = 0;             // where confirmations are answered
    int wakeFd = -1;          // readable: an interrupt, which ends a question unanswered
};

// Shows the picture of the canvas as one status line: on a terminal it is redrawn in place, in a
// file or pipe a line is written whenever its content changes.
class ProgressLine {
  public:
    ProgressLine(std::FILE* out, bool terminal) : m_out(out), m_bTerminal(terminal) {}
    void Update(const TextCanvas& canvas);
    // Ends a line drawn in place, so that other output starts on a line of its own.
    void Break();
    // Erases a line drawn in place: what follows takes its place on the screen.
    void Clear();

    // The line for a picture: device label, status, line counter and a bar of `barWidth` cells.
    static std::string Compose(const TextCanvas& canvas, int barWidth);
    // The same line in at most `columns` characters. The bar narrows from 20 cells, then gives
    // way to its percentage alone; the texts are cut from their end only after that, so the
    // percentage always shows.
    static std::string ComposeToFit(const TextCanvas& canvas, int columns);

  private:
    std::FILE* m_out;
    bool m_bTerminal;
    bool m_bOpen = false;  // a line drawn in place is on screen
    std::string m_strLast;
    std::vector<std::string> m_shownNotes;  // texts outside the status rows, already printed
};

class TerminalHost : public fw::Host {
  public:
    explicit TerminalHost(HostOptions options);

    void SetTimer(fw::View& view, unsigned id, unsigned periodMs) override;
    void KillTimer(fw::View& view, unsigned id) override;
    fw::DrawContext& GetClientDC(fw::View& view) override;
    int MessageBox(std::string_view text, const char* caption, unsigned type) override;
    // The terminal has no dialogs: every dialog counts as cancelled.
    int RunDialog(fw::Dialog& dialog) override;

    // Runs the timers until `done` returns true after a tick, or until no timer runs.
    //
    // Benchmark hook: with NOVIK_TICK_REPORT=<seconds> in the environment, the first time `done`
    // holds (for "identify": the device found and the program idle) the timers go on running in
    // that state for so many seconds before this returns. Standard error gets
    //   "novik-cli: ticking in place for S s" when that begins, and
    //   "novik-cli: N ticks in T s in place: R ticks per second" when it ends.
    void RunUntil(const std::function<bool()>& done);

    // Called with the text of every message box before it is shown (for the caller's records).
    void SetMessageObserver(std::function<void(std::string_view, unsigned)> observer) {
        m_observer = std::move(observer);
    }
    // Whether a confirmation was declined.
    bool Declined() const { return m_bDeclined; }
    // In quiet mode: the message boxes not shown so far. Prints them (a failure's reasons).
    void PrintHeldMessages();
    // Prints a line of the program's own on standard error (after ending the progress line).
    void Say(std::string_view text);
    // Ends the progress line before the program exits.
    void Finish() { m_progress.Break(); }
    // Erases the progress line on a terminal, for a last line that replaces it.
    void ClearProgress() { m_progress.Clear(); }

    const TextCanvas& Canvas() const { return m_canvas; }

  private:
    struct Timer {
        fw::View* view;
        unsigned id;
        Clock::duration period;
        Clock::time_point due;
    };
    // Runs the timer that is due next; false when no timer runs.
    bool TickOnce();
    void TickInPlace(double seconds);
    bool Confirm(std::string_view text);
    void ShowText(std::string_view text);

    HostOptions m_opt;
    TextCanvas m_canvas;
    ProgressLine m_progress;
    std::vector<Timer> m_timers;
    std::vector<std::string> m_held;
    std::function<void(std::string_view, unsigned)> m_observer;
    bool m_bDeclined = false;
    double m_tickReportSeconds = 0;  // NOVIK_TICK_REPORT, until its report is made
};

}  // namespace cli
