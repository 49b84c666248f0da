// The view's drawing on the client area: the device label, the status line, the caution, the line
// counter and the progress bar, each recorded as it is drawn (GetShown), and its message boxes.
#include <cstdio>
#include <string>

#include "NOVIKDoc.h"
#include "NOVIKView.h"
#include "ViewParts.h"

using namespace view_parts;

namespace {

// Pixel layout and colours of the client area.
constexpr int kStatusX = 10, kStatusY = 3;
constexpr int kCaution1Y = 21, kCaution2Y = 39;
constexpr int kCounterY = 60;
constexpr int kLabelX = 350, kLabelY = 3;
constexpr fw::Rect kProgressFrame{108, 63, 452, 77};
constexpr int kTrackLeft = 110, kTrackTop = 65, kTrackRight = 450, kTrackBottom = 75;
constexpr int kBarFull = 340;
constexpr fw::Color kWhite = fw::Rgb(255, 255, 255);
constexpr fw::Color kFrameDark = fw::Rgb(20, 20, 20);
constexpr fw::Color kFrameLight = fw::Rgb(230, 230, 230);
constexpr fw::Color kBarBlue = fw::Rgb(0, 0, 255);
// The status line of data in working storage: this, the document's title and ">".
constexpr const char* kFileTitlePrefix = "ZUN-FILE: <";

}  // namespace

// ---- Drawing ----

void CNOVIKView::Tell(const char* text) {
    MessageBox(text, nullptr, fw::MB_OK);
}

void CNOVIKView::Tell(Outcome outcome, const char* text, int linkCode) {
    Record(outcome, linkCode);
    Tell(text);
}

void CNOVIKView::Record(Outcome outcome, int linkCode) {
    m_outcome = outcome;
    m_nOutcomeCode = outcome == Outcome::kLinkError ? linkCode : 0;
}

void CNOVIKView::DrawText(int x, int y, const std::string& text, std::string& shown) {
    GetClientDC().TextOut(x, y, text);
    shown = text;
}

void CNOVIKView::DrawStatusLine(const char* text) {
    m_strStatusLine = text;
    DrawText(kStatusX, kStatusY, m_strStatusLine, m_shown.status);
}

void CNOVIKView::DrawLineCounter() {
    char text[32];
    std::snprintf(text, sizeof text, "Line: %d", m_nLineCount);
    s_strStatus = text;
    DrawText(kStatusX, kCounterY, s_strStatus, m_shown.counter);
}

void CNOVIKView::DrawDeviceLabel() {
    fw::DrawContext& dc = GetClientDC();
    dc.FillSolidRect(dc.GetClientRect(), kWhite);
    // Cleared, keeping the texts' room for the next ones.
    for (std::string* text : {&m_shown.label, &m_shown.status, &m_shown.caution[0],
                              &m_shown.caution[1], &m_shown.counter})
        text->clear();
    m_shown.progress = -1.0;
    const int port = m_pDoc->m_dlgInterface.m_nPortIndex + 1;
    char label[32];
    if (m_nModel == MODEL_LARGE) {
        std::snprintf(label, sizeof label, "ZUN-48 on COM%i", port);
    } else if (m_nModel == MODEL_SMALL) {
        std::snprintf(label, sizeof label, " ZUN-9 on COM%i", port);
    } else {
        return;
    }
    dc.TextOut(kLabelX, kLabelY, label);
    m_shown.label = label;
}

void CNOVIKView::DrawProgress(int count) {
    if (m_nExpectedCount == 0) m_nExpectedCount = 1;
    int w = count * kBarFull / m_nExpectedCount;
    if (kTrackLeft + w > 447) w = kBarFull;
    // A negative scale (an update file of fewer than eight lines) would give a negative width
    // that reaches left over the line counter: the bar stays empty instead.
    if (w < 0) w = 0;
    fw::DrawContext& dc = GetClientDC();
    dc.Draw3dRect(kProgressFrame, kFrameDark, kFrameLight);
    dc.FillSolidRect({kTrackLeft, kTrackTop, kTrackRight, kTrackBottom}, kWhite);
    dc.FillSolidRect({kTrackLeft, kTrackTop, kTrackLeft + w, kTrackBottom}, kBarBlue);
    m_shown.progress = static_cast<double>(w) / kBarFull;
}

void CNOVIKView::OnDocumentRenamed() {
    // Only the status line of data held in working storage names the document.
    if (m_shown.status.rfind(kFileTitlePrefix, 0) != 0) return;
    DrawDeviceLabel();
    DrawFileTitle();
}

void CNOVIKView::DrawFileTitle() {
    s_strStatus = kFileTitlePrefix;
    s_strStatus += m_pDoc->GetTitle();
    s_strStatus += '>';
    DrawText(kStatusX, kStatusY, s_strStatus, m_shown.status);
    m_strStatusLine = s_strStatus;
}

void CNOVIKView::DrawCaution() {
    DrawText(kStatusX, kCaution1Y, kCautionLines[0], m_shown.caution[0]);
    DrawText(kStatusX, kCaution2Y, kCautionLines[1], m_shown.caution[1]);
}
