"""The real program on an X server whose screen can change (Xorg's dummy driver) under openbox:
when the resolution changes, the window is placed again, 10 px short
of the right edge by its default width and 40 px from the top."""

import os
import unittest

import own_desktop
from polling import poll
import suite
import xdisplay

BINARY = os.environ.get("VELMO_BINARY", "velmo")
DEFAULT_WIDTH = 520


def place(screen_width):
    return screen_width - DEFAULT_WIDTH - 10, 40


def screen_width():
    for line in xdisplay.run("xdpyinfo").splitlines():
        if "dimensions:" in line:
            return int(line.split()[1].split("x")[0])
    raise AssertionError("xdpyinfo names no dimensions")


@unittest.skipUnless(os.geteuid() == 0, "Xorg needs root here")
@unittest.skipUnless(os.path.exists(own_desktop.XORG_DUMMY_DRIVER), "no Xorg dummy driver")
class ScreenChanges(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = own_desktop.Desktop(server="xorg-dummy", window_manager="openbox").start()
        cls.addClassCleanup(cls.desktop.stop)
        cls.process = xdisplay.start(BINARY)
        cls.addClassCleanup(xdisplay.stop, cls.process)
        cls.window = own_desktop.wait_for_client("velmo", cls.process)

    def position(self):
        info = xdisplay.window_info(self.window)
        return info["x"], info["y"]

    def test_placed_again_after_each_change(self):
        self.assertEqual(self.position(), place(1920))
        # The dummy driver reports its other outputs disconnected, which GTK leaves out of the
        # screen, so monitors come and go here only as the one output's modes.
        steps = (
            ("a lower resolution", "1280x1024", 1280),
            ("the first resolution again", "1920x1080", 1920),
            ("the lowest resolution", "640x480", 640),
            ("a middle resolution", "1024x768", 1024),
        )
        for change, mode, width in steps:
            with self.subTest(change=change):
                xdisplay.run("xrandr", "--output", "DUMMY0", "--mode", mode)
                self.assertEqual(screen_width(), width)
                poll(lambda: self.position() == place(width),
                                 what=f"the window at {place(width)} after {change}")
        self.assertEqual(self.process.poll(), None, xdisplay.errors(self.process))


if __name__ == "__main__":
    suite.main()
