// The X server's view of the screen, for the window tests: which top-level windows are there and
// when a popup (a menu that opens, an override-redirect window) is mapped or unmapped. Kept apart
// from the tests because Xlib's macros (None, Status, True, ...) clash with other headers.
#pragma once

#include <chrono>
#include <optional>

namespace xwatch {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// A connection to the display in $DISPLAY that watches the root window's children.
class RootWatch {
  public:
    RootWatch();
    ~RootWatch();
    RootWatch(const RootWatch&) = delete;
    RootWatch& operator=(const RootWatch&) = delete;
    bool Ok() const { return m_dpy != nullptr; }
    // The largest viewable top-level window that is no popup (without a window manager, the
    // program's main window).
    std::optional<Rect> MainWindow();
    // Forgets the maps and unmaps seen so far.
    void Forget();
    // Waits up to `wait` for a popup to be mapped (true) or, with mapped false, for the popup
    // last mapped to be unmapped.
    bool WaitPopup(bool mapped, std::chrono::milliseconds wait);

  private:
    void* m_dpy = nullptr;
    unsigned long m_popup = 0;
};

}  // namespace xwatch
