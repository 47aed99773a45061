"""Looking at the virtual X display from outside: windows, their properties and pixels."""

import ctypes
import os
import re
import subprocess
import tempfile

from polling import poll
import suite


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def mapped_windows(name):
    """Ids of the viewable top-level windows called `name`."""
    ids = []
    for line in run("xwininfo", "-root", "-children").splitlines():
        m = re.match(r'\s+(0x[0-9a-f]+) "([^"]*)"', line)
        if m and m.group(2) == name:
            try:
                viewable = window_info(m.group(1))["map_state"] == "IsViewable"
            except subprocess.CalledProcessError:
                viewable = False  # destroyed since the listing
            if viewable:
                ids.append(m.group(1))
    return ids


def window_info(window_id):
    text = run("xwininfo", "-id", window_id)

    def field(label):
        return re.search(label + r":\s+(\S+)", text).group(1)

    return {
        "x": int(field("Absolute upper-left X")),
        "y": int(field("Absolute upper-left Y")),
        "width": int(field("Width")),
        "height": int(field("Height")),
        "depth": int(field("Depth")),
        "map_state": field("Map State"),
    }


def window_property(window_id, name):
    return run("xprop", "-id", window_id, name).strip()


def wait_for_window(name, process, timeout=20.0):
    def mapped():
        if process.poll() is not None:
            raise AssertionError(f"{name} exited with {process.returncode} before mapping")
        return mapped_windows(name)

    return poll(mapped, timeout, f"a mapped {name} window")[0]


class Screenshot:
    """The root window as the compositing manager left it, as 8-bit RGB; or another picture in
    binary PPM (`data`)."""

    def __init__(self, data=None):
        if data is None:
            data = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"],
                                  check=True, capture_output=True).stdout
        fields = []
        pos = 0
        while len(fields) < 4:  # magic, width, height, maximum
            while data[pos:pos + 1].isspace():
                pos += 1
            end = pos
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[pos:end])
            pos = end
        assert fields[0] == b"P6" and fields[3] == b"255", fields
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = data[pos + 1:]

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.pixels[i:i + 3])

    def region(self, x, y, width, height):
        """The pixels of a rectangle, row after row, clipped to the picture."""
        left, right = max(0, x), min(self.width, x + width)
        return b"".join(self.pixels[(row * self.width + left) * 3:(row * self.width + right) * 3]
                        for row in range(max(0, y), min(self.height, y + height)))

    def save(self, path):
        with open(path, "wb") as f:
            f.write(b"P6 %d %d 255\n" % (self.width, self.height) + self.pixels)


def start(binary, env=None, args=()):
    """Starts the program with its standard error kept in a file, for `errors`."""
    log = tempfile.TemporaryFile()
    process = subprocess.Popen([binary, *args], env=env or os.environ.copy(),
                               stdout=subprocess.DEVNULL, stderr=log)
    process.log = log
    return process


def errors(process):
    process.log.seek(0)
    return process.log.read().decode(errors="replace")


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    if not process.log.closed:
        suite.keep_output(os.path.basename(process.args[0]), errors(process))
        process.log.close()


class _ClientMessageEvent(ctypes.Structure):
    # XClientMessageEvent, padded to the size of an XEvent (24 longs).
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


def _xlib():
    """libX11 with the signatures of the calls made here, and a connection to the display."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XGetSelectionOwner.restype = ctypes.c_ulong
    xlib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(_ClientMessageEvent)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(None)
    if not display:
        raise AssertionError("cannot open the X display")
    return xlib, display


def selection_owner(name):
    """The window that owns the selection `name`, or 0 for none."""
    xlib, display = _xlib()
    try:
        return xlib.XGetSelectionOwner(display, xlib.XInternAtom(display, name.encode(), 0))
    finally:
        xlib.XCloseDisplay(display)


def close_window(window_id):
    """Asks the window to close as a window manager's close button does (ICCCM WM_DELETE_WINDOW);
    the display has no window manager to turn a _NET_CLOSE_WINDOW request into one."""
    xlib, display = _xlib()
    try:
        event = _ClientMessageEvent()
        event.type = 33  # ClientMessage
        event.window = int(window_id, 16)
        event.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        if not xlib.XSendEvent(display, event.window, 0, 0, ctypes.byref(event)):
            raise AssertionError("XSendEvent failed")
        xlib.XFlush(display)
    finally:
        xlib.XCloseDisplay(display)
