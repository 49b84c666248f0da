// novik-cli ports: which device each of COM1 to COM8 stands for, what adapter it is, and whether
// it can be opened now.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "PortText.h"
#include "v24.h"

namespace cli {

// One port's block: a head line "COM<n>  <device>" and indented "key: value" lines (from, by-id,
// usb, state), the keys without a value left out. Ends with a line end. Everything that comes
// from a device, a link, a file or another program is shown through Printable. A refused
// permission names the group to join, except for root (`asRoot`), whom a group does not help,
// and never the group root itself.
std::string FormatPort(const V24PortInfo& info, bool asRoot);

// The port's state and text made safe to show, as the search of all ports shows them too.
using host::PortStateText;
using host::Printable;

// Describes COM1 to COM8 to `out`, a blank line between the blocks. Returns the exit status: 0.
int PrintPorts(std::FILE* out);

}  // namespace cli
