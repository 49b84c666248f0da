// The view's window: the client area between the bars. It keeps a picture of everything the view
// has drawn: the view's drawing context draws into that picture, and a paint event copies it to
// the screen. So menus, tooltips, message boxes, file dialogs, resizing and minimising never lose
// any of it, and nothing is drawn outside a paint event (which some display servers would never
// show). It also runs the view's timers.
#pragma once

#include <wx/bitmap.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/timer.h>
#include <wx/window.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

#include "Host.h"
#include "TickSchedule.h"
#include "View.h"

class wxMemoryDC;
class CViewWnd;

// A periodic tick on a steady cadence: a one-shot timer re-armed against a deadline on the steady
// clock, so late wake-ups do not add up (a plain periodic timer loses 3 to 4 % of its ticks).
// The schedule's rules are in TickSchedule.h.
class TickTimer : public wxTimer, private wxEventLoopSourceHandler {
  public:
    using Clock = tick::Clock;
    // ready: whether the tick may run now without waiting for the device (none: always); wait:
    // while it may not, what it waits for (none: it is asked again a millisecond later).
    explicit TickTimer(std::function<void()> tick, std::function<bool()> ready = {},
                       std::function<fw::View::TimerWait()> wait = {})
        : m_tick(std::move(tick)), m_ready(std::move(ready)), m_wait(std::move(wait)) {}
    ~TickTimer() override;
    void Begin(std::chrono::milliseconds period);
    void End();
    void Notify() override;

  private:
    void ArmFor(Clock::time_point now);
    // A due tick that is not ready sleeps until its descriptor polls readable or its time is
    // due, whichever comes first, and is then asked again.
    void SleepUntilReady(const fw::View::TimerWait& wait);
    void Watch(int fd);
    void Unwatch();
    void OnReadWaiting() override;
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override;

    std::function<void()> m_tick;
    std::function<bool()> m_ready;
    std::function<fw::View::TimerWait()> m_wait;
    std::unique_ptr<wxEventLoopSource> m_source;  // the descriptor watched while the tick waits
    int m_watchedFd = -1;
    bool m_bWokenByPort = false;  // the tick is being asked because its descriptor polled readable
    std::chrono::milliseconds m_period{10};
    Clock::time_point m_deadline;
    // A due tick that waits for the device, since when (the window goes on meanwhile).
    bool m_bWaiting = false;
    Clock::time_point m_waitStarted;
    bool m_bActive = false;
    // Destruction from inside the tick (the window closing in a message box) must not return
    // into a dead object.
    bool* m_pDestroyed = nullptr;
};

// The drawing context of the client area: a wxMemoryDC on the window's picture. What it changes
// is collected and repainted on the screen when the context is released.
class PictureDrawContext : public fw::DrawContext {
  public:
    explicit PictureDrawContext(CViewWnd& window);
    ~PictureDrawContext() override;
    // The context's defaults again: default GUI font, black text on opaque white.
    void Renew();
    // Lets go of the picture and asks for the changed part to be painted.
    void Release();
    bool IsActive() const { return m_dc != nullptr; }
    fw::Rect GetClientRect() const override;
    void FillSolidRect(const fw::Rect& r, fw::Color c) override;
    void Draw3dRect(const fw::Rect& r, fw::Color topLeft, fw::Color bottomRight) override;
    void TextOut(int x, int y, std::string_view text) override;

  private:
    wxMemoryDC& Dc();
    void Changed(const wxRect& r) { m_changed.Union(r); }

    CViewWnd& m_window;
    std::unique_ptr<wxMemoryDC> m_dc;
    wxRect m_changed;
};

class CViewWnd : public wxWindow {
  public:
    CViewWnd(wxWindow* parent, wxWindowID id);
    ~CViewWnd() override;

    void SetView(fw::View* view) { m_pView = view; }

    void StartTimer(unsigned id, unsigned periodMs);
    void StopTimer(unsigned id);

    // The drawing context of the client area, with its defaults.
    fw::DrawContext& GetClientDC();
    // Releases the drawing context once a tick or a command is done with it, and before
    // anything runs a modal loop: what was drawn so far is then painted.
    void ReleaseClientDC() { m_dc.Release(); }

    // The picture of the client area; at least as large as the largest client area so far, so
    // shrinking the window and enlarging it again loses nothing.
    wxBitmap& GetPicture();

    // Called after each tick of the view (test hooks and the frame's refresh of its bars).
    std::function<void()> m_afterTick;
    // Whether a tick of the view runs (a message box opened now belongs to the tick).
    bool InTick() const { return m_bInTick; }

  private:
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnEraseBackground(wxEraseEvent&) {}

    fw::View* m_pView = nullptr;
    bool m_bInTick = false;
    std::map<unsigned, std::unique_ptr<TickTimer>> m_timers;
    wxBitmap m_picture;
    PictureDrawContext m_dc;
};
