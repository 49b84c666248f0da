// The few GTK calls that wxWidgets does not wrap. They are looked up at run time in the GTK
// library that wxWidgets already loaded, so the build needs no GTK headers.
#pragma once

#include <string_view>

class wxMenuItem;

namespace gtkbits {

// The lock keys' states as GDK keeps them from the display server's events (no round trip to
// the server, on X11 and Wayland alike); false when GDK cannot say.
enum class Lock { Caps, Num, Scroll };
bool LockOn(Lock lock);

// Shows `keyText` right-aligned beside the item's label, as a menu shows an accelerator, without
// binding any key: the item's real keys come from the frame's accelerator table. False when the
// item's widget could not be changed (it then shows its label alone).
bool ShowKeyText(wxMenuItem& item, std::string_view label, std::string_view keyText);

}  // namespace gtkbits
