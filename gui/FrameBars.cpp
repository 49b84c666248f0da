// The frame's bars: the menu bar, the dockable toolbar with its prompts and states, and the
// accelerators.
#include <wx/accel.h>
#include <wx/menu.h>

#include "FrameIds.h"
#include "FrameObserver.h"
#include "GtkBits.h"
#include "MainFrm.h"
#include "NOVIKDoc.h"
#include "NOVIKView.h"
#include "ToolBar.h"
#include "ViewWnd.h"
#include "mainframe.h"
#include "toolbar.xpm"

using frameids::CommandId;
using frameids::Wx;
using frameids::WxId;

namespace {

int WxKey(int key) {
    switch (key) {
        case res::VK_BACK:
            return WXK_BACK;
        case res::VK_INSERT:
            return WXK_INSERT;
        case res::VK_DELETE:
            return WXK_DELETE;
        case res::VK_F1:
            return WXK_F1;
        case res::VK_F6:
            return WXK_F6;
        default:
            return key;
    }
}

}  // namespace

wxAuiFloatingFrame* DockManager::CreateFloatingFrame(wxWindow* parent, const wxAuiPaneInfo& p) {
    wxAuiFloatingFrame* frame = wxAuiManager::CreateFloatingFrame(parent, p);
    frame->SetExtraStyle(frame->GetExtraStyle() | wxWS_EX_PROCESS_IDLE);
    return frame;
}

void CMainFrame::CreateMenuBar() {
    auto* bar = new wxMenuBar;
    std::vector<std::pair<wxMenuItem*, const res::MenuItem*>> keyed;
    for (const res::Menu& m : res::kMainMenu) {
        auto* menu = new wxMenu;
        for (const res::MenuItem& item : m.items) {
            if (item.id == 0) {
                menu->AppendSeparator();
                continue;
            }
            // Only the part before the tab goes to the toolkit, which would otherwise read the
            // key name after it as a key of its own ("Strg" is not one it knows). The key name
            // is shown by ShowKeyText below; the keys come from the accelerator table.
            const std::string_view label = item.text.substr(0, item.text.find('\t'));
            wxMenuItem* mi =
                menu->Append(WxId(item.id), Wx(label), Wx(res::CommandPrompt(item.id)));
            if (label.size() != item.text.size()) keyed.emplace_back(mi, &item);
        }
        bar->Append(menu, Wx(m.title));
        if (!m_pFileMenu) m_pFileMenu = menu;  // the first: File
    }
    SetMenuBar(bar);
    for (auto& [mi, item] : keyed) {
        const auto tab = item->text.find('\t');
        gtkbits::ShowKeyText(*mi, item->text.substr(0, tab), item->text.substr(tab + 1));
    }
}

