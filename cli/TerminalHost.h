// The terminal host: what a window would give the program's classes, on a terminal. It runs the
// view's timer on a steady cadence, prints message boxes on standard error, asks confirmations on
// the terminal, and shows what the view's client area shows (its status, line counter and
// progress bar, read through the view's getters) as one line.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Dialog.h"
#include "Host.h"
#include "NOVIKView.h"
#include "SleepGuard.h"
#include "TickSchedule.h"
#include "View.h"

namespace cli {

using Clock = std::chrono::steady_clock;

// The view's drawing context on a terminal, which has no pixels: it only notes that the view
// drew, so that the status line is shown afresh from the view's getters.
class DrawingNotice : public fw::DrawContext {
  public:
    fw::Rect GetClientRect() const override { return {}; }
    void FillSolidRect(const fw::Rect&, fw::Color) override { m_bDrawn = true; }
    void Draw3dRect(const fw::Rect&, fw::Color, fw::Color) override { m_bDrawn = true; }
    void TextOut(int, int, std::string_view) override { m_bDrawn = true; }

    // Whether anything was drawn since the last call.
    bool TakeDrawn() { return std::exchange(m_bDrawn, false); }

  private:
    bool m_bDrawn = false;
};

// What the view's client area shows (CNOVIKView::GetShown).
using Shown = CNOVIKView::Shown;

struct HostOptions {
    bool quiet = false;       // only errors: message boxes are held back (see HeldMessages)
    bool assumeYes = false;   // confirmations are answered OK without asking
    int tickMsOverride = -1;  // >= 0: run the view's timers with this period instead (testing)
    std::FILE* err = stderr;  // messages, questions and progress
    int inFd = 0;             // where confirmations are answered
    int wakeFd = -1;          // readable: an interrupt, which ends a question unanswered
};

// Shows what the view's client area shows as one status line: on a terminal it is redrawn in
// place, in a file or pipe a line is written whenever its content changes.
class ProgressLine {
  public:
    ProgressLine(std::FILE* out, bool terminal) : m_out(out), m_bTerminal(terminal) {}
    void Update(const Shown& shown);
    // Ends a line drawn in place, so that other output starts on a line of its own.
    void Break();
    // Erases a line drawn in place: what follows takes its place on the screen.
    void Clear();

    // The line for what shows: device label, status, line counter and a bar of `barWidth` cells.
    static std::string Compose(const Shown& shown, int barWidth);
    // The same line in at most `columns` characters. The bar narrows from 20 cells, then gives
    // way to its percentage alone; the texts are cut from their end only after that, so the
    // percentage always shows.
    static std::string ComposeToFit(const Shown& shown, int columns);

  private:
    std::FILE* m_out;
    bool m_bTerminal;
    bool m_bOpen = false;  // a line drawn in place is on screen
    std::string m_strLast;
    std::vector<std::string> m_shownNotes;  // the caution lines already printed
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

    // The view whose client area the status line shows; none: no status line.
    void ShowView(const CNOVIKView* view) { m_pView = view; }
    // Kept holding while the shown view's procedure must not be interrupted (looked at after
    // every tick); none: the machine may sleep whatever runs.
    void SetSleepGuard(guard::SleepGuard* guard) { m_pSleepGuard = guard; }

    // Runs the timers until `done` returns true after a tick, or until no timer runs.
    //
    // Benchmark hook (host/TickReport.h): with NOVIK_TICK_REPORT=<seconds> in the environment,
    // the first time `done` holds (for "identify": the device found and the program idle) the
    // timers go on running in that state for so many seconds before this returns, and standard
    // error gets the line "figures ticks=N seconds=T ticks_per_s=R" of the ticks in place.
    void RunUntil(const std::function<bool()>& done);

    // In quiet mode: the message boxes not shown so far. Prints them (a failure's reasons).
    void PrintHeldMessages();
    // Prints a line of the program's own on standard error (after ending the progress line).
    void Say(std::string_view text);
    // Ends the progress line before the program exits.
    void Finish() { m_progress.Break(); }
    // Erases the progress line on a terminal, for a last line that replaces it.
    void ClearProgress() { m_progress.Clear(); }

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
    DrawingNotice m_dc;
    const CNOVIKView* m_pView = nullptr;
    guard::SleepGuard* m_pSleepGuard = nullptr;
    ProgressLine m_progress;
    std::vector<Timer> m_timers;
    std::vector<std::string> m_held;
    double m_tickReportSeconds = 0;  // NOVIK_TICK_REPORT, until its report is made
};

}  // namespace cli
