"""The real program under window managers that place new windows themselves, and under GNOME's
metacity and MATE's marco: the window goes to its spot, its right edge 10 px from the work
area's (the screen less the window manager's panels: fvwm3's default one on the right) and its
top 40 px down, whatever the window manager did first, still see-through; and it maps over the
focused window without asking for the user's attention."""

import os
import subprocess
import unittest

import own_desktop
from polling import poll
import suite
import xdisplay

BINARY = suite.BINARY
TYPING_WINDOW = os.path.join(os.path.dirname(os.path.abspath(__file__)), "typing_window.py")
SCREEN = (0, 0, 1920, 1080)


def work_area():
    """(x, y, width, height) of the first desktop's work area, the screen where the window
    manager names none."""
    out = subprocess.run(["xprop", "-root", "_NET_WORKAREA"], capture_output=True,
                         text=True).stdout
    if "=" not in out:
        return SCREEN
    return tuple(int(v) for v in out.split("=")[1].split(",")[:4])


def installed(program):
    return any(os.access(os.path.join(d, program), os.X_OK)
               for d in os.environ.get("PATH", "").split(os.pathsep))


class UnderWindowManager:
    WINDOW_MANAGER = None

    @classmethod
    def setUpClass(cls):
        if not installed(cls.WINDOW_MANAGER):
            raise unittest.SkipTest(f"{cls.WINDOW_MANAGER} is not installed")
        cls.desktop = own_desktop.Desktop(window_manager=cls.WINDOW_MANAGER).start()
        cls.addClassCleanup(cls.desktop.stop)
        cls.process = None
        try:
            cls.before_velmo()
            cls.process = xdisplay.start(BINARY)
            cls.addClassCleanup(xdisplay.stop, cls.process)
            cls.window = own_desktop.wait_for_client("velmo", cls.process)
        except AssertionError as e:
            raise AssertionError(str(e) + cls.explain()) from None

    @classmethod
    def before_velmo(cls):
        pass

    @classmethod
    def explain(cls):
        velmo = xdisplay.errors(cls.process) if cls.process else "(not started)"
        return f"{cls.desktop.logs()}\n--- velmo:\n{velmo}"

    def test_at_its_spot(self):
        x, y, width, height = work_area()
        spot = (x + width - 10, y + 40)

        def placed():
            info = xdisplay.window_info(self.window)
            return (info["x"] + info["width"], info["y"]) == spot
        try:
            poll(placed, 10, f"the window's right edge at {spot[0]} and its top at {spot[1]}")
        except AssertionError as e:
            raise AssertionError(f"{e}: {xdisplay.window_info(self.window)}"
                                 + self.explain()) from None
        self.assertIsNone(self.process.poll(), self.explain())
        # Still see-through: not taken for a window fluxbox has lost the frame of.
        self.assertEqual(xdisplay.window_info(self.window)["depth"], 32)


class UnderFvwm3(UnderWindowManager, unittest.TestCase):
    WINDOW_MANAGER = "fvwm3"


class UnderJwm(UnderWindowManager, unittest.TestCase):
    WINDOW_MANAGER = "jwm"


class UnderAwesome(UnderWindowManager, unittest.TestCase):
    WINDOW_MANAGER = "awesome"


class UnderI3(UnderWindowManager, unittest.TestCase):
    WINDOW_MANAGER = "i3"


class UnderFluxbox(UnderWindowManager, unittest.TestCase):
    WINDOW_MANAGER = "fluxbox"


class UnderMetacity(UnderWindowManager, unittest.TestCase):
    """velmo maps over the focused window, which GNOME's window managers answer with a request
    for attention when they think it was denied the focus."""
    WINDOW_MANAGER = "metacity"

    @classmethod
    def before_velmo(cls):
        cls.typing = subprocess.Popen(["/usr/bin/python3", TYPING_WINDOW, "typing", "1200",
                                       "100", "500", "400"])
        cls.addClassCleanup(cls.typing.wait)
        cls.addClassCleanup(cls.typing.kill)
        typing_window = own_desktop.wait_for_client("typing", cls.typing)
        xdisplay.run("xdotool", "windowactivate", "--sync", typing_window)
        poll(lambda: int(xdisplay.run("xdotool", "getwindowfocus")) == int(typing_window, 16),
             what="the typing window taking the focus")

    def test_maps_without_asking_for_attention(self):
        def state():
            text = xdisplay.window_property(self.window, "_NET_WM_STATE")
            return {atom.strip() for atom in text.partition("=")[2].split(",")}
        # The window manager writes the whole state at once when it shows the window.
        poll(lambda: "_NET_WM_STATE_BELOW" in state(), what="metacity managing the window")
        self.assertNotIn("_NET_WM_STATE_DEMANDS_ATTENTION", state(), self.explain())


class UnderMarco(UnderMetacity):
    WINDOW_MANAGER = "marco"


if __name__ == "__main__":
    suite.main()
