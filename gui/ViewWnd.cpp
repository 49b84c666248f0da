#include "ViewWnd.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>

#include <algorithm>

#include "Trace.h"
#include "View.h"

// ---- TickTimer ----

TickTimer::~TickTimer() {
    if (m_pDestroyed) *m_pDestroyed = true;
    Unwatch();
}

void TickTimer::Begin(std::chrono::milliseconds period) {
    m_period = period;
    m_bActive = true;
    const auto now = Clock::now();
    m_deadline = now + m_period;
    ArmFor(now);
}

void TickTimer::End() {
    m_bActive = false;
    m_bWaiting = false;
    Unwatch();
    Stop();
}

void TickTimer::Watch(int fd) {
    if (fd == m_watchedFd && m_source) return;
    Unwatch();
    if (fd < 0) return;
    m_source.reset(
        wxEventLoopBase::AddSourceForFD(fd, this, wxEVENT_SOURCE_INPUT | wxEVENT_SOURCE_EXCEPTION));
    if (m_source) m_watchedFd = fd;
}

void TickTimer::Unwatch() {
    m_source.reset();
    m_watchedFd = -1;
}

void TickTimer::OnReadWaiting() {
    // Called from the event loop's watch of the descriptor. The watch ends here (the loop lets a
    // watch be removed inside its own call): asked again, the tick either runs or watches anew.
    Unwatch();
    if (!m_bActive || !m_bWaiting) return;
    Stop();
    m_bWokenByPort = true;
    Notify();
    m_bWokenByPort = false;
}

void TickTimer::OnExceptionWaiting() {
    OnReadWaiting();
}

void TickTimer::SleepUntilReady(const fw::View::TimerWait& wait) {
    // Without a descriptor to watch, the tick is asked again a millisecond later. With one, the
    // timer only covers the silence that makes the read due (and, with none due, looks again
    // now and then in case the watch cannot tell).
    constexpr int kLookAgainMs = 250;
    // A descriptor that woke the tick for nothing (a line still incomplete, or one that polls
    // readable for good, as some hung-up devices do) is watched again only a millisecond later:
    // never more often than the millisecond poll it replaces.
    Watch(m_bWokenByPort ? -1 : wait.fd);
    int ms = 1;
    if (m_source) ms = wait.dueInMs >= 0 ? std::clamp(wait.dueInMs, 1, kLookAgainMs) : kLookAgainMs;
    StartOnce(ms);
}

void TickTimer::ArmFor(Clock::time_point now) {
    using namespace std::chrono;
    // Armed for the whole milliseconds left (see tick::IsDue); over many ticks the deadline, not
    // the wake-up, sets the cadence.
    const auto left = duration_cast<milliseconds>(m_deadline - now).count();
    StartOnce(static_cast<int>(std::max<long long>(left, 1)));
}

void TickTimer::Notify() {
    if (!m_bActive) return;
    const auto started = Clock::now();
    if (!tick::IsDue(started, m_deadline)) {  // woke too early: wait for the rest
        ArmFor(started);
        return;
    }
    if (m_ready && !m_ready()) {
        // The tick would wait for the device (a line, or the port's silence): the window keeps
        // answering, and the tick sleeps until the device may have changed that. Its cadence
        // afterwards is that of a tick that waited inside: it began when the wait began.
        if (!m_bWaiting) {
            m_waitStarted = started;
            trace::Line("tick-waits");
        }
        m_bWaiting = true;
        SleepUntilReady(m_wait ? m_wait() : fw::View::TimerWait{});
        return;
    }
    const auto began = m_bWaiting ? m_waitStarted : started;
    m_bWaiting = false;
    Unwatch();
    bool destroyed = false;
    m_pDestroyed = &destroyed;
    m_tick();
    if (destroyed) return;
    m_pDestroyed = nullptr;
    if (!m_bActive || IsRunning()) return;  // stopped or restarted by the tick itself
    const auto ended = Clock::now();
    m_deadline = tick::NextDeadline(m_deadline, began, ended, m_period);
    ArmFor(ended);
}

// ---- PictureDrawContext ----

namespace {
wxColour ToWx(fw::Color c) {
    return wxColour(c.r, c.g, c.b);
}

// Texts come as UTF-8 (file names) or plain ASCII; anything else is shown byte for byte.
wxString ToWxText(std::string_view text) {
    wxString s = wxString::FromUTF8(text.data(), text.size());
    if (s.empty() && !text.empty()) s = wxString(text.data(), wxConvISO8859_1, text.size());
    return s;
}
}  // namespace

PictureDrawContext::PictureDrawContext(CViewWnd& window) : m_window(window) {}
PictureDrawContext::~PictureDrawContext() = default;

void PictureDrawContext::Renew() {
    if (!m_dc) m_dc = std::make_unique<wxMemoryDC>(m_window.GetPicture());
    m_dc->SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    m_dc->SetTextForeground(*wxBLACK);
    m_dc->SetTextBackground(*wxWHITE);
    m_dc->SetBackgroundMode(wxBRUSHSTYLE_SOLID);
}

wxMemoryDC& PictureDrawContext::Dc() {
    if (!m_dc) Renew();
    return *m_dc;
}

void PictureDrawContext::Release() {
    if (!m_dc) return;
    m_dc.reset();  // the picture now holds what was drawn
    if (m_changed.IsEmpty()) return;
    m_window.RefreshRect(m_changed, false);
    m_changed = wxRect();
}

