/*
 * Shows the text modally in a resizable dialog with a read-only, unwrapped, monospaced text box
 * that scrolls both ways and a default Close button, and traces the text line by line when tracing
 * is on.
 */
#include "CompareWnd.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <sstream>

#include "Trace.h"

void ShowComparison(wxWindow* parent, const std::string& text) {
    wxDialog dlg(parent, wxID_ANY, "Compare", wxDefaultPosition, wxDefaultSize,
                 wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* body = new wxTextCtrl(&dlg, wxID_ANY, wxString::FromUTF8(text.data(), text.size()),
                                wxDefaultPosition, dlg.FromDIP(wxSize(560, 320)),
                                wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP | wxHSCROLL);
    // The lines' columns stay in line, as in a terminal.
    body->SetFont(wxFont(wxFontInfo().Family(wxFONTFAMILY_TELETYPE)));
    sizer->Add(body, 1, wxEXPAND | wxALL, 8);
    // wxID_CANCEL lets wxDialog's own handling end the modal loop, so no handler is bound, and
    // Escape closes it too.
    auto* close = new wxButton(&dlg, wxID_CANCEL, "&Close");
    close->SetDefault();
    sizer->Add(close, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    dlg.SetSizerAndFit(sizer);
    dlg.CentreOnParent();
    close->SetFocus();
    if (trace::Enabled()) {
        // Splitting is skipped when tracing is off; each line becomes its own trace line before
        // the dialog's open and close lines.
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) trace::Line("compare " + line);
    }
    trace::Line("dialog compare");
    dlg.ShowModal();
    trace::Line("dialog-closed");
}
