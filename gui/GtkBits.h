// The few GTK calls that wxWidgets does not wrap. They are looked up at run time in the GTK
// library that wxWidgets already loaded, so the build needs no GTK headers.
#pragma once

#include <string_view>

class wxMenuItem;

namespace gtkbits {

// Scroll Lock's state (wxGetKeyState only tells whether the key is held down); false when GDK
// cannot say.
bool ScrollLockOn();

// Shows `keyText` right-aligned beside the item's label, as a menu shows an accelerator, without
// binding any key: the item's real keys come from the frame's accelerator table. False when the
// item's widget could not be changed (it then shows its label alone).
bool ShowKeyText(wxMenuItem& item, std::string_view label, std::string_view keyText);

}  // namespace gtkbits
