// The wxWidgets side of the framework: timers and drawing on the view's window, message boxes,
// dialogs and printing.
#pragma once

#include <wx/window.h>

#include "Host.h"

class CViewWnd;

class WxHost : public fw::Host {
  public:
    // parent: the owner of message boxes and dialogs; view: the client window.
    void Attach(wxWindow* parent, CViewWnd* view) {
        m_pParent = parent;
        m_pViewWnd = view;
    }

    void SetTimer(fw::View& view, unsigned id, unsigned periodMs) override;
    void KillTimer(fw::View& view, unsigned id) override;
    fw::DrawContext& GetClientDC(fw::View& view) override;
    int MessageBox(std::string_view text, const char* caption, unsigned type) override;
    int RunDialog(fw::Dialog& dialog) override;
    void PrintView(fw::View& view, bool preview) override;

  private:
    wxWindow* m_pParent = nullptr;
    CViewWnd* m_pViewWnd = nullptr;
};
