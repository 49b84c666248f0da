/*
 * Records what a view asks of its host: timer periods by id, message boxes with queued answers,
 * dialogs and prints. The host is also its own drawing context, so everything drawn through
 * GetClientDC lands in a pixel array plus a parallel array telling which drawn character cell owns
 * each pixel; VisibleText reads text back only from cells still whole. MessageBox can re-enter a
 * view's OnTimer to imitate a nested message loop.
 */
#include "RecordingHost.h"

#include <algorithm>

namespace testsupport {

// Both arrays are row-major, kWidth by kHeight; cell id 0 means no character.
RecordingHost::RecordingHost()
    : m_pixels(static_cast<size_t>(kWidth) * kHeight, kBackground),
      m_cellOf(static_cast<size_t>(kWidth) * kHeight, 0) {}

// Keyed by id alone, so the same id from two views shares one entry and a second SetTimer replaces
// the period.
void RecordingHost::SetTimer(fw::View& /*view*/, unsigned id, unsigned periodMs) {
    m_timers[id] = periodMs;
}

void RecordingHost::KillTimer(fw::View& /*view*/, unsigned id) {
    m_timers.erase(id);
}

unsigned RecordingHost::TimerPeriod(unsigned id) const {
    auto it = m_timers.find(id);
    return it == m_timers.end() ? 0 : it->second;
}

// Returns itself, so the view's drawing goes to the private DrawContext overrides.
fw::DrawContext& RecordingHost::GetClientDC(fw::View& /*view*/) {
    return *this;
}

int RecordingHost::MessageBox(std::string_view text, const char* caption, unsigned type) {
    MessageBoxCall call;
    call.text = std::string(text);
    call.caption = caption ? std::string(caption) : std::string(fw::kAppName);
    call.defaultCaption = caption == nullptr;
    call.type = type;
    call.answer = fw::IDOK;
    // Queued answers are used oldest first; with none left the answer stays IDOK.
    if (!m_answers.empty()) {
        call.answer = m_answers.front();
        m_answers.pop_front();
    }
    m_boxes.push_back(call);
    // The callback sees the call before any nested ticks run.
    if (onMessageBox) onMessageBox(call);
    // The box's own message loop keeps delivering timer messages. Boxes opened by those ticks
    // get none, so a view without a guard shows as extra boxes rather than endless recursion.
    if (m_nestedView && !m_inNestedTicks) {
        // Set around the loop so boxes opened during those ticks do not start ticks of their own.
        m_inNestedTicks = true;
        for (int i = 0; i < m_nestedTicks; ++i) m_nestedView->OnTimer(m_nestedId);
        m_inNestedTicks = false;
    }
    return call.answer;
}

int RecordingHost::RunDialog(fw::Dialog& dialog) {
    ++m_dialogs;
    // Without onDialog the answer is m_dialogAnswer, IDCANCEL for a new or reset host.
    return onDialog ? onDialog(dialog) : m_dialogAnswer;
}

void RecordingHost::PrintView(fw::View& /*view*/, bool preview) {
    if (preview)
        ++m_previews;
    else
        ++m_prints;
}

void RecordingHost::SetNestedTicks(fw::View* view, int ticks, unsigned id) {
    m_nestedView = view;
    m_nestedTicks = ticks;
    m_nestedId = id;
}

// Leaves the picture, cells, queued answers and timers; Reset clears those.
void RecordingHost::ClearRecords() {
    m_texts.clear();
    m_boxes.clear();
    m_fills = 0;
}

void RecordingHost::Reset() {
    ClearRecords();
    std::fill(m_pixels.begin(), m_pixels.end(), kBackground);
    std::fill(m_cellOf.begin(), m_cellOf.end(), 0);
    // Cleared together with m_cellOf, so no pixel keeps an id past the end of m_cells.
    m_cells.clear();
    m_answers.clear();
    m_timers.clear();
    m_dialogs = m_prints = m_previews = 0;
    m_dialogAnswer = fw::IDCANCEL;
    SetNestedTicks(nullptr, 0);
    onMessageBox = nullptr;
}

// ---- Picture ----

void RecordingHost::Paint(int x, int y, fw::Color c, int cell) {
    // Pixels outside the client area are dropped, so a shape partly outside paints only its
    // visible part.
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
    const auto i = static_cast<size_t>(y * kWidth + x);
    m_pixels[i] = c;
    m_cellOf[i] = cell;
}

void RecordingHost::FillSolidRect(const fw::Rect& r, fw::Color c) {
    ++m_fills;
    // Cell 0 takes the pixels away from any character under the fill.
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) Paint(x, y, c, 0);
}

