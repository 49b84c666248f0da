// Reads arbitrary bytes as the port choice file "ZUN.INI" by constructing the interface settings,
// then stores an arbitrary entered text. The input is the file, the byte 0xFF and the text;
// without a 0xFF it is the file alone. Checked against the file's rules,
// worked out here: the first line (at most 9 characters, a line feed belonging to it) names the
// port only when, up to a NUL byte, it is exactly "COM1" to "COM8"; anything else is COM1; a
// stored text is mapped the same way (exactly, the whole text) and the file then holds exactly
// the four characters of the port's name.
#include <cstdint>
#include <string>

#include "Einstell1.h"
#include "fuzz_support.h"

using namespace fuzzsupport;

namespace {

int IndexOf(const std::string& text) {
    for (int k = 0; k < 8; ++k)
        if (text == "COM" + std::to_string(k + 1)) return k;
    return 0;
}

int IndexFromFile(const std::string& file) {
    std::string line = file.substr(0, 9);
    const auto lf = line.find('\n');
    if (lf != std::string::npos) line.resize(lf + 1);
    return IndexOf(line.substr(0, line.find('\0')));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnterPrivateDirectory("novik-fuzz-port-choice");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    const auto sep = in.find('\xFF');
    const std::string file = in.substr(0, sep);
    WriteFile(CInterfaceDlg::kChoiceFile, file);

    CInterfaceDlg dlg;
    const int index = IndexFromFile(file);
    FUZZ_CHECK(dlg.m_nPortIndex == index);
    FUZZ_CHECK(dlg.m_strPortName == CInterfaceDlg::PortName(index));
    if (sep == std::string::npos) return 0;

    dlg.m_strPortName = in.substr(sep + 1);
    dlg.StoreChoice();
    const int stored = IndexOf(dlg.m_strPortName);
    FUZZ_CHECK(dlg.m_nPortIndex == stored);
    FUZZ_CHECK(dlg.m_strPortName == in.substr(sep + 1));
    FUZZ_CHECK(ReadFile(CInterfaceDlg::kChoiceFile) == CInterfaceDlg::PortName(stored));
    CInterfaceDlg again;
    FUZZ_CHECK(again.m_nPortIndex == stored);
    return 0;
}
