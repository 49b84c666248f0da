// The wxWidgets side of the framework: timers and drawing on the view's window, message boxes,
// dialogs and printing.
#pragma once

#include <wx/dialog.h>
#include <wx/window.h>

#include <functional>

#include "Host.h"

class CViewWnd;
class DialogWnd;
namespace guard {
class SleepGuard;
}

class WxHost : public fw::Host {
  public:
    // parent: the owner of message boxes and dialogs; view: the client window; sleepGuard: the
    // inhibitor a tick's message box lets go of (the procedure writes nothing while the box
    // waits for the user, who may be long gone).
    void Attach(wxWindow* parent, CViewWnd* view, guard::SleepGuard* sleepGuard = nullptr) {
        m_pParent = parent;
        m_pViewWnd = view;
        m_pSleepGuard = sleepGuard;
    }

    void SetTimer(fw::View& view, unsigned id, unsigned periodMs) override;
    void KillTimer(fw::View& view, unsigned id) override;
    fw::DrawContext& GetClientDC(fw::View& view) override;
    int MessageBox(std::string_view text, const char* caption, unsigned type) override;
    int RunDialog(fw::Dialog& dialog) override;
    void PrintView(fw::View& view, bool preview) override;

    // A question with Yes and No (Yes the default), as MessageBox shows its boxes, over `over`
    // (a dialog that is open; null: the parent); true for Yes.
    bool AskYesNo(std::string_view text, wxWindow* over = nullptr);
    // A message with OK over `over`, as MessageBox shows it.
    void Inform(std::string_view text, wxWindow* over = nullptr);

    // Called when a close request of the parent came while a box or dialog was open.
    std::function<void()> m_onCloseKept;
    // What the Interface dialog's "Search all ports" does, given the open dialog.
    std::function<void(DialogWnd&)> m_onSearchAllPorts;

    // Shows box (whose text is `text`) modally as a message box: what the view drew stays
    // painted, the sleep guard is let go while a tick waits for the answer, a close request
    // waits for it. The box's return code.
    int ShowBox(wxDialog& box, std::string_view text);

  private:
    wxWindow* m_pParent = nullptr;
    CViewWnd* m_pViewWnd = nullptr;
    guard::SleepGuard* m_pSleepGuard = nullptr;
};