// For left 0, right 4, top 0, bottom 3: topLeft paints (0..2,0) and (0,0..1); bottomRight paints
// (3,0..2) and (0..3,2).
void RecordingHost::Draw3dRect(const fw::Rect& r, fw::Color topLeft, fw::Color bottomRight) {
    // Top row and left column stop one short of the far corner, which the light edges own.
    for (int x = r.left; x < r.right - 1; ++x) Paint(x, r.top, topLeft, 0);
    for (int y = r.top; y < r.bottom - 1; ++y) Paint(r.left, y, topLeft, 0);
    for (int y = r.top; y < r.bottom; ++y) Paint(r.right - 1, y, bottomRight, 0);
    for (int x = r.left; x < r.right; ++x) Paint(x, r.bottom - 1, bottomRight, 0);
}

void RecordingHost::TextOut(int x, int y, std::string_view text) {
    m_texts.push_back({x, y, std::string(text)});
    for (size_t k = 0; k < text.size(); ++k) {
        const int cx = x + static_cast<int>(k) * kCellWidth;
        m_cells.push_back({cx, y, text[k]});
        // The new cell's id is its index plus 1, matching m_cellOf; pixels a later text paints go
        // to that text's cell.
        const int id = static_cast<int>(m_cells.size());
        for (int py = y; py < y + kCellHeight; ++py)
            for (int px = cx; px < cx + kCellWidth; ++px) Paint(px, py, fw::Rgb(255, 255, 255), id);
        // With 7 by 17 cells the glyph pixel sits 3 right and 8 down from the cell's corner.
        if (text[k] != ' ') Paint(cx + kCellWidth / 2, y + kCellHeight / 2, kGlyph, id);
    }
}

fw::Color RecordingHost::Pixel(int x, int y) const {
    // Reads outside the area look unpainted.
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return kBackground;
    return m_pixels[static_cast<size_t>(y * kWidth + x)];
}

// An empty rectangle gives true.
bool RecordingHost::AllPixels(const fw::Rect& r, fw::Color c) const {
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            if (!(Pixel(x, y) == c)) return false;
    return true;
}

std::string RecordingHost::VisibleText(int x, int y) const {
    std::string out;
    // Stops before a cell would pass the right edge; a row partly outside the area yields nothing.
    for (int cx = x; cx + kCellWidth <= kWidth && y >= 0 && y + kCellHeight <= kHeight;
         cx += kCellWidth) {
        const int id = m_cellOf[static_cast<size_t>(y * kWidth + cx)];
        if (id == 0) break;
        const Cell& cell = m_cells[static_cast<size_t>(id) - 1];
        // The cell must start exactly here, so text drawn at another x does not read.
        if (cell.x != cx || cell.y != y) break;
        // Every pixel must still belong to the cell: drawing "ABC" at (0,0) then "X" at (0,0)
        // reads "XBC", and a fill over B's cell reads "X".
        bool whole = true;
        for (int py = y; py < y + kCellHeight && whole; ++py)
            for (int px = cx; px < cx + kCellWidth && whole; ++px)
                whole = m_cellOf[static_cast<size_t>(py * kWidth + px)] == id;
        if (!whole) break;
        out += cell.ch;
    }
    return out;
}

// Same as a fill with the background, except that it is not counted in Fills.
void RecordingHost::Erase(const fw::Rect& r) {
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) Paint(x, y, kBackground, 0);
}

// Only exact positions match; texts overlapping at other coordinates are left out.
std::vector<std::string> RecordingHost::TextsAt(int x, int y) const {
    std::vector<std::string> out;
    for (const auto& t : m_texts)
        if (t.x == x && t.y == y) out.push_back(t.text);
    return out;
}

}  // namespace testsupport
