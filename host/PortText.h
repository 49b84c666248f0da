// What a port's state and a text from a device or another program look like to a person: shared
// by novik-cli's port list and the search of all ports in both programs.
#pragma once

#include <string>
#include <string_view>

#include "v24.h"

namespace host {

// The port's state as the port list shows it: "free", "missing (No such file or directory)", "in
// use by minicom (pid 812)", "no permission (...); join the group dialout: ...". A refused
// permission names the group to join, except for root (`asRoot`), whom a group does not help,
// and never the group root itself.
std::string PortStateText(const V24PortInfo& info, bool asRoot);

// Text as a terminal or a window may show it: control characters (C0, DEL and C1) and bytes that
// are no UTF-8 become \xNN, so that a USB descriptor string or a file name cannot move the
// cursor, change colours or retitle the window. Everything else stays as it is.
std::string Printable(std::string_view text);

}  // namespace host