bool CMainFrame::CreateToolBar() {
    // The framework's bar ids (0xE800, 0xE801) lie above the toolkit's window id range.
    // The overflow button at the end lists the buttons that a narrow window cannot show.
    m_pToolBar = new CToolBar(this);
    const wxBitmap strip(toolbar_xpm);
    if (!strip.IsOk()) return false;
    const wxSize imageSize(res::kToolbarImageWidth, res::kToolbarImageHeight);
    m_pToolBar->SetToolBitmapSize(imageSize);
    int image = 0;
    for (unsigned id : res::kToolbarButtons) {
        if (id == 0) {
            m_pToolBar->AddSeparator();
            continue;
        }
        const wxBitmap bmp = strip.GetSubBitmap(
            wxRect(image * imageSize.x, 0, imageSize.x, imageSize.y));  // replaced by SetImages
        ++image;
        // The label names the button in the overflow list (the bar itself shows images only).
        wxString label =
            Wx(res::CommandTooltip(id).empty() ? res::CommandPrompt(id) : res::CommandTooltip(id));
        label.Trim(true).Trim(false);
        // A transfer command's tooltip and prompt name the key that starts it too.
        m_pToolBar->AddTool(WxId(id), label, bmp, Wx(res::WithKeyName(id, res::CommandTooltip(id))),
                            wxITEM_NORMAL);
        m_pToolBar->FindTool(WxId(id))->SetLongHelp(
            Wx(res::WithKeyName(id, res::CommandPrompt(id))));
    }
    m_pToolBar->SetImages(strip, imageSize);
    m_pToolBar->Realize();
    // By keyboard: a button chosen shows its prompt, as under the mouse.
    m_pToolBar->m_onPress = [this](int id) { RunCommand(CommandId(id)); };
    m_pToolBar->m_onChoose = [this](int id) {
        wxAuiToolBarItem* item = id ? m_pToolBar->FindTool(id) : nullptr;
        if (item)
            DoGiveHelp(item->GetLongHelp(), true);
        else
            DoGiveHelp(wxEmptyString, false);
    };
    m_pToolBar->m_onLeave = [this] { m_pViewWnd->SetFocus(); };
    // The toolbar gives no status-bar prompt of its own.
    m_pToolBar->Bind(wxEVT_MOTION, &CMainFrame::OnToolbarMotion, this);
    m_pToolBar->Bind(wxEVT_LEAVE_WINDOW, &CMainFrame::OnToolbarLeave, this);
    // The toolbar is among the few windows that get idle events. Its idle handling (the
    // buttons' states, and its orientation after it was docked at another edge or floated)
    // would run after every tick; only a change of its size or place calls for it.
    m_pToolBar->SetExtraStyle(m_pToolBar->GetExtraStyle() | wxWS_EX_PROCESS_IDLE);
    m_pToolBar->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        m_bToolbarMoved = true;
        event.Skip();
    });
    m_pToolBar->Bind(wxEVT_IDLE, [this](wxIdleEvent& event) {
        if (!m_bToolbarMoved) return;
        m_bToolbarMoved = false;
        event.Skip();
    });
    // When it does ask for its buttons' states, RefreshToolbar has them from the update
    // handlers, so the answer comes from there and the question goes no further.
    m_pToolBar->Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& event) {
        unsigned bit = 1;
        for (unsigned id : res::kToolbarButtons) {
            if (id == 0) continue;
            if (WxId(id) == event.GetId()) {
                event.Enable((m_nEnabledTools & bit) != 0);
                return;
            }
            bit <<= 1;
        }
        event.Skip();
    });
    m_mgr.AddPane(m_pToolBar, wxAuiPaneInfo()
                                  .Name("toolbar")
                                  .ToolbarPane()
                                  .Top()
                                  .Gripper(true)
                                  .TopDockable()
                                  .BottomDockable()
                                  .LeftDockable()
                                  .RightDockable()
                                  .Floatable()
                                  .CloseButton(true));
    return true;
}

void CMainFrame::CreateAccelerators() {
    std::vector<wxAcceleratorEntry> entries;
    for (const res::Accelerator& a : res::kAccelerators) {
        int flags = wxACCEL_NORMAL;
        if (a.modifiers & res::FCONTROL) flags |= wxACCEL_CTRL;
        if (a.modifiers & res::FSHIFT) flags |= wxACCEL_SHIFT;
        if (a.modifiers & res::FALT) flags |= wxACCEL_ALT;
        entries.emplace_back(flags, WxKey(a.key), WxId(a.id));
    }
    SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(entries.size()), entries.data()));
}

void CMainFrame::RefreshToolbar(bool afterTick) {
    if (!m_pToolBar) return;
    // After a tick the update handlers are asked only when what they read changed: the view's
    // enable flags, or the document's state, on which the file commands depend (a command may
    // change anything). The toolbar is touched only when a button's state changed.
    const unsigned flags = m_pView && m_pDoc ? m_pView->GetEnableFlags() |
                                                   static_cast<unsigned>(m_pDoc->GetState()) << 8
                                             : ~0u;
    if (afterTick && flags == m_nViewFlags) return;
    m_nViewFlags = flags;
    unsigned enabled = 0, bit = 1;
    for (unsigned id : res::kToolbarButtons) {
        if (id == 0) continue;
        if (m_router.IsEnabled(id)) enabled |= bit;
        bit <<= 1;
    }
    if (enabled == m_nEnabledTools) return;
    m_nEnabledTools = enabled;
    bit = 1;
    for (unsigned id : res::kToolbarButtons) {
        if (id == 0) continue;
        m_pToolBar->EnableTool(WxId(id), (enabled & bit) != 0);
        bit <<= 1;
    }
    m_pToolBar->Refresh(false);
    m_pObserver->ToolsShown();
}

void CMainFrame::OnToolbarMotion(wxMouseEvent& event) {
    event.Skip();  // the toolbar's own hover and tooltip handling
    wxAuiToolBarItem* item = m_pToolBar->FindToolByPosition(event.GetX(), event.GetY());
    const int id = (item && item->GetKind() != wxITEM_SEPARATOR) ? item->GetId() : 0;  // wx id
    if (id == m_nHoverTool) return;
    m_nHoverTool = id;
    if (id)
        DoGiveHelp(item->GetLongHelp(), true);
    else
        DoGiveHelp(wxEmptyString, false);
}

void CMainFrame::OnToolbarLeave(wxMouseEvent& event) {
    event.Skip();
    if (m_nHoverTool) {
        m_nHoverTool = 0;
        DoGiveHelp(wxEmptyString, false);
    }
}
