/*
 * Watches top-level windows through one display connection. The constructor subscribes to the root
 * window's substructure notifications, so maps and unmaps of its children queue up as events.
 * MainWindow reads the current children directly, without those events. WaitPopup consumes the
 * queue and remembers the last override-redirect window mapped, so a later unmap wait matches that
 * window. Forget empties the queue, so a wait sees only later changes.
 */
#include "root_watch.h"

#include <X11/Xlib.h>
#include <poll.h>

namespace xwatch {

namespace {
Display* D(void* p) {
    return static_cast<Display*>(p);
}
}  // namespace

RootWatch::RootWatch() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return;
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    // The sync puts the selection in effect before Ok reports true.
    XSync(dpy, False);
    m_dpy = dpy;
}

RootWatch::~RootWatch() {
    if (m_dpy) XCloseDisplay(D(m_dpy));
}

std::optional<Rect> RootWatch::MainWindow() {
    Display* dpy = D(m_dpy);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count))
        return std::nullopt;
    std::optional<Rect> best;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(dpy, children[i], &a)) continue;
        if (a.map_state != IsViewable || a.override_redirect) continue;
        // On equal areas, the earlier child in XQueryTree's list stays.
        if (!best || a.width * a.height > best->w * best->h)
            best = Rect{a.x, a.y, a.width, a.height};
    }
    if (children) XFree(children);
    return best;
}

void RootWatch::Forget() {
    Display* dpy = D(m_dpy);
    XSync(dpy, False);
    XEvent ev;
    while (XPending(dpy)) XNextEvent(dpy, &ev);
}

bool RootWatch::WaitPopup(bool mapped, std::chrono::milliseconds wait) {
    Display* dpy = D(m_dpy);
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (mapped && ev.type == MapNotify && ev.xmap.override_redirect) {
                m_popup = ev.xmap.window;
                return true;
            }
            // Unmaps of other windows are discarded.
            if (!mapped && ev.type == UnmapNotify && ev.xunmap.window == m_popup) return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        // The return value is ignored: the loop drains pending events and rechecks the deadline
        // either way.
        poll(&p, 1, static_cast<int>(left));
    }
}

}  // namespace xwatch
