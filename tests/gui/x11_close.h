// The window manager's close request, as a close box sends it. Kept apart from the tests
// because the X11 headers define names (None, Status, Bool) that clash with others.
#pragma once

namespace x11 {
// Sends WM_DELETE_WINDOW to the X window `window` on the display of $DISPLAY; false when the
// display could not be opened.
bool RequestClose(unsigned long window);
}  // namespace x11
