// The view's window: the client area between the bars. It draws nothing of its own (a repaint
// only clears to the background), runs the view's timers and hands out the client area's drawing
// context.
#pragma once

#include <wx/timer.h>
#include <wx/window.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "Host.h"
#include "TickSchedule.h"

class wxClientDC;

// A periodic tick on a steady cadence: a one-shot timer re-armed against a deadline on the steady
// clock, so late wake-ups do not add up (a plain periodic timer loses 3 to 4 % of its ticks).
// The schedule's rules are in TickSchedule.h.
class TickTimer : public wxTimer {
  public:
    using Clock = tick::Clock;
    explicit TickTimer(std::function<void()> tick) : m_tick(std::move(tick)) {}
    ~TickTimer() override;
    void Begin(std::chrono::milliseconds period);
    void End();
    void Notify() override;

  private:
    void ArmFor(Clock::time_point now);

    std::function<void()> m_tick;
    std::chrono::milliseconds m_period{10};
    Clock::time_point m_deadline;
    bool m_bActive = false;
    // Destruction from inside the tick (the window closing in a message box) must not return
    // into a dead object.
    bool* m_pDestroyed = nullptr;
};

// The drawing context of the client area over a wxClientDC that is made afresh for each use.
class ClientDrawContext : public fw::DrawContext {
  public:
    explicit ClientDrawContext(wxWindow& window);
    ~ClientDrawContext() override;
    // A new wxClientDC with the defaults: default GUI font, black text on opaque white.
    void Renew();
    void Release();
    fw::Rect GetClientRect() const override;
    void FillSolidRect(const fw::Rect& r, fw::Color c) override;
    void Draw3dRect(const fw::Rect& r, fw::Color topLeft, fw::Color bottomRight) override;
    void TextOut(int x, int y, std::string_view text) override;

  private:
    wxWindow& m_window;
    std::unique_ptr<wxClientDC> m_dc;
};

class CViewWnd : public wxWindow {
  public:
    CViewWnd(wxWindow* parent, wxWindowID id);
    ~CViewWnd() override;

    void SetView(fw::View* view) { m_pView = view; }

    void StartTimer(unsigned id, unsigned periodMs);
    void StopTimer(unsigned id);

    // A fresh drawing context for the client area; the previous one is released.
    fw::DrawContext& GetClientDC();
    // Releases the drawing context once a tick or a command is done with it.
    void ReleaseClientDC() { m_dc.Release(); }

    // Called after each tick of the view (test hooks and the frame's refresh of its bars).
    std::function<void()> m_afterTick;

  private:
    void OnPaint(wxPaintEvent& event);
    void OnEraseBackground(wxEraseEvent&) {}

    fw::View* m_pView = nullptr;
    std::map<unsigned, std::unique_ptr<TickTimer>> m_timers;
    ClientDrawContext m_dc;
};
