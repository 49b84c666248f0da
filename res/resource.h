// Resource ids and the string table: commands, prompts and tooltips, shared by every host.
#pragma once

#include <string_view>

namespace res {

// Menu, toolbar, accelerators, icon and the document template share this id.
inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDD_INTERFACE = 130;
inline constexpr int IDC_PORT_COMBO = 1001;
// The Interface dialog's button that searches every port for the device.
inline constexpr int IDC_SEARCH_ALL_PORTS = 1002;

// The program's own commands.
inline constexpr unsigned ID_PUT_DATA = 32772;
inline constexpr unsigned ID_GET_DATA = 32774;
inline constexpr unsigned ID_FIRMWARE_UPDATE = 32776;
inline constexpr unsigned ID_INTERFACE = 32777;
inline constexpr unsigned ID_TEMPERAMENTS = 32780;
inline constexpr unsigned ID_ADJUSTMENT = 32781;
inline constexpr unsigned ID_WAIT_FOR_DATA = 32783;
inline constexpr unsigned ID_INSTRUMENT = 32784;
inline constexpr unsigned ID_DATA_UPDATE = 32785;
// File > Compare...: two data files, or a file and the working buffer, as the device sees them.
inline constexpr unsigned ID_FILE_COMPARE = 32786;

// The framework's standard commands.
inline constexpr unsigned ID_FILE_NEW = 57600;
inline constexpr unsigned ID_FILE_OPEN = 57601;
inline constexpr unsigned ID_FILE_SAVE = 57603;
inline constexpr unsigned ID_FILE_SAVE_AS = 57604;
inline constexpr unsigned ID_FILE_PRINT_SETUP = 57606;
inline constexpr unsigned ID_FILE_PRINT = 57607;
inline constexpr unsigned ID_FILE_PRINT_DIRECT = 57608;
inline constexpr unsigned ID_FILE_PRINT_PREVIEW = 57609;
inline constexpr unsigned ID_EDIT_COPY = 57634;
inline constexpr unsigned ID_EDIT_CUT = 57635;
inline constexpr unsigned ID_EDIT_PASTE = 57637;
inline constexpr unsigned ID_EDIT_UNDO = 57643;
inline constexpr unsigned ID_APP_ABOUT = 57664;
inline constexpr unsigned ID_APP_EXIT = 57665;
inline constexpr unsigned ID_HELP_FINDER = 57667;
inline constexpr unsigned ID_CONTEXT_HELP = 57669;
inline constexpr unsigned ID_HELP = 57670;
inline constexpr unsigned ID_DEFAULT_HELP = 57671;
inline constexpr unsigned ID_NEXT_PANE = 57680;
inline constexpr unsigned ID_PREV_PANE = 57681;

// Status bar indicators.
inline constexpr unsigned ID_INDICATOR_CAPS = 59137;
inline constexpr unsigned ID_INDICATOR_NUM = 59138;
inline constexpr unsigned ID_INDICATOR_SCRL = 59139;

// Frame bars.
inline constexpr int AFX_IDW_TOOLBAR = 59392;
inline constexpr int AFX_IDW_STATUS_BAR = 59393;

// Timer of the view's control tick.
inline constexpr unsigned TICK_TIMER_ID = 101;
inline constexpr unsigned TICK_PERIOD_MS = 10;

// Document template string: window title, base name, new-dialog name, filter, extension,
// file type id, file type name.
inline constexpr std::string_view kDocTemplate =
    "ZUN-DATA-TRANSFER\n\nNOVIK\nDateityp  (*.txt)\n.txt\nNOVIK.Document\nNOVIK Document";
inline constexpr std::string_view kWindowTitle = "ZUN-DATA-TRANSFER";
inline constexpr std::string_view kFileFilterName = "Dateityp  (*.txt)";
inline constexpr std::string_view kFileExtension = ".txt";
inline constexpr std::string_view kIdleMessage = "Drücken Sie F1, um Hilfe zu erhalten.";

struct CommandString {
    unsigned id;
    std::string_view text;  // status-bar prompt, then optionally "\n" and the tooltip
};

// The string table entries of the commands, exact, blanks included.
inline constexpr CommandString kCommandStrings[] = {
    {ID_FILE_NEW, "Preparing interface-programm for new data"},
    {ID_FILE_OPEN, "Opens a existing ZUN-File"},
    {ID_FILE_SAVE, "Saves ZUN-data from RAM to disc"},
    {ID_FILE_SAVE_AS, "Saves the ZUN-data with a new name from RAM to disc"},
    {ID_FILE_COMPARE, "Shows what differs between two ZUN-files as the device sees them"},
    {ID_APP_EXIT, "Exit ZUN - interface - program"},
    {ID_HELP_FINDER, "Listet die Hilfethemen auf.\nHilfethemen"},
    {ID_APP_ABOUT, "Zeigt Programminformationen und die Versionsnummer an.\nInfo"},
    {ID_PUT_DATA, "PUT DATA FROM PC TO ZUN \nPUT DATA FROM PC TO ZUN"},
    {ID_GET_DATA, "GET DATA FROM ZUN TO PC\nGET DATA FROM ZUN TO PC"},
    {ID_FIRMWARE_UPDATE, "FIRMWARE AND DATA UPDATE\nFIRMWARE AND DATA UPDATE"},
    {ID_TEMPERAMENTS,
     "HISTORICAL TEMPERAMENTS FROM ZUN TO PC \n HISTORICAL TEMPERAMENTS FROM ZUN TO PC "},
    {ID_ADJUSTMENT, "AJUSTMENT FROM ZUN TO PC \n  AJUSTMENT FROM ZUN TO PC "},
    {ID_WAIT_FOR_DATA, "WAIT FOR DATA FROM ZUN TO PC\nWAIT FOR DATA FROM ZUN TO PC"},
    {ID_INSTRUMENT, "ACTUAL INSTURMENT FROM ZUN TO PC \n  ACTUAL INSTURMENT FROM ZUN TO PC "},
    {ID_DATA_UPDATE, "DATA UPDATE\nDATA UPDATE\n"},
};

// The whole string of a command, or an empty view when it has none (32777, for example).
constexpr std::string_view CommandText(unsigned id) {
    for (const auto& s : kCommandStrings)
        if (s.id == id) return s.text;
    return {};
}
// The part before the first line break: the status-bar prompt.
constexpr std::string_view CommandPrompt(unsigned id) {
    std::string_view s = CommandText(id);
    return s.substr(0, s.find('\n'));
}
// The part after the first line break up to the next one: the tooltip (empty when none).
constexpr std::string_view CommandTooltip(unsigned id) {
    std::string_view s = CommandText(id);
    auto nl = s.find('\n');
    if (nl == std::string_view::npos) return {};
    s.remove_prefix(nl + 1);
    return s.substr(0, s.find('\n'));
}

}  // namespace res
