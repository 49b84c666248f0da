/*
 * Implements the host's calls on wxWidgets, all over the parent window, view window and sleep
 * guard that Attach sets. Timer and drawing calls go to the view window. MessageBox, AskYesNo and
 * Inform all show their boxes through ShowBox. RunDialog builds a DialogWnd from the dialog's
 * resource layout, and PrintView prints or previews a blank one-page printout. Each modal step
 * first releases the view's drawing context, so what was drawn is painted while the modal loop
 * runs.
 */
#include "WxHost.h"

#include <wx/msgdlg.h>
#include <wx/print.h>

#include <string>

#include "DialogWnd.h"
#include "GtkBits.h"
#include "SleepGuard.h"
#include "Trace.h"
#include "ViewWnd.h"
#include "mainframe.h"

// Timer calls are dropped while no view window is attached; the window keeps its timers by id.
void WxHost::SetTimer(fw::View&, unsigned id, unsigned periodMs) {
    if (m_pViewWnd) m_pViewWnd->StartTimer(id, periodMs);
}

void WxHost::KillTimer(fw::View&, unsigned id) {
    if (m_pViewWnd) m_pViewWnd->StopTimer(id);
}

fw::DrawContext& WxHost::GetClientDC(fw::View&) {
    return m_pViewWnd->GetClientDC();
}

int WxHost::MessageBox(std::string_view text, const char* caption, unsigned type) {
    const std::string_view cap = caption ? std::string_view(caption) : fw::kAppName;
    // The low four bits of type pick the buttons and the next four the icon. MB_OKCANCEL with
    // MB_ICONEXCLAMATION gives OK, Cancel and the exclamation icon; any other button code gives OK
    // alone.
    long style = (type & 0x0F) == fw::MB_OKCANCEL ? (wxOK | wxCANCEL) : wxOK;
    switch (type & 0xF0) {
        case fw::MB_ICONEXCLAMATION:
            style |= wxICON_EXCLAMATION;
            break;
        case fw::MB_ICONINFORMATION:
            style |= wxICON_INFORMATION;
            break;
        default:
            style |= wxICON_NONE;
            break;
    }
    wxMessageDialog box(m_pParent, wxString::FromUTF8(text.data(), text.size()),
                        wxString::FromUTF8(cap.data(), cap.size()), style);
    // Every answer but OK, closing the box included, comes back as IDCANCEL.
    return ShowBox(box, text) == wxID_OK ? fw::IDOK : fw::IDCANCEL;
}

bool WxHost::AskYesNo(std::string_view text, wxWindow* over) {
    wxMessageDialog box(over ? over : m_pParent, wxString::FromUTF8(text.data(), text.size()),
                        wxString::FromUTF8(fw::kAppName.data(), fw::kAppName.size()),
                        wxYES_NO | wxYES_DEFAULT | wxICON_QUESTION);
    return ShowBox(box, text) == wxID_YES;
}

void WxHost::Inform(std::string_view text, wxWindow* over) {
    wxMessageDialog box(over ? over : m_pParent, wxString::FromUTF8(text.data(), text.size()),
                        wxString::FromUTF8(fw::kAppName.data(), fw::kAppName.size()),
                        wxOK | wxICON_INFORMATION);
    ShowBox(box, text);
}

int WxHost::ShowBox(wxDialog& box, std::string_view text) {
    trace::Line("message " + std::string(text));
    // What was drawn before the box opened is painted while it is open.
    if (m_pViewWnd) m_pViewWnd->ReleaseClientDC();
    // Only a box opened during a tick lets go of the sleep guard; a box opened by a command leaves
    // it as it is.
    if (m_pSleepGuard && m_pViewWnd && m_pViewWnd->InTick()) m_pSleepGuard->Release();
    int rc;
    {
        // The window's close request waits for the box instead of being lost.
        gtkbits::KeepCloseRequests keeper(m_pParent);
        rc = box.ShowModal();
        // A close request held back while the box was open is passed on only after ShowModal has
        // returned.
        if (keeper.Kept() && m_onCloseKept) m_onCloseKept();
    }
    trace::Line("message-closed");
    return rc;
}

int WxHost::RunDialog(fw::Dialog& dialog) {
    const res::DialogLayout* layout = res::FindDialog(dialog.GetResourceId());
    // A dialog whose resource id has no layout is never shown and counts as cancelled.
    if (!layout) return fw::IDCANCEL;
    if (m_pViewWnd) m_pViewWnd->ReleaseClientDC();
    DialogWnd wnd(m_pParent, *layout, &dialog, this);
    // The button is wired only when a handler is set and the layout has that control; the handler
    // is given the open dialog.
    if (m_onSearchAllPorts)
        for (const res::DialogControl& c : layout->controls)
            if (c.id == res::IDC_SEARCH_ALL_PORTS)
                wnd.OnButton(c.id, [this, &wnd] { m_onSearchAllPorts(wnd); });
    gtkbits::KeepCloseRequests keeper(m_pParent);
    const int rc = wnd.Run();
    if (keeper.Kept() && m_onCloseKept) m_onCloseKept();
    return rc;
}

namespace {
// The view draws nothing on its own, so its printout is an empty page.
class ViewPrintout : public wxPrintout {
  public:
    ViewPrintout() : wxPrintout(wxString::FromUTF8(res::kWindowTitle.data())) {}
    bool OnPrintPage(int) override { return true; }
    bool HasPage(int page) override { return page == 1; }
    void GetPageInfo(int* minPage, int* maxPage, int* pageFrom, int* pageTo) override {
        *minPage = *maxPage = *pageFrom = *pageTo = 1;
    }
};
}  // namespace

void WxHost::PrintView(fw::View&, bool preview) {
    if (m_pViewWnd) m_pViewWnd->ReleaseClientDC();
    if (preview) {
        // One printout is for the preview's pages and one for printing from the preview window.
        // The preview owns them, and the frame owns the preview, so only a preview that failed is
        // deleted here.
        auto* pp = new wxPrintPreview(new ViewPrintout, new ViewPrintout);
        if (!pp->IsOk()) {
            delete pp;
            return;
        }
        auto* frame = new wxPreviewFrame(pp, m_pParent, "NOVIK");
        frame->Initialize();
        frame->Show();
        return;
    }
    wxPrinter printer;
    ViewPrintout printout;
    // With prompt set, the print dialog comes first; the printout on the stack outlives the whole
    // call.
    printer.Print(m_pParent, &printout, true);
}
