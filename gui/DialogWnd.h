// Dialog windows built from the dialog layouts of res/mainframe.h, with the controls a
// fw::Dialog exchanges its data with.
#pragma once

#include <wx/dialog.h>

#include <functional>

#include "Dialog.h"
#include "mainframe.h"

class DialogWnd : public wxDialog, public fw::DialogControls {
  public:
    // Builds the window for layout; dialog (may be null for a dialog without data) gets its
    // OnInitDialog and the exchanges.
    DialogWnd(wxWindow* parent, const res::DialogLayout& layout, fw::Dialog* dialog,
              fw::Host* host);

    // Opens the dialog modally: init and exchange towards the controls, then the loop. OK
    // closes only after an exchange from the controls that did not fail. IDOK or IDCANCEL.
    int Run();
    // What a button of the layout that is neither OK nor Cancel does when it is pressed.
    void OnButton(int id, std::function<void()> handler);
    // Closes the dialog as its OK button does: only after an exchange from the controls that did
    // not fail.
    void Accept();

    std::string GetText(int id) const override;
    void SetText(int id, std::string_view text) override;
    void AddString(int id, std::string_view entry) override;
    int GetCount(int id) const override;
    std::string GetLBText(int id, int index) const override;
    void SetCurSel(int id, int index) override;
    void SetFocus(int id) override;

  private:
    void OnOk(wxCommandEvent& event);
    wxWindow* Control(int id) const;

    fw::Dialog* m_pDialog;
    fw::Host* m_pHost;
};

// wx window ids of the layout's control ids (OK and Cancel become wxID_OK and wxID_CANCEL).
int WxControlId(int id);
