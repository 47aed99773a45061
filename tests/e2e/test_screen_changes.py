"""The real program on an X server whose screen can change (Xorg's dummy driver) under openbox:
whatever the resolution and wherever a second monitor is, the window is placed again at the top
right of the primary monitor, its right edge 10 px short of the monitor's and its top 40 px
down (10 px on a screen too short for its panels); on a shorter screen it fits again, and back
on a tall one it is again as it was. And under fluxbox, started after a change of the screen."""

import os
import re
import shutil
import unittest

import pyatspi

import accessible_tree
import drawing
import own_desktop
from polling import poll
import suite
import xdisplay

BINARY = suite.BINARY
UI = os.environ["VELMO_UI"]


def primary_monitor():
    """(x, y, width, height) of the monitor RandR calls primary."""
    for line in xdisplay.run("xrandr", "--listmonitors").splitlines():
        m = re.match(r"\s*\d+: \+?\*\S+ (\d+)/\d+x(\d+)/\d+\+(\d+)\+(\d+)", line)
        if m:
            width, height, x, y = map(int, m.groups())
            return x, y, width, height
    raise AssertionError("xrandr lists no primary monitor")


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

    def explain(self):
        return f"{self.desktop.logs()}\n--- velmo:\n{xdisplay.errors(self.process)}"

    def wait_at_spot(self, change, top=40):
        """Waits for the window's right edge 10 px short of the primary monitor's and its top `top`
        px below the monitor's."""
        x, y, width, height = primary_monitor()
        wanted = (x + width - 10, y + top)

        def edges():
            info = xdisplay.window_info(self.window)
            return info["x"] + info["width"], info["y"]
        try:
            poll(lambda: edges() == wanted, 10,
                 f"the window's top right corner at {wanted} after {change}")
        except AssertionError as e:
            raise AssertionError(f"{e}, not {edges()}" + self.explain()) from None

    def test_placed_again_after_each_change(self):
        self.wait_at_spot("the start")
        # 480 rows are too few for every panel even with the least room above it.
        steps = (
            ("a lower resolution", "1280x1024", 1280, 40),
            ("the first resolution again", "1920x1080", 1920, 40),
            ("the lowest resolution", "640x480", 640, 10),
            ("a middle resolution", "1024x768", 1024, 40),
            ("the first resolution at the end", "1920x1080", 1920, 40),
        )
        for change, mode, width, top in steps:
            with self.subTest(change=change):
                xdisplay.run("xrandr", "--output", "DUMMY0", "--mode", mode)
                self.assertEqual(screen_width(), width)
                self.wait_at_spot(change, top)
        self.assertEqual(self.process.poll(), None, self.explain())

    def test_stays_on_the_primary_monitor(self):
        # The dummy driver's second output is connected but has no modes until it is given one.
        xdisplay.run("xrandr", "--addmode", "DUMMY1", "1280x1024")
        self.addCleanup(xdisplay.run, "xrandr", "--output", "DUMMY1", "--off",
                        "--output", "DUMMY0", "--mode", "1920x1080", "--pos", "0x0")
        steps = (
            ("a second monitor on the right", "--output", "DUMMY1", "--mode", "1280x1024",
             "--pos", "1920x0", "--output", "DUMMY0", "--pos", "0x0"),
            ("the second monitor lower", "--output", "DUMMY1", "--pos", "1920x500"),
            ("the second monitor on the left", "--output", "DUMMY1", "--pos", "0x0",
             "--output", "DUMMY0", "--pos", "1280x0"),
            ("the primary monitor lower", "--output", "DUMMY0", "--pos", "1280x300"),
            ("the second monitor removed", "--output", "DUMMY1", "--off"),
        )
        for change, *args in steps:
            with self.subTest(change=change):
                xdisplay.run("xrandr", *args)
                self.wait_at_spot(change)
        self.assertEqual(self.process.poll(), None, self.explain())

    def test_fits_a_shorter_screen_and_is_as_before_back_on_a_tall_one(self):
        xdisplay.run("xrandr", "--output", "DUMMY0", "--mode", "1920x1080")
        self.wait_at_spot("the start")
        self.addCleanup(xdisplay.run, "xrandr", "--output", "DUMMY0", "--mode", "1920x1080")
        widgets = accessible_tree.identified(accessible_tree.find_application("velmo"), UI)
        graphs = [id for id, c in drawing.COMPONENTS.items() if c[3] != "bar"]

        def look():
            info = xdisplay.window_info(self.window)
            return ((info["x"], info["y"], info["width"], info["height"]),
                    widgets["label_quil_logo"].getState().contains(pyatspi.STATE_SHOWING),
                    {id: accessible_tree.extents(widgets[id])[3] for id in graphs})
        before = look()
        self.assertEqual(before[0][1:], (40, before[0][2], 1030), self.explain())
        self.assertEqual(before[2], {id: drawing.COMPONENTS[id][1] for id in graphs})

        xdisplay.run("xrandr", "--output", "DUMMY0", "--mode", "1366x768")
        def fitted():
            (x, y, width, height), logo, heights = look()
            return y + height <= 768 - 10 and not logo and all(
                heights[id] < drawing.COMPONENTS[id][1] for id in graphs)
        poll(fitted, 10, lambda: f"the window fitted to 1366 × 768, not {look()}")
        self.wait_at_spot("the shorter screen")

        xdisplay.run("xrandr", "--output", "DUMMY0", "--mode", "1920x1080")
        poll(lambda: look() == before, 10, lambda: f"the window as before, not {look()}")
        # Each graph drawn again at its full height: its outline's bottom corners are white.
        x, y = before[0][:2]

        def outlined():
            shot = xdisplay.Screenshot()
            for id in graphs:
                if not widgets[id].description:
                    continue
                width, height, _, _ = drawing.COMPONENTS[id]
                area = drawing.Area(shot, accessible_tree.extents(widgets[id]), width, height,
                                    beneath_x=x - 100)
                off = area.mismatches(drawing.shape_model(area))
                if off or area.coverage(0, height - 1) < 0.5:
                    return None
            return True
        poll(outlined, 10, "every graph drawn whole at its full height again")
        self.assertEqual(self.process.poll(), None, self.explain())


