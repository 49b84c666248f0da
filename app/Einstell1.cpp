#include "Einstell1.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "FileAccess.h"

namespace {

constexpr const char* kPortNames[CInterfaceDlg::kPortCount] = {"COM1", "COM2", "COM3", "COM4",
                                                               "COM5", "COM6", "COM7", "COM8"};
constexpr std::size_t kMaxNameChars = 4;

// The index of an exact, case-sensitive port name; 0 (COM1) for anything else.
int IndexOfName(std::string_view text) {
    for (int k = 0; k < CInterfaceDlg::kPortCount; ++k)
        if (text == kPortNames[k]) return k;
    return 0;
}

}  // namespace

const char* CInterfaceDlg::PortName(int index) {
    return index >= 0 && index < kPortCount ? kPortNames[index] : kPortNames[0];
}

CInterfaceDlg::CInterfaceDlg() : fw::Dialog(IDD), m_strPortName(kPortNames[0]) {
    // Opened for update although only read: a write-protected file counts as absent. Only a
    // regular file is read: a FIFO in its place would hang the start-up.
    const int fd = fw::OpenRegularFile(kChoiceFile, O_RDWR).fd;
    if (fd < 0) return;
    std::FILE* f = ::fdopen(fd, "r+b");
    if (!f) {
        ::close(fd);
        return;
    }
    char line[10] = {};
    bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got) return;
    m_nPortIndex = IndexOfName(line);
    m_strPortName = kPortNames[m_nPortIndex];
}

void CInterfaceDlg::OnInitDialog(fw::DialogControls& controls) {
    for (const char* name : kPortNames) controls.AddString(IDC_PORT, name);
}

void CInterfaceDlg::DoDataExchange(fw::DataExchange& dx) {
    dx.ComboText(IDC_PORT, m_strPortName);
    if (!dx.m_bSaveAndValidate) return;
    dx.MaxChars(IDC_PORT, m_strPortName, kMaxNameChars);
    if (dx.Failed()) return;
    StoreChoice();
}

void CInterfaceDlg::StoreChoice() {
    m_nPortIndex = IndexOfName(m_strPortName);
    std::FILE* f = std::fopen(kChoiceFile, "w+b");
    if (!f) return;
    std::fwrite(kPortNames[m_nPortIndex], 1, 4, f);
    std::fclose(f);
}
