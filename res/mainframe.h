// The main window's resources as data: menu, toolbar, accelerators, status-bar indicators and the
// layouts of dialogs 100 and 130. Every host builds its windows from these tables.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "resource.h"

namespace res {

// ---- Menu 128 ----
// Texts are exact; "\t" separates the key name shown at the right. Id 0 is a separator line.
struct MenuItem {
    std::string_view text;
    unsigned id;
};
struct Menu {
    std::string_view title;
    std::span<const MenuItem> items;
};

inline constexpr MenuItem kFileMenu[] = {
    {"&New\tStrg+N", ID_FILE_NEW},
    {"&Open...\tStrg+O", ID_FILE_OPEN},
    {"&Save\tStrg+S", ID_FILE_SAVE},
    {"Save &As..", ID_FILE_SAVE_AS},
    {"", 0},  // three separator lines in a row, not one
    {"", 0},
    {"", 0},
    {"Co&mpare...", ID_FILE_COMPARE},  // after the recent files, which come after "Save As.."
    {"&Exit", ID_APP_EXIT},
};
inline constexpr MenuItem kAdjustmentMenu[] = {
    {"&Interface", ID_INTERFACE},
};
inline constexpr MenuItem kHelpMenu[] = {
    {"&Help", ID_HELP_FINDER},
    {"", 0},
    {"Inf&ormation about ZUN...", ID_APP_ABOUT},
};
inline constexpr Menu kMainMenu[] = {
    {"&File", kFileMenu},
    {"&Adjustment", kAdjustmentMenu},
    {"&?", kHelpMenu},
};

// ---- Main window ----
// The view's client area: what the 500 x 200 window gives it on an X11 desktop with the default
// theme. The window is sized around it, so the view gets the same area on every desktop, theme
// and scale (on Wayland the window's size would include decorations drawn by the program).
inline constexpr int kViewWidth = 500;
inline constexpr int kViewHeight = 120;

// ---- Toolbar 128 ----
// Buttons left to right; 0 is a separator. Bitmap 128 (toolbar.xpm) holds one image per button,
// side by side in this order, separators having none.
inline constexpr int kToolbarImageWidth = 29;
inline constexpr int kToolbarImageHeight = 21;
inline constexpr unsigned kToolbarButtons[] = {
    ID_FILE_NEW,   ID_FILE_OPEN,     ID_FILE_SAVE,       0,
    ID_PUT_DATA,   ID_GET_DATA,      ID_TEMPERAMENTS,    ID_ADJUSTMENT,
    ID_INSTRUMENT, ID_WAIT_FOR_DATA, ID_FIRMWARE_UPDATE, ID_DATA_UPDATE,
};

// ---- Accelerators 128 ----
// Key codes: letters are their upper-case character; the others are the virtual key codes below.
inline constexpr int VK_BACK = 0x08;
inline constexpr int VK_INSERT = 0x2D;
inline constexpr int VK_DELETE = 0x2E;
inline constexpr int VK_F1 = 0x70;
inline constexpr int VK_F6 = 0x75;

enum : unsigned { FCONTROL = 1, FSHIFT = 2, FALT = 4 };

struct Accelerator {
    unsigned modifiers;
    int key;
    unsigned id;
};
inline constexpr Accelerator kAccelerators[] = {
    // The transfer commands, left to right as on the toolbar.
    {FCONTROL, '1', ID_PUT_DATA},
    {FCONTROL, '2', ID_GET_DATA},
    {FCONTROL, '3', ID_TEMPERAMENTS},
    {FCONTROL, '4', ID_ADJUSTMENT},
    {FCONTROL, '5', ID_INSTRUMENT},
    {FCONTROL, '6', ID_WAIT_FOR_DATA},
    {FCONTROL, '7', ID_FIRMWARE_UPDATE},
    {FCONTROL, '8', ID_DATA_UPDATE},
    {FCONTROL, 'N', ID_FILE_NEW},
    {FCONTROL, 'O', ID_FILE_OPEN},
    {FCONTROL, 'S', ID_FILE_SAVE},
    {FCONTROL, 'P', ID_FILE_PRINT},
    {0, VK_F1, ID_HELP},
    {FSHIFT, VK_F1, ID_CONTEXT_HELP},
    // The standard edit and pane keys: bound, but nothing handles their commands.
    {FCONTROL, 'Z', ID_EDIT_UNDO},
    {FALT, VK_BACK, ID_EDIT_UNDO},
    {FCONTROL, 'X', ID_EDIT_CUT},
    {FSHIFT, VK_DELETE, ID_EDIT_CUT},
    {FCONTROL, 'C', ID_EDIT_COPY},
    {FCONTROL, VK_INSERT, ID_EDIT_COPY},
    {FCONTROL, 'V', ID_EDIT_PASTE},
    {FSHIFT, VK_INSERT, ID_EDIT_PASTE},
    {0, VK_F6, ID_NEXT_PANE},
    {FSHIFT, VK_F6, ID_PREV_PANE},
};

// The program's own commands, which the toolbar's right part starts (32772 to 32785).
constexpr bool IsTransferCommand(unsigned id) {
    return id >= ID_PUT_DATA && id <= ID_DATA_UPDATE && id != ID_INTERFACE;
}

// The name of the first key bound to `id`, as the menu writes key names ("Strg+1"); empty when
// no key is bound to it.
inline std::string KeyName(unsigned id) {
    for (const Accelerator& a : kAccelerators) {
        if (a.id != id) continue;
        std::string name;
        if (a.modifiers & FCONTROL) name += "Strg+";
        if (a.modifiers & FSHIFT) name += "Umschalt+";
        if (a.modifiers & FALT) name += "Alt+";
        if (a.key >= VK_F1 && a.key < VK_F1 + 12)
            name += "F" + std::to_string(a.key - VK_F1 + 1);
        else
            name += static_cast<char>(a.key);
        return name;
    }
    return {};
}

// A transfer command's prompt or tooltip with the key that also starts it: "DATA UPDATE (Strg+8)"
// (a text that ends with a blank keeps it as the gap). Other texts stay as they are.
inline std::string WithKeyName(unsigned id, std::string_view text) {
    const std::string key = IsTransferCommand(id) ? KeyName(id) : std::string();
    if (key.empty() || text.empty()) return std::string(text);
    return std::string(text) + (text.back() == ' ' ? "" : " ") + "(" + key + ")";
}

// ---- Status bar ----
// Pane 0 is the stretching message pane; the three indicators show their text while the lock
// is on.
struct Indicator {
    unsigned id;
    std::string_view text;
};
inline constexpr Indicator kIndicators[] = {
    {ID_INDICATOR_CAPS, "UF"},
    {ID_INDICATOR_NUM, "NUM"},
    {ID_INDICATOR_SCRL, "RF"},
};

// ---- Dialogs ----
// Positions and sizes in dialog units.
struct DialogControl {
    enum Kind { Icon, Static, DefButton, Button, DropDownCombo };
    Kind kind;
    int id;  // -1: none
    int x, y, cx, cy;
    std::string_view text;
};
struct DialogLayout {
    int id;
    int cx, cy;
    std::string_view caption;
    std::span<const DialogControl> controls;
};

inline constexpr int IDOK_BUTTON = 1;
inline constexpr int IDCANCEL_BUTTON = 2;

inline constexpr DialogControl kAboutControls[] = {
    {DialogControl::Icon, -1, 11, 17, 20, 20, ""},
    {DialogControl::Static, -1, 40, 18, 119, 8, "ZUN Interface Program Version 1.20"},
    {DialogControl::DefButton, IDOK_BUTTON, 178, 7, 50, 14, "OK"},
};
inline constexpr DialogLayout kAboutDialog{IDD_ABOUTBOX, 235, 55, "Info über ZUN - Interface",
                                           kAboutControls};

// The combo box's height includes its dropped list.
inline constexpr DialogControl kInterfaceControls[] = {
    {DialogControl::DropDownCombo, IDC_PORT_COMBO, 7, 7, 109, 56, ""},
    {DialogControl::Button, IDC_SEARCH_ALL_PORTS, 7, 25, 109, 14, "&Search all ports"},
    {DialogControl::DefButton, IDOK_BUTTON, 7, 44, 58, 14, "OK"},
    {DialogControl::Button, IDCANCEL_BUTTON, 66, 44, 50, 14, "Cancel"},
};
inline constexpr DialogLayout kInterfaceDialog{IDD_INTERFACE, 123, 65, "Dialog",
                                               kInterfaceControls};

inline constexpr const DialogLayout* FindDialog(int id) {
    for (const DialogLayout* d : {&kAboutDialog, &kInterfaceDialog})
        if (d->id == id) return d;
    return nullptr;
}

}  // namespace res
