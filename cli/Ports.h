// novik-cli ports: which device each of COM1 to COM8 stands for, what adapter it is, and whether
// it can be opened now.
#pragma once

#include <cstdio>
#include <string>

#include "v24.h"

namespace cli {

// One port's block: a head line "COM<n>  <device>" and indented "key: value" lines (from, by-id,
// usb, state), the keys without a value left out. Ends with a line end.
std::string FormatPort(const V24PortInfo& info);

// Describes COM1 to COM8 to `out`, a blank line between the blocks. Returns the exit status: 0.
int PrintPorts(std::FILE* out);

}  // namespace cli
