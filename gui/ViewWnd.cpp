#include "ViewWnd.h"

#include <wx/dcclient.h>
#include <wx/settings.h>

#include "View.h"

// ---- TickTimer ----

TickTimer::~TickTimer() {
    if (m_pDestroyed) *m_pDestroyed = true;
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
    Stop();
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
    bool destroyed = false;
    m_pDestroyed = &destroyed;
    m_tick();
    if (destroyed) return;
    m_pDestroyed = nullptr;
    if (!m_bActive || IsRunning()) return;  // stopped or restarted by the tick itself
    const auto ended = Clock::now();
    m_deadline = tick::NextDeadline(m_deadline, started, ended, m_period);
    ArmFor(ended);
}

// ---- ClientDrawContext ----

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

ClientDrawContext::ClientDrawContext(wxWindow& window) : m_window(window) {}
ClientDrawContext::~ClientDrawContext() = default;

void ClientDrawContext::Renew() {
    m_dc.reset();
    m_dc = std::make_unique<wxClientDC>(&m_window);
    m_dc->SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    m_dc->SetTextForeground(*wxBLACK);
    m_dc->SetTextBackground(*wxWHITE);
    m_dc->SetBackgroundMode(wxBRUSHSTYLE_SOLID);
}

void ClientDrawContext::Release() {
    m_dc.reset();
}

fw::Rect ClientDrawContext::GetClientRect() const {
    const wxSize sz = m_window.GetClientSize();
    return fw::Rect{0, 0, sz.x, sz.y};
}

void ClientDrawContext::FillSolidRect(const fw::Rect& r, fw::Color c) {
    if (!m_dc) Renew();
    // With a transparent pen DrawRectangle covers exactly the rectangle: the right column and
    // the bottom row stay out.
    m_dc->SetPen(*wxTRANSPARENT_PEN);
    m_dc->SetBrush(wxBrush(ToWx(c)));
    m_dc->DrawRectangle(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

void ClientDrawContext::Draw3dRect(const fw::Rect& r, fw::Color topLeft, fw::Color bottomRight) {
    // Drawn as one-pixel fills rather than lines (a toolkit line includes its end point): the
    // top row and the left column stop one short of the far corner, the right column and the
    // bottom row take the corners.
    const int cx = r.right - r.left, cy = r.bottom - r.top;
    FillSolidRect({r.left, r.top, r.left + cx - 1, r.top + 1}, topLeft);
    FillSolidRect({r.left, r.top, r.left + 1, r.top + cy - 1}, topLeft);
    FillSolidRect({r.right - 1, r.top, r.right, r.bottom}, bottomRight);
    FillSolidRect({r.left, r.bottom - 1, r.right, r.bottom}, bottomRight);
}

void ClientDrawContext::TextOut(int x, int y, std::string_view text) {
    if (!m_dc) Renew();
    m_dc->DrawText(ToWxText(text), x, y);
}

// ---- CViewWnd ----

CViewWnd::CViewWnd(wxWindow* parent, wxWindowID id)
    : wxWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE),
      m_dc(*this) {
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    Bind(wxEVT_PAINT, &CViewWnd::OnPaint, this);
    Bind(wxEVT_ERASE_BACKGROUND, &CViewWnd::OnEraseBackground, this);
}

CViewWnd::~CViewWnd() {
    for (auto& [id, timer] : m_timers) timer->End();
}

void CViewWnd::OnPaint(wxPaintEvent&) {
    // Nothing of the display is kept: a repaint erases the damaged part to the background,
    // and it stays empty until a state draws there again.
    wxPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
}

void CViewWnd::StartTimer(unsigned id, unsigned periodMs) {
    auto& timer = m_timers[id];
    if (!timer)
        timer = std::make_unique<TickTimer>([this, id] {
            if (!m_pView) return;
            m_pView->OnTimer(id);
            ReleaseClientDC();
            if (m_afterTick) m_afterTick();
        });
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
