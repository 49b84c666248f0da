#include "Einstell1.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "FileAccess.h"

namespace {

constexpr std::size_t kMaxNameChars = 4;

// The index of an exact, case-sensitive port name; 0 (COM1) for anything else.
int IndexOfName(std::string_view text) {
    for (int k = 0; k < CInterfaceDlg::kPortCount; ++k)
        if (text == CInterfaceDlg::PortName(k)) return k;
    return 0;
}

}  // namespace

const char* CInterfaceDlg::PortName(int index) {
    // The driver's names, port index 0 being COM1.
    return V24PortName(index >= 0 && index < kPortCount ? index + 1 : 1);
}

CInterfaceDlg::CInterfaceDlg() : fw::Dialog(IDD), m_strPortName(PortName(0)) {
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
    m_strPortName = PortName(m_nPortIndex);
}

void CInterfaceDlg::OnInitDialog(fw::DialogControls& controls) {
    for (int k = 0; k < kPortCount; ++k) controls.AddString(IDC_PORT, PortName(k));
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
    std::fwrite(PortName(m_nPortIndex), 1, 4, f);
    std::fclose(f);
}
