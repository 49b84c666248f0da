#include "ToolBar.h"

#include <wx/image.h>
#include <wx/settings.h>

namespace {

int Luminance(unsigned char r, unsigned char g, unsigned char b) {
    return (299 * r + 587 * g + 114 * b) / 1000;
}

bool IsDark(const wxColour& c) {
    return Luminance(c.Red(), c.Green(), c.Blue()) < 128;
}

// The toolbar's background: the theme's face colour.
wxColour Background() {
    return wxSystemSettings::GetColour(wxSYS_COLOUR_3DFACE);
}

// For a dark bar: the dark strokes (black outlines and arrows, the diskette's navy) drawn light,
// the colours kept.
void Lighten(wxImage& image) {
    unsigned char* rgb = image.GetData();
    const int n = image.GetWidth() * image.GetHeight();
    for (int i = 0; i < n; ++i, rgb += 3)
        if (Luminance(rgb[0], rgb[1], rgb[2]) < 64) rgb[0] = rgb[1] = rgb[2] = 225;
}

// A disabled button: the image's greys, faded most of the way into the bar's background, so it
// has less contrast than any enabled button on a light bar and on a dark one alike.
wxImage Disabled(const wxImage& image, const wxColour& background) {
    wxImage out = image.Copy();
    unsigned char* rgb = out.GetData();
    const int n = out.GetWidth() * out.GetHeight();
    const unsigned char bg[3] = {background.Red(), background.Green(), background.Blue()};
    for (int i = 0; i < n; ++i, rgb += 3) {
        const int grey = Luminance(rgb[0], rgb[1], rgb[2]);
        for (int c = 0; c < 3; ++c) rgb[c] = static_cast<unsigned char>((bg[c] * 3 + grey * 2) / 5);
    }
    return out;
}

}  // namespace

CToolBar::CToolBar(wxWindow* parent)
    : wxAuiToolBar(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                   wxAUI_TB_DEFAULT_STYLE | wxAUI_TB_GRIPPER | wxAUI_TB_OVERFLOW) {
    Bind(wxEVT_SYS_COLOUR_CHANGED, [this](wxSysColourChangedEvent& event) {
        event.Skip();
        MakeImages();
    });
    // After the toolbar's own size handling has placed the buttons.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        CallAfter(&CToolBar::FollowSize);
    });
    Bind(wxEVT_KEY_DOWN, &CToolBar::OnKeyDown, this);
    Bind(wxEVT_SET_FOCUS, &CToolBar::OnFocus, this);
    Bind(wxEVT_KILL_FOCUS, &CToolBar::OnLoseFocus, this);
    // A button's tooltip belongs to the button: GTK places it under it.
    m_tipQuery = [this](int x, int y, bool keyboard) {
        gtkbits::Tip tip;
        const wxAuiToolBarItem* item =
            keyboard ? FindToolByIndex(m_nChosen) : FindToolByPosition(x, y);
        if (!item || item->GetKind() == wxITEM_SEPARATOR || item->GetShortHelp().empty())
            return tip;
        const wxRect r = GetToolRect(item->GetId());
        tip.text = item->GetShortHelp().utf8_string();
        tip.x = r.x;
        tip.y = r.y;
        tip.width = r.width;
        tip.height = r.height;
        return tip;
    };
    gtkbits::PlaceTooltips(*this, &m_tipQuery);
}

void CToolBar::SetImages(const wxBitmap& strip, wxSize size) {
    m_strip = strip;
    m_imageSize = size;
    MakeImages();
}

void CToolBar::MakeImages() {
    if (!m_strip.IsOk()) return;
    const wxColour background = Background();
    const bool dark = IsDark(background);
    int image = 0;
    for (size_t i = 0; i < m_items.GetCount(); ++i) {
        wxAuiToolBarItem& item = m_items[i];
        if (item.GetKind() == wxITEM_SEPARATOR) continue;
        wxImage img =
            m_strip.GetSubBitmap(wxRect(image * m_imageSize.x, 0, m_imageSize.x, m_imageSize.y))
                .ConvertToImage();
        ++image;
        img.InitAlpha();  // the transparent pixels stay so whatever colours change
        if (dark) Lighten(img);
        item.SetBitmap(wxBitmap(img));
        item.SetDisabledBitmap(wxBitmap(Disabled(img, background)));
    }
    Refresh(false);
}

void CToolBar::FollowSize() {
    if (m_items.GetCount() == 0) return;
    const bool shown = m_overflowVisible;
    // Whether the last button fits the whole width, the overflow button's place included.
    m_overflowVisible = false;
    const bool fits = GetToolFitsByIndex(static_cast<int>(m_items.GetCount()) - 1);
    m_overflowVisible = shown;
    if (shown == !fits) return;
    if (!fits && !m_overflowSizerItem) {
        // Laid out without the overflow button (the toolbar lays itself out again when it is
        // docked at another edge): lay it out again with it.
        m_overflowVisible = true;
        Realize();
    }
    SetOverflowVisible(!fits);
}

// ---- Keyboard ----

bool CToolBar::IsButton(int index) const {
    const wxAuiToolBarItem* item = FindToolByIndex(index);  // none past either end
    return item && item->GetKind() == wxITEM_NORMAL && GetToolEnabled(item->GetId());
}

int CToolBar::NextEnabled(int from, int step) const {
    for (int i = from + step; i >= 0 && i < static_cast<int>(m_items.GetCount()); i += step)
        if (IsButton(i)) return i;
    return from;
}

void CToolBar::Choose(int index) {
    if (index == m_nChosen) return;
    if (m_nChosen >= 0) SetToolSticky(FindToolByIndex(m_nChosen)->GetId(), false);
    m_nChosen = index;
    if (index >= 0) SetToolSticky(FindToolByIndex(index)->GetId(), true);
    Refresh(false);
    if (m_onChoose) m_onChoose(index >= 0 ? FindToolByIndex(index)->GetId() : 0);
}

void CToolBar::OnFocus(wxFocusEvent& event) {
    event.Skip();
    // Back on the button chosen last (a box that a button opened took the focus away).
    Choose(IsButton(m_nLastChosen) ? m_nLastChosen : NextEnabled(-1, 1));
}

void CToolBar::OnLoseFocus(wxFocusEvent& event) {
    event.Skip();
    m_nLastChosen = m_nChosen;
    Choose(-1);
}

void CToolBar::OnKeyDown(wxKeyEvent& event) {
    // Keys with Ctrl or Alt are the accelerators' and the menus'.
    if (event.HasAnyModifiers()) {
        event.Skip();
        return;
    }
    const int last = static_cast<int>(m_items.GetCount());
    switch (event.GetKeyCode()) {
        case WXK_LEFT:
        case WXK_UP:
            Choose(NextEnabled(m_nChosen, -1));
            return;
        case WXK_RIGHT:
        case WXK_DOWN:
            Choose(NextEnabled(m_nChosen, 1));
            return;
        case WXK_HOME:
            Choose(NextEnabled(-1, 1));
            return;
        case WXK_END:
            Choose(NextEnabled(last, -1));
            return;
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER:
        case WXK_SPACE:
            if (IsButton(m_nChosen) && m_onPress) m_onPress(FindToolByIndex(m_nChosen)->GetId());
            return;
        case WXK_ESCAPE:
            if (m_onLeave) m_onLeave();
            return;
        default:
            event.Skip();
    }
}
