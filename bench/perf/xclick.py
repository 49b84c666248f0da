"""xclick: clicks on an X display as a user's mouse does (XTest) and sees the menu that opens
(a MapNotify of an override-redirect window on the root window). bench/run measures the window
program's click latency with it.

Only libX11.so.6 and libXtst.so.6 through ctypes: no package beyond what the toolkit needs.
"""

import ctypes
import select
import time

_x11 = ctypes.CDLL("libX11.so.6")
_xtst = ctypes.CDLL("libXtst.so.6")

Window = ctypes.c_ulong
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XDefaultRootWindow.restype = Window
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
_x11.XSelectInput.argtypes = [ctypes.c_void_p, Window, ctypes.c_long]
_x11.XFlush.argtypes = [ctypes.c_void_p]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XPending.argtypes = [ctypes.c_void_p]
_x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
_x11.XKeysymToKeycode.restype = ctypes.c_ubyte
_x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window),
                            ctypes.POINTER(Window), ctypes.POINTER(ctypes.POINTER(Window)),
                            ctypes.POINTER(ctypes.c_uint)]
_x11.XFree.argtypes = [ctypes.c_void_p]
_xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_int, ctypes.c_ulong]
_xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                       ctypes.c_ulong]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                    ctypes.c_ulong]


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int),
                ("depth", ctypes.c_int), ("visual", ctypes.c_void_p), ("root", Window),
                ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
                ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                ("screen", ctypes.c_void_p)]


_x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window,
                                      ctypes.POINTER(_XWindowAttributes)]


# XMapEvent and XUnmapEvent share their head; the last field is override_redirect in the one,
# from_configure in the other.
class _XMapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", Window), ("window", Window),
                ("override_redirect", ctypes.c_int)]


class _XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xmap", _XMapEvent), ("pad", ctypes.c_long * 24)]


_UNMAP_NOTIFY, _MAP_NOTIFY = 18, 19
_SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
_IS_VIEWABLE = 2
_XK_ESCAPE = 0xFF1B


class Display:
    """A connection to one X server that watches the root window's children being mapped and
    unmapped: a menu that opens is a new override-redirect child of the root."""

    def __init__(self, name):
        self.dpy = _x11.XOpenDisplay(name.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {name}")
        self.root = _x11.XDefaultRootWindow(self.dpy)
        self.fd = _x11.XConnectionNumber(self.dpy)
        _x11.XSelectInput(self.dpy, self.root, _SUBSTRUCTURE_NOTIFY_MASK)
        _x11.XSync(self.dpy, 0)
        self.escape = _x11.XKeysymToKeycode(self.dpy, _XK_ESCAPE)

    def close(self):
        if self.dpy:
            _x11.XCloseDisplay(self.dpy)
            self.dpy = None

    def frame(self):
        """The largest viewable window that is no popup, as (x, y, width, height), or None.
        Without a window manager a program's top-level window is a child of the root."""
        root, parent = Window(), Window()
        children, count = ctypes.POINTER(Window)(), ctypes.c_uint()
        if not _x11.XQueryTree(self.dpy, self.root, ctypes.byref(root), ctypes.byref(parent),
                               ctypes.byref(children), ctypes.byref(count)):
            return None
        best = None
        for i in range(count.value):
            a = _XWindowAttributes()
            if not _x11.XGetWindowAttributes(self.dpy, children[i], ctypes.byref(a)):
                continue
            if a.map_state != _IS_VIEWABLE or a.override_redirect:
                continue
            if best is None or a.width * a.height > best[2] * best[3]:
                best = (a.x, a.y, a.width, a.height)
        if children:
            _x11.XFree(children)
        return best

    def move(self, x, y):
        _xtst.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        _x11.XSync(self.dpy, 0)

    def click(self):
        """Presses and releases the first button where the pointer is; returns the moment
        (time.monotonic()) the press was handed to the server."""
        _xtst.XTestFakeButtonEvent(self.dpy, 1, 1, 0)
        _xtst.XTestFakeButtonEvent(self.dpy, 1, 0, 0)
        t = time.monotonic()
        _x11.XFlush(self.dpy)
        return t

    def key_escape(self):
        _xtst.XTestFakeKeyEvent(self.dpy, self.escape, 1, 0)
        _xtst.XTestFakeKeyEvent(self.dpy, self.escape, 0, 0)
        _x11.XFlush(self.dpy)

    def drain(self):
        """Forgets the events that came so far."""
        ev = _XEvent()
        _x11.XSync(self.dpy, 0)
        while _x11.XPending(self.dpy):
            _x11.XNextEvent(self.dpy, ctypes.byref(ev))

    def wait(self, want, window=None, timeout=10.0):
        """Waits for a MapNotify of an override-redirect window (want "map") or an UnmapNotify
        of window (want "unmap"). Returns (moment it was read, window), or None after the
        time-out."""
        ev = _XEvent()
        end = time.monotonic() + timeout
        while True:
            while _x11.XPending(self.dpy):
                _x11.XNextEvent(self.dpy, ctypes.byref(ev))
                now = time.monotonic()
                if (want == "map" and ev.type == _MAP_NOTIFY and ev.xmap.override_redirect and
                        (window is None or ev.xmap.window == window)):
                    return now, ev.xmap.window
                if (want == "unmap" and ev.type == _UNMAP_NOTIFY and
                        (window is None or ev.xmap.window == window)):
                    return now, ev.xmap.window
            left = end - time.monotonic()
            if left <= 0:
                return None
            select.select([self.fd], [], [], left)
