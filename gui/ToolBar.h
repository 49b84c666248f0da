// The main window's toolbar: the toolkit's dockable toolbar with what the program adds to it.
// Its images stay readable on a dark theme, and a disabled button fades into the bar; a tooltip
// opens under its own button; the overflow button shows only while a button does not fit; and
// the keyboard can reach it (Tab from the view, the arrow keys to choose a button, Return or
// Space to press it, Escape or Tab back to the view).
#pragma once

#include <wx/aui/auibar.h>
#include <wx/bitmap.h>

#include <functional>

#include "GtkBits.h"

class CToolBar : public wxAuiToolBar {
  public:
    explicit CToolBar(wxWindow* parent);

    // Takes the buttons' images from `strip`, one per button (separators have none), side by
    // side in button order, each `size` large; made again whenever the theme changes.
    void SetImages(const wxBitmap& strip, wxSize size);
    // Whether the overflow button shows (a button does not fit).
    bool OverflowShown() const { return m_overflowVisible; }

    bool AcceptsFocus() const override { return true; }
    bool AcceptsFocusFromKeyboard() const override { return true; }

    // A button was pressed by keyboard (its window id).
    std::function<void(int id)> m_onPress;
    // A button was chosen by keyboard (0: none any more): its prompt belongs in the status bar.
    std::function<void(int id)> m_onChoose;
    // The keyboard leaves the toolbar (Escape).
    std::function<void()> m_onLeave;

  private:
    void MakeImages();
    // Shows the overflow button while the last button does not fit, hides it otherwise.
    void FollowSize();
    void OnKeyDown(wxKeyEvent& event);
    void OnFocus(wxFocusEvent& event);
    void OnLoseFocus(wxFocusEvent& event);
    // Chooses the button at index i of the items (-1: none).
    void Choose(int index);
    // The next enabled button from the chosen one in direction step (+1 or -1), or the chosen.
    int NextEnabled(int from, int step) const;
    bool IsButton(int index) const;

    wxBitmap m_strip;
    wxSize m_imageSize;
    int m_nChosen = -1;      // the item chosen by keyboard
    int m_nLastChosen = -1;  // ... when the toolbar last lost the focus
    gtkbits::TipQuery m_tipQuery;
};
