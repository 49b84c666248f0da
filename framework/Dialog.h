// Modal dialogs without a toolkit: a dialog names its layout by resource id, fills its lists in
// OnInitDialog and moves its data to and from the controls in DoDataExchange. The window side is
// DialogControls, implemented by a host (or a test).
//
// How a host runs a dialog (Host::RunDialog): build the window for GetResourceId(), call
// InitDialog(controls, host) (OnInitDialog, then the exchange towards the controls); on OK call
// UpdateData(controls, host, true) and close only when it returns true; Cancel, Esc and the close
// box close without any exchange.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Host.h"

namespace fw {

// The controls of one open dialog window, addressed by control id.
class DialogControls {
  public:
    virtual ~DialogControls() = default;
    // Text of a control (for a combo box: its edit field).
    virtual std::string GetText(int id) const = 0;
    virtual void SetText(int id, std::string_view text) = 0;
    // Entries of a combo box's list.
    virtual void AddString(int id, std::string_view entry) = 0;
    virtual int GetCount(int id) const = 0;
    virtual std::string GetLBText(int id, int index) const = 0;
    // Selects list entry `index`, which also shows it in the combo box's edit field.
    virtual void SetCurSel(int id, int index) = 0;
    virtual void SetFocus(int id) = 0;
};

// One data exchange between a dialog's members and its controls.
class DataExchange {
  public:
    DataExchange(DialogControls& controls, bool saveAndValidate, Host* host)
        : m_bSaveAndValidate(saveAndValidate), m_controls(controls), m_pHost(host) {}

    // The direction: true takes the controls' data into the members (OK), false shows the
    // members in the controls (opening).
    const bool m_bSaveAndValidate;

    // A combo box's text. Towards the controls: selects the first list entry that begins with
    // the text, ignoring case; with none, puts the text itself into the edit field. From the
    // controls: takes the edit field's whole text.
    void ComboText(int id, std::string& value);

    // Only from the controls: a text of more than maxChars characters shows "Geben Sie bitte
    // nicht mehr als <maxChars> Zeichen ein." (exclamation), puts the focus on the control and
    // fails the exchange.
    void MaxChars(int id, const std::string& value, std::size_t maxChars);

    // Ends the exchange as failed: the dialog stays open. Later exchange steps do nothing.
    void Fail() { m_bFailed = true; }
    bool Failed() const { return m_bFailed; }

    DialogControls& Controls() { return m_controls; }
    Host* GetHost() const { return m_pHost; }

  private:
    DialogControls& m_controls;
    Host* m_pHost;
    bool m_bFailed = false;
};

class Dialog {
  public:
    explicit Dialog(int resourceId) : m_nResourceId(resourceId) {}
    virtual ~Dialog() = default;

    int GetResourceId() const { return m_nResourceId; }

    // Called once the window exists, before the first exchange: fill lists here.
    virtual void OnInitDialog(DialogControls& /*controls*/) {}
    virtual void DoDataExchange(DataExchange& /*dx*/) {}

    // Opening: OnInitDialog, then the exchange towards the controls.
    void InitDialog(DialogControls& controls, Host* host);
    // One exchange: save true takes the controls' data (OK), false shows the members. Returns
    // false when the exchange failed.
    bool UpdateData(DialogControls& controls, Host* host, bool save);

  private:
    int m_nResourceId;
};

}  // namespace fw
