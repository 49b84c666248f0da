/*
 * Runs the port search under a modal window. Run hooks Add into the search's line callback, starts
 * the search, and shows the window only while it is searching. Step runs after each view tick and
 * ends the modal loop once the search stops searching. After the loop, the callback is removed and
 * the search's status picks the result. A status still searching means the user closed the window,
 * so Restore puts the earlier port back.
 */
#include "PortSearchWnd.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "Trace.h"

namespace {
// Decodes as UTF-8 with an explicit length, so a string holding a zero byte is not cut short.
wxString Wx(const std::string& s) {
    return wxString::FromUTF8(s.data(), s.size());
}
}  // namespace

PortSearchWnd::PortSearchWnd(wxWindow* parent, host::ViewPortSearch& search)
    : wxDialog(parent, wxID_ANY, "Search all ports", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER),
      m_search(search) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_pNow = new wxStaticText(this, wxID_ANY, wxEmptyString);
    sizer->Add(m_pNow, 0, wxEXPAND | wxALL, 8);
    m_pLog =
        new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, FromDIP(wxSize(460, 140)),
                       wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP | wxHSCROLL);
    sizer->Add(m_pLog, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);
    sizer->Add(new wxButton(this, wxID_CANCEL, "&Stop"), 0, wxALIGN_RIGHT | wxALL, 8);
    SetSizerAndFit(sizer);
    CentreOnParent();
}

void PortSearchWnd::Add(const std::string& line) {
    trace::Line("port-search " + line);
    if (line.rfind("searching ", 0) == 0) {
        // Takes the 10 characters of "searching " off the front, so "searching X" becomes
        // "Searching X ...". Layout re-fits the label to the new text.
        m_pNow->SetLabel(Wx("Searching " + line.substr(10) + " ..."));
        Layout();
    }
    m_pLog->AppendText(Wx(line) + "\n");
}

PortSearchWnd::End PortSearchWnd::Run() {
    m_search.Search().onLine = [this](const std::string& line) { Add(line); };
    using Status = host::ViewPortSearch::Status;
    // When Start already ends the search, no window is shown and the status is read at once.
    if (m_search.Start() == Status::kSearching) {
        trace::Line("dialog port-search");
        ShowModal();
        trace::Line("dialog-closed");
    }
    // From here the search no longer calls into this window.
    m_search.Search().onLine = nullptr;
    switch (m_search.GetStatus()) {
        case Status::kFound:
            return End::kFound;
        case Status::kNothing:
            return End::kNothing;
        case Status::kSearching:
            break;
    }
    // Stopped by the user while it ran.
    m_search.Restore();
    return End::kStopped;
}

void PortSearchWnd::Step() {
    // A tick that comes before ShowModal or after EndModal has nothing to close.
    if (!IsModal()) return;
    if (m_search.AfterTick() != host::ViewPortSearch::Status::kSearching) EndModal(wxID_OK);
}
