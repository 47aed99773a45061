"""A panel along the top of the screen, as a desktop's task bar is: a dock window that keeps
`height` pixels for itself with _NET_WM_STRUT_PARTIAL, so that the window manager leaves them out
of the work area. Its argument is the height."""

import subprocess
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, Gtk  # noqa: E402,F401

height = int(sys.argv[1])
width = Gdk.Screen.get_default().get_width()
window = Gtk.Window(title="dock")
window.set_type_hint(Gdk.WindowTypeHint.DOCK)
window.set_size_request(width, height)
window.move(0, 0)
window.realize()
# left, right, top, bottom, then the start and end of each: a strut along the whole top edge.
strut = [0, 0, height, 0, 0, 0, 0, 0, 0, width - 1, 0, 0]
subprocess.run(["xprop", "-id", str(window.get_window().get_xid()), "-f", "_NET_WM_STRUT_PARTIAL",
                "32c", "-set", "_NET_WM_STRUT_PARTIAL", ",".join(map(str, strut))], check=True)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
