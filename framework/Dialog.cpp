/*
 * The dialog's two entry points and two exchange steps. InitDialog runs OnInitDialog and then a
 * show-direction exchange. UpdateData builds a fresh DataExchange on each call, runs
 * DoDataExchange and returns false if any step called Fail. Once an exchange has failed, ComboText
 * and MaxChars return without touching the controls.
 */
#include "Dialog.h"

#include <cctype>
#include <iostream>

namespace fw {

namespace {

// Compares byte by byte through tolower. An empty prefix matches any text, and "com" matches
// "COM1".
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (prefix.size() > text.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        auto a = static_cast<unsigned char>(text[i]);
        auto b = static_cast<unsigned char>(prefix[i]);
        if (std::tolower(a) != std::tolower(b)) return false;
    }
    return true;
}

// Characters of a UTF-8 text: bytes that do not continue a sequence.
std::size_t CharacterCount(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

void DataExchange::ComboText(int id, std::string& value) {
    if (m_bFailed) return;
    if (m_bSaveAndValidate) {
        value = m_controls.GetText(id);
        return;
    }
    int count = m_controls.GetCount(id);
    for (int i = 0; i < count; ++i) {
        // An empty value matches the first entry, so a nonempty list gets index 0 selected.
        if (StartsWithIgnoringCase(m_controls.GetLBText(id, i), value)) {
            m_controls.SetCurSel(id, i);
            return;
        }
    }
    m_controls.SetText(id, value);
}

void DataExchange::MaxChars(int id, const std::string& value, std::size_t maxChars) {
    if (m_bFailed || !m_bSaveAndValidate) return;
    if (CharacterCount(value) <= maxChars) return;
    std::string text =
        "Geben Sie bitte nicht mehr als " + std::to_string(maxChars) + " Zeichen ein.";
    // Without a host the message goes to stderr. The focus still moves to the control and the
    // exchange still fails.
    if (m_pHost)
        m_pHost->MessageBox(text, nullptr, MB_ICONEXCLAMATION);
    else
        std::cerr << kAppName << ": " << text << '\n';
    m_controls.SetFocus(id);
    Fail();
}

void Dialog::InitDialog(DialogControls& controls, Host* host) {
    OnInitDialog(controls);
    UpdateData(controls, host, false);
}

bool Dialog::UpdateData(DialogControls& controls, Host* host, bool save) {
    DataExchange dx(controls, save, host);
    DoDataExchange(dx);
    return !dx.Failed();
}

}  // namespace fw