fw::Rect PictureDrawContext::GetClientRect() const {
    // The whole picture, which is at least the client area: after the window was made smaller,
    // clearing the client area also clears what enlarging it again would show.
    const wxSize sz = m_window.GetPicture().GetSize();
    return fw::Rect{0, 0, sz.x, sz.y};
}

void PictureDrawContext::FillSolidRect(const fw::Rect& r, fw::Color c) {
    wxMemoryDC& dc = Dc();
    // With a transparent pen DrawRectangle covers exactly the rectangle: the right column and
    // the bottom row stay out.
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(ToWx(c)));
    dc.DrawRectangle(r.left, r.top, r.right - r.left, r.bottom - r.top);
    Changed(wxRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
}

void PictureDrawContext::Draw3dRect(const fw::Rect& r, fw::Color topLeft, fw::Color bottomRight) {
    // Drawn as one-pixel fills rather than lines (a toolkit line includes its end point): the
    // top row and the left column stop one short of the far corner, the right column and the
    // bottom row take the corners.
    const int cx = r.right - r.left, cy = r.bottom - r.top;
    FillSolidRect({r.left, r.top, r.left + cx - 1, r.top + 1}, topLeft);
    FillSolidRect({r.left, r.top, r.left + 1, r.top + cy - 1}, topLeft);
    FillSolidRect({r.right - 1, r.top, r.right, r.bottom}, bottomRight);
    FillSolidRect({r.left, r.bottom - 1, r.right, r.bottom}, bottomRight);
}

void PictureDrawContext::TextOut(int x, int y, std::string_view text) {
    wxMemoryDC& dc = Dc();
    const wxString s = ToWxText(text);
    dc.DrawText(s, x, y);
    // A glyph's antialiased edge may stray a pixel beyond its cell.
    Changed(wxRect(wxPoint(x, y), dc.GetTextExtent(s)).Inflate(2));
}

// ---- CViewWnd ----

CViewWnd::CViewWnd(wxWindow* parent, wxWindowID id)
    : wxWindow(parent, id, wxDefaultPosition, wxDefaultSize), m_dc(*this) {
    // White, as the view clears its area, whatever the theme's window colour: the first picture
    // the window shows is the view's, not the theme's.
    SetBackgroundColour(*wxWHITE);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CViewWnd::OnPaint, this);
    Bind(wxEVT_SIZE, &CViewWnd::OnSize, this);
    Bind(wxEVT_ERASE_BACKGROUND, &CViewWnd::OnEraseBackground, this);
}

CViewWnd::~CViewWnd() {
    for (auto& [id, timer] : m_timers) timer->End();
    m_dc.Release();
}

wxBitmap& CViewWnd::GetPicture() {
    const wxSize client = GetClientSize();
    const wxSize have = m_picture.IsOk() ? m_picture.GetSize() : wxSize(0, 0);
    if (client.x <= have.x && client.y <= have.y && m_picture.IsOk()) return m_picture;
    // The drawing context holds the old picture: let go of it first.
    m_dc.Release();
    // A larger picture keeps what the old one held; the new part has the window's background
    // (white), as the client area had before anything was drawn.
    wxBitmap larger(std::max({client.x, have.x, 1}), std::max({client.y, have.y, 1}), 24);
    {
        wxMemoryDC dc(larger);
        dc.SetBackground(wxBrush(GetBackgroundColour()));
        dc.Clear();
        if (m_picture.IsOk()) dc.DrawBitmap(m_picture, 0, 0);
    }
    m_picture = larger;
    return m_picture;
}

void CViewWnd::OnPaint(wxPaintEvent&) {
    // A paint inside a modal loop that a tick opened shows what the tick drew before it.
    m_dc.Release();
    wxPaintDC dc(this);
    // Only the parts to repaint go to the display: a tick changes a line of text or the bar, and
    // the whole picture for each of them would load the display during a reception.
    const wxBitmap& picture = GetPicture();
    const wxRect whole(picture.GetSize());
    for (wxRegionIterator part(GetUpdateRegion()); part; ++part) {
        const wxRect r = part.GetRect().Intersect(whole);
        if (!r.IsEmpty()) dc.DrawBitmap(picture.GetSubBitmap(r), r.x, r.y);
    }
}

void CViewWnd::OnSize(wxSizeEvent& event) {
    GetPicture();  // grows with the window
    event.Skip();
}

void CViewWnd::StartTimer(unsigned id, unsigned periodMs) {
    auto& timer = m_timers[id];
    if (!timer)
        timer = std::make_unique<TickTimer>(
            [this, id] {
                if (!m_pView) return;
                m_bInTick = true;
                m_pView->OnTimer(id);
                m_bInTick = false;
                ReleaseClientDC();
                if (m_afterTick) m_afterTick();
            },
            [this, id] { return !m_pView || m_pView->TimerReady(id); },
            [this, id] { return m_pView ? m_pView->TimerWaitFor(id) : fw::View::TimerWait{}; });
    timer->Begin(std::chrono::milliseconds(periodMs));
}

void CViewWnd::StopTimer(unsigned id) {
    auto it = m_timers.find(id);
    if (it != m_timers.end()) it->second->End();
}

fw::DrawContext& CViewWnd::GetClientDC() {
    m_dc.Renew();
    return m_dc;
}
