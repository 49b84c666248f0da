// The few GTK calls that wxWidgets does not wrap. They are looked up at run time in the GTK
// library that wxWidgets already loaded, so the build needs no GTK headers.
#pragma once

#include <functional>
#include <string>
#include <string_view>

class wxMenuItem;
class wxWindow;

namespace gtkbits {

// The lock keys' states as GDK keeps them from the display server's events (no round trip to
// the server, on X11 and Wayland alike); false when GDK cannot say.
enum class Lock { Caps, Num, Scroll };
bool LockOn(Lock lock);

// Shows `keyText` right-aligned beside the item's label, as a menu shows an accelerator, without
// binding any key: the item's real keys come from the frame's accelerator table. False when the
// item's widget could not be changed (it then shows its label alone).
bool ShowKeyText(wxMenuItem& item, std::string_view label, std::string_view keyText);

// A tooltip and the rectangle it belongs to, in the window's client coordinates.
struct Tip {
    std::string text;  // empty: the toolkit answers on its own
    int x = 0, y = 0, width = 0, height = 0;
};
using TipQuery = std::function<Tip(int x, int y, bool keyboard)>;
// Answers the tooltip queries of `window` with (*query)(x, y, keyboard). GTK places a tooltip
// under the rectangle it belongs to, and once the pointer leaves that rectangle it hides it and
// shows the next one under its own. `query` must live as long as the window. False when GTK's
// calls could not be found (the toolkit's tooltips stay).
bool PlaceTooltips(wxWindow& window, TipQuery* query);

// While one lives (around a modal box), a close request that the window manager sends to
// `window` is kept instead of lost: GTK drops it while a modal box holds the grab, and the
// toolkit ignores it while the window is disabled. Keepers nest; the outermost one tells.
class KeepCloseRequests {
  public:
    explicit KeepCloseRequests(wxWindow* window);
    ~KeepCloseRequests();
    KeepCloseRequests(const KeepCloseRequests&) = delete;
    KeepCloseRequests& operator=(const KeepCloseRequests&) = delete;
    // Whether a close request came that nobody acted on (the outermost keeper only).
    bool Kept() const;

  private:
    bool m_bCounted = false;
    bool m_bOutermost = false;
};

}  // namespace gtkbits
