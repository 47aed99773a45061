"""A window the user types into, for the suites that check where the focus goes: an ordinary
toplevel with a text entry, titled by its first argument and placed at (x, y, width, height)."""

import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

title, x, y, width, height = sys.argv[1], *map(int, sys.argv[2:6])
window = Gtk.Window(title=title)
window.set_default_size(width, height)
window.move(x, y)
window.add(Gtk.Entry())
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
