"""Which window of an X display is above which. With a window manager the order is its
own (_NET_CLIENT_LIST_STACKING, client windows bottom to top); without one it is the X
server's (the root's mapped children, bottom to top, as XQueryTree gives them)."""
import ctypes
import ctypes.util
import os
import re
import subprocess

_x11 = None


def _lib():
    global _x11
    if _x11 is None:
        x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        _x11 = x
    return _x11


def _xprop(display, *args):
    return subprocess.run(["xprop", *args], capture_output=True, text=True,
                          env=dict(os.environ, DISPLAY=display)).stdout


def wm_running(display):
    return "window id" in _xprop(display, "-root", "_NET_SUPPORTING_WM_CHECK")


def mapped(window, display):
    return "IsViewable" in subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True,
                                          env=dict(os.environ, DISPLAY=display)).stdout


def server_order(display):
    """The root's children, bottom to top (the X server's own stacking)."""
    x = _lib()
    connection = x.XOpenDisplay(display.encode())
    assert connection, "no X display " + display
    try:
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        assert x.XQueryTree(connection, x.XDefaultRootWindow(connection), ctypes.byref(root), ctypes.byref(parent),
                            ctypes.byref(children), ctypes.byref(count))
        order = [children[i] for i in range(count.value)]
        if children:
            x.XFree(children)
        return order
    finally:
        x.XCloseDisplay(connection)


def stacking(display):
    """The windows a user can see stacked, bottom to top: the managed ones as the window
    manager stacks them, or, with none, the root's mapped children."""
    if wm_running(display):
        return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", _xprop(display, "-root", "_NET_CLIENT_LIST_STACKING"))]
    return [w for w in server_order(display) if mapped(w, display)]


def above(display, window, others):
    """Whether `window` is stacked above every one of `others` that is stacked at all."""
    order = stacking(display)
    if window not in order:
        return False
    under = [order.index(o) for o in others if o in order]
    return bool(under) and order.index(window) > max(under)