@unittest.skipUnless(os.geteuid() == 0, "Xorg needs root here")
@unittest.skipUnless(os.path.exists(own_desktop.XORG_DUMMY_DRIVER), "no Xorg dummy driver")
@unittest.skipUnless(shutil.which("fluxbox"), "fluxbox is not installed")
class StartedAfterAChangeUnderFluxbox(unittest.TestCase):
    """fluxbox cannot frame a window of a depth-32 visual once the screen has changed."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = own_desktop.Desktop(server="xorg-dummy", window_manager="fluxbox").start()
        cls.addClassCleanup(cls.desktop.stop)
        xdisplay.run("xrandr", "--addmode", "DUMMY1", "1280x1024")
        xdisplay.run("xrandr", "--output", "DUMMY1", "--mode", "1280x1024", "--pos", "1920x0",
                     "--output", "DUMMY0", "--pos", "0x0")
        cls.process = xdisplay.start(BINARY)
        cls.addClassCleanup(xdisplay.stop, cls.process)
        own_desktop.wait_for_client("velmo", cls.process)

    def test_at_its_spot(self):
        def edges():
            # The window may be made again: looked for each time.
            windows = own_desktop.clients("velmo")
            if len(windows) != 1:
                return None
            info = xdisplay.window_info(windows[0])
            return info["x"] + info["width"], info["y"]
        try:
            poll(lambda: edges() == (1910, 40), 10, "the window's right edge at 1910, its top at 40")
        except AssertionError as e:
            raise AssertionError(f"{e}, not {edges()}\n{self.desktop.logs()}\n--- velmo:\n"
                                 f"{xdisplay.errors(self.process)}") from None
        self.assertIsNone(self.process.poll())


if __name__ == "__main__":
    suite.main()
