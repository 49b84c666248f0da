// The search of all ports while it runs: a small modal window over the Interface dialog that
// says which port is searched now and lists what was passed over and why, with a Stop button.
// The search itself runs on the view's tick (host::ViewPortSearch), so the window and the view
// stay answering; the frame calls Step after every tick.
#pragma once

#include <wx/dialog.h>

#include <string>

#include "PortSearch.h"

class wxStaticText;
class wxTextCtrl;

class PortSearchWnd : public wxDialog {
  public:
    enum class End { kFound, kNothing, kStopped };

    PortSearchWnd(wxWindow* parent, host::ViewPortSearch& search);

    // Starts the search and shows the window until the search ends or the user stops it (Stop,
    // Escape or the close box: the port in use before is in use again).
    End Run();
    // After every tick of the view while the window is open.
    void Step();

  private:
    void Add(const std::string& line);

    host::ViewPortSearch& m_search;
    wxStaticText* m_pNow = nullptr;
    wxTextCtrl* m_pLog = nullptr;
};
