/*
 * Builds a wxDialog from a res::DialogLayout and lets an fw::Dialog work its controls through
 * their layout ids. Run has the fw::Dialog fill the controls, shows the dialog modally and reduces
 * the outcome to fw::IDOK or fw::IDCANCEL. OK goes through Accept, which keeps the dialog open
 * while the fw::Dialog refuses the data. Each accessor finds its control by layout id and does
 * nothing, or returns empty or 0, when the control is missing or of the wrong kind.
 */
#include "DialogWnd.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "Trace.h"
#include "novik_icon.xpm"

// The layout's OK and Cancel ids become wxID_OK and wxID_CANCEL, so the OK binding and wxDialog's
// Cancel handling apply; negative ids become wxID_ANY. Creation, binding and lookup all pass
// through here, so one layout id always reaches the same control.
int WxControlId(int id) {
    if (id == res::IDOK_BUTTON) return wxID_OK;
    if (id == res::IDCANCEL_BUTTON) return wxID_CANCEL;
    return id < 0 ? wxID_ANY : id;
}

namespace {
wxString FromUtf8(std::string_view s) {
    return wxString::FromUTF8(s.data(), s.size());
}
}  // namespace

DialogWnd::DialogWnd(wxWindow* parent, const res::DialogLayout& layout, fw::Dialog* dialog,
                     fw::Host* host)
    : wxDialog(parent, wxID_ANY, FromUtf8(layout.caption), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      m_pDialog(dialog),
      m_pHost(host) {
    // Dialog units scale with the dialog's font, so every size and position keeps the layout's
    // proportions.
    SetClientSize(ConvertDialogToPixels(wxSize(layout.cx, layout.cy)));
    for (const res::DialogControl& c : layout.controls) {
        const wxPoint pos = ConvertDialogToPixels(wxPoint(c.x, c.y));
        const wxSize size = ConvertDialogToPixels(wxSize(c.cx, c.cy));
        const int id = WxControlId(c.id);
        const wxString text = FromUtf8(c.text);
        switch (c.kind) {
            case res::DialogControl::Icon:
                new wxStaticBitmap(this, id, wxBitmap(novik_icon_xpm), pos, size);
                break;
            case res::DialogControl::Static:
                // wxST_NO_AUTORESIZE keeps the layout's box; the text is taken literally.
                new wxStaticText(this, id, text, pos, size, wxST_NO_AUTORESIZE);
                break;
            case res::DialogControl::DefButton: {
                auto* b = new wxButton(this, id, text, pos, size);
                b->SetDefault();
                break;
            }
            case res::DialogControl::Button:
                new wxButton(this, id, text, pos, size);
                break;
            case res::DialogControl::DropDownCombo:
                // The layout's height includes the dropped list; the edit field keeps its own.
                new wxComboBox(this, id, wxEmptyString, pos, wxSize(size.x, -1), 0, nullptr,
                               wxCB_DROPDOWN | wxCB_SORT | wxTAB_TRAVERSAL);
                break;
        }
    }
    // Only OK is bound here; Cancel ends the modal loop through wxDialog's own handling of
    // wxID_CANCEL.
    Bind(wxEVT_BUTTON, &DialogWnd::OnOk, this, wxID_OK);
    CentreOnParent();
}

int DialogWnd::Run() {
    // InitDialog runs before ShowModal, so the controls hold their values when the dialog appears;
    // the trace records resource id 0 without an fw::Dialog.
    if (m_pDialog) m_pDialog->InitDialog(*this, m_pHost);
    trace::Line("dialog " + std::to_string(m_pDialog ? m_pDialog->GetResourceId() : 0));
    const int rc = ShowModal();
    trace::Line("dialog-closed");
    // Every result but wxID_OK, such as the close box, counts as a cancel.
    return rc == wxID_OK ? fw::IDOK : fw::IDCANCEL;
}

void DialogWnd::OnOk(wxCommandEvent&) {
    Accept();
}

void DialogWnd::Accept() {
    // A false from UpdateData (saving direction) leaves the modal loop running, so the user can
    // correct the entry.
    if (m_pDialog && !m_pDialog->UpdateData(*this, m_pHost, true)) return;  // stays open
    EndModal(wxID_OK);
}

void DialogWnd::OnButton(int id, std::function<void()> handler) {
    Bind(
        wxEVT_BUTTON, [handler = std::move(handler)](wxCommandEvent&) { handler(); },
        WxControlId(id));
}

wxWindow* DialogWnd::Control(int id) const {
    return FindWindow(WxControlId(id));
}

std::string DialogWnd::GetText(int id) const {
    wxWindow* w = Control(id);
    // A combo box's text is its edit field's value, not its label.
    if (auto* combo = dynamic_cast<wxComboBox*>(w)) return combo->GetValue().utf8_string();
    return w ? w->GetLabel().utf8_string() : std::string();
}

void DialogWnd::SetText(int id, std::string_view text) {
    wxWindow* w = Control(id);
    if (auto* combo = dynamic_cast<wxComboBox*>(w))
        combo->SetValue(FromUtf8(text));
    else if (w)
        w->SetLabel(FromUtf8(text));
}

void DialogWnd::AddString(int id, std::string_view entry) {
    if (auto* combo = dynamic_cast<wxComboBox*>(Control(id))) combo->Append(FromUtf8(entry));
}

int DialogWnd::GetCount(int id) const {
    auto* combo = dynamic_cast<wxComboBox*>(Control(id));
    return combo ? static_cast<int>(combo->GetCount()) : 0;
}

std::string DialogWnd::GetLBText(int id, int index) const {
    auto* combo = dynamic_cast<wxComboBox*>(Control(id));
    // An index outside the list gives an empty string instead of reaching wxComboBox.
    if (!combo || index < 0 || index >= static_cast<int>(combo->GetCount())) return {};
    return combo->GetString(static_cast<unsigned>(index)).utf8_string();
}

void DialogWnd::SetCurSel(int id, int index) {
    if (auto* combo = dynamic_cast<wxComboBox*>(Control(id))) combo->SetSelection(index);
}

void DialogWnd::SetFocus(int id) {
    if (wxWindow* w = Control(id)) w->SetFocus();
}
