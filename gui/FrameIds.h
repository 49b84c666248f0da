// What the frame's files share: texts for the toolkit, and the program's command ids as the
// toolkit's menu ids.
#pragma once

#include <wx/string.h>

#include <string_view>

namespace frameids {

inline wxString Wx(std::string_view s) {
    return wxString::FromUTF8(s.data(), s.size());
}

// The toolkit takes menu ids below 0x7FFF only; the program's command ids (32768 to 0xEFFF)
// are shifted into that range for menu items, toolbar buttons and accelerators.
inline constexpr int kIdShift = 30000;
inline int WxId(unsigned command) {
    return static_cast<int>(command) - kIdShift;
}
inline unsigned CommandId(int wxId) {
    return static_cast<unsigned>(wxId + kIdShift);
}

}  // namespace frameids
