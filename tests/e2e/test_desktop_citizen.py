"""The real program under real window managers with a compositor, beside a window the user
types into: it never takes the focus, stays on every workspace below other windows and out of
task lists, and does not dim while another window has the focus."""

import os
import re
import subprocess
import unittest

import accessible_tree
import contrast
import own_desktop
from polling import poll
import suite
import xdisplay

BINARY = suite.BINARY
UI = os.environ["VELMO_UI"]
TYPING_WINDOW = os.path.join(os.path.dirname(os.path.abspath(__file__)), "typing_window.py")
# A point of the window that no widget and no other window covers.
EMPTY_SPOT = (1390 + 260, 40 + 1000)
SECTION_TITLES = ("label_process", "label_cpu", "label_ram", "label_network", "label_disk")
# The default text colour as drawn at full coverage over the window's background.
TEXT_INK = (238, 238, 236)
# Rows of the screen below the typing window and its frame, where only velmo draws.
BELOW_TYPING = 600


def root_property(name):
    return subprocess.run(["xprop", "-root", name], capture_output=True, text=True).stdout


def stacking():
    """Managed windows from bottom to top."""
    listed = root_property("_NET_CLIENT_LIST_STACKING").partition("#")[2]  # none at first
    return [hex(int(w, 16)) for w in listed.replace(",", " ").split()]


def focus():
    return subprocess.run(["xdotool", "getwindowfocus"], capture_output=True,
                          text=True).stdout.strip()


def desktops():
    return int(root_property("_NET_NUMBER_OF_DESKTOPS").partition("=")[2])


def redrawn(window):
    """A condition that comes true once velmo's window, below the typing window, shows other
    pixels than now: a later tick drawn."""
    info = xdisplay.window_info(window)

    def rows():
        shot = xdisplay.Screenshot()
        return [shot.pixels[3 * (y * shot.width + info["x"]):
                            3 * (y * shot.width + info["x"] + info["width"])]
                for y in range(BELOW_TYPING, info["y"] + info["height"])]

    first = rows()
    return lambda: rows() != first


class _Broken(Exception):
    pass


def holds_until_caught_up(condition, window):
    """Whether `condition()` holds at every look until velmo has drawn a later tick and the
    window manager has then answered two requests: by then both have handled every event that
    came before."""
    def until(done, what):
        def look():
            if not condition():
                raise _Broken
            return done()
        poll(look, what=what, interval=0.05)

    try:
        until(redrawn(window), "velmo drawing a later tick")
        count = desktops()
        for wanted in (count + 1, count):
            xdisplay.run("wmctrl", "-n", str(wanted))
            until(lambda: desktops() == wanted, f"the window manager keeping {wanted} workspaces")
    except _Broken:
        return False
    return condition()


class DesktopCitizen:
    WINDOW_MANAGER = None

    @classmethod
    def setUpClass(cls):
        cls.desktop = own_desktop.Desktop(window_manager=cls.WINDOW_MANAGER).start()
        cls.addClassCleanup(cls.desktop.stop)
        cls.process = xdisplay.start(BINARY)
        cls.addClassCleanup(xdisplay.stop, cls.process)
        cls.window = own_desktop.wait_for_client("velmo", cls.process)

    def setUp(self):
        # Overlapping the left part of ours, away from EMPTY_SPOT; one per test, as one test
        # closes it.
        self.typing = subprocess.Popen(["/usr/bin/python3", TYPING_WINDOW, "typing", "1200",
                                        "100", "500", "400"])
        self.addCleanup(self.typing.wait)
        self.addCleanup(self.typing.kill)
        self.typing_window = own_desktop.wait_for_client("typing", self.typing)
        xdisplay.run("xdotool", "windowactivate", "--sync", self.typing_window)
        self.typing_focus = poll(
            lambda: focus() if int(focus()) == int(self.typing_window, 16) else None,
            what="the typing window taking the focus")

    def test_offers_no_input(self):
        self.assertIn("Client accepts input or input focus: False",
                      xdisplay.window_property(self.window, "WM_HINTS"))
        self.assertNotIn("WM_TAKE_FOCUS", xdisplay.window_property(self.window, "WM_PROTOCOLS"))

    def test_a_click_leaves_the_focus_where_it_was(self):
        xdisplay.run("xdotool", "mousemove", *map(str, EMPTY_SPOT), "click", "1")
        self.assertTrue(holds_until_caught_up(lambda: focus() == self.typing_focus, self.window),
                        f"focus went to {focus()}")
        self.assertLess(stacking().index(self.window), stacking().index(self.typing_window))

    def test_not_focused_when_the_last_other_window_closes(self):
        self.typing.terminate()
        self.typing.wait()
        poll(lambda: not own_desktop.clients("typing"),
                         what="the typing window gone")
        self.assertTrue(holds_until_caught_up(lambda: focus() != str(int(self.window, 16)),
                                              self.window), "the focus went to velmo")

    def test_state_hints(self):
        wanted = {"_NET_WM_STATE_BELOW", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}
        # A window manager that does not support STICKY drops it from the state it keeps; it
        # then marks the window for every workspace as _NET_WM_DESKTOP all-ones.
        if "_NET_WM_STATE_STICKY" in root_property("_NET_SUPPORTED"):
            wanted.add("_NET_WM_STATE_STICKY")

        def state():
            text = xdisplay.window_property(self.window, "_NET_WM_STATE")
            return {atom.strip() for atom in text.partition("=")[2].split(",")}

        poll(lambda: wanted <= state(), what=f"{wanted} in {state()}")
        self.assertEqual(xdisplay.window_property(self.window, "_NET_WM_DESKTOP"),
                         "_NET_WM_DESKTOP(CARDINAL) = 4294967295")

    def test_shown_on_every_workspace(self):
        xdisplay.run("wmctrl", "-n", "2")
        self.addCleanup(xdisplay.run, "wmctrl", "-s", "0")
        xdisplay.run("wmctrl", "-s", "1")
        poll(lambda: "= 1" in root_property("_NET_CURRENT_DESKTOP"),
                         what="the switch to the second workspace")
        poll(lambda: xdisplay.window_info(self.typing_window)["map_state"] !=
                         "IsViewable", what="the typing window hidden with its workspace")
        self.assertEqual(xdisplay.window_info(self.window)["map_state"], "IsViewable")

    def test_stays_below_a_window_raised_over_it(self):
        xdisplay.run("wmctrl", "-i", "-r", self.typing_window, "-e", "0,1400,100,500,400")
        xdisplay.run("wmctrl", "-i", "-a", self.typing_window)
        poll(lambda: stacking()[-1] == self.typing_window,
                         what="the typing window on top")
        self.assertLess(stacking().index(self.window), stacking().index(self.typing_window))

    def test_text_does_not_dim_while_another_window_has_the_focus(self):
        widgets = accessible_tree.identified(accessible_tree.find_application("velmo"), UI)
        typing = xdisplay.window_info(self.typing_window)
        shot = xdisplay.Screenshot()
        inks = {}
        for id in SECTION_TITLES:
            x, y, width, height = accessible_tree.extents(widgets[id])
            if y < typing["y"] + typing["height"] and typing["y"] < y + height:
                continue  # maybe under the typing window
            inks[id] = contrast.label_look(shot, (x, y, width, height))[1]
        self.assertGreaterEqual(len(inks), 2)
        for id, ink in inks.items():
            for channel, expected in zip(ink, TEXT_INK):
                self.assertAlmostEqual(channel, expected, delta=4, msg=f"{id}: {ink}")

def window_types(window):
    try:
        return xdisplay.window_property(window, "_NET_WM_WINDOW_TYPE")
    except subprocess.CalledProcessError:
        return ""  # gone since the listing


def installed(program):
    return subprocess.run(["which", program], capture_output=True).returncode == 0


def top_level(window):
    """The root's child that holds `window`: its frame, or the window itself."""
    while True:
        tree = xdisplay.run("xwininfo", "-id", window, "-tree")
        parent = re.search(r"Parent window id: (0x[0-9a-f]+)(.*)", tree)
        if "(the root window)" in parent.group(2):
            return window
        window = parent.group(1)


def stacked_above(upper, lower):
    """Whether the X server stacks `upper`'s frame above `lower`'s, whatever the window manager
    says in _NET_CLIENT_LIST_STACKING."""
    order = [line.split()[0] for line in xdisplay.run("xwininfo", "-root", "-children").splitlines()
             if line.startswith("     0x")]  # top to bottom
    return order.index(top_level(upper)) < order.index(top_level(lower))


class BesideTheDesktopsOwnWindow:
    """Under a window manager with a file manager drawing the desktop, which the window manager
    raises over other desktop windows when it is clicked."""
    WINDOW_MANAGER = None
    FILE_MANAGER = None

    @classmethod
    def setUpClass(cls):
        for program in (cls.WINDOW_MANAGER, cls.FILE_MANAGER[0]):
            if not installed(program):
                raise unittest.SkipTest(f"{program} is not installed")
        cls.desktop = own_desktop.Desktop(window_manager=cls.WINDOW_MANAGER).start()
        cls.addClassCleanup(cls.desktop.stop)
        file_manager = cls.desktop.start_program(cls.FILE_MANAGER, cls.FILE_MANAGER[0])
        try:
            cls.desktop_window = poll(
                lambda: file_manager.poll() is None and cls.desktop_windows(),
                what=f"{cls.FILE_MANAGER[0]}'s desktop window")[0]
        except AssertionError as e:
            raise AssertionError(str(e) + cls.desktop.logs()) from None
        cls.process = xdisplay.start(BINARY)
        cls.addClassCleanup(xdisplay.stop, cls.process)
        cls.window = own_desktop.wait_for_client("velmo", cls.process)

    @staticmethod
    def desktop_windows():
        return [w for w in stacking() if "_NET_WM_WINDOW_TYPE_DESKTOP" in window_types(w)
                and w not in own_desktop.clients("velmo")]

    def explain(self):
        return (f"{self.desktop.logs()}\n--- velmo:\n{xdisplay.errors(self.process)}"
                f"\n--- stacking: {stacking()}")

    def empty_spot(self):
        """A point of the window where only its background is drawn."""
        info = xdisplay.window_info(self.window)
        return info["x"] + 260, info["y"] + 1000

    def own_pixels(self):
        """The pixels of a patch of the window's own background over the desktop."""
        x, y = self.empty_spot()
        return xdisplay.Screenshot().region(x, y, 20, 10)

    def wm_caught_up(self):
        """Returns once the window manager has answered two later requests: by then it has
        handled every event that came before."""
        count = desktops()
        for wanted in (count + 1, count):
            xdisplay.run("wmctrl", "-n", str(wanted))
            poll(lambda: desktops() == wanted, what=f"the window manager keeping {wanted} workspaces")

    # Named to run first in its class: once another window has had the focus, icewm raises
    # nothing at a click on the desktop.
    def test_a_click_on_the_desktop_and_another_leave_it_visible(self):
        try:
            poll(lambda: stacked_above(self.window, self.desktop_window), 10,
                 "velmo over the desktop at the start")
            # The window is drawn and composited once its pixels hold still.
            seen = [self.own_pixels()]
            poll(lambda: seen.append(self.own_pixels()) or seen[-1] == seen[-2], 10,
                 "velmo's pixels settling")
            shown = seen[-1]
            for click in ("the first click", "the second click"):
                xdisplay.run("xdotool", "mousemove", "300", "700", "click", "1")
                self.wm_caught_up()
                poll(lambda: self.own_pixels() == shown, 10,
                     f"velmo's own pixels on the screen after {click}")
            # marco's answer to a stacking request it refuses.
            self.assertNotIn("_NET_WM_STATE_DEMANDS_ATTENTION",
                             xdisplay.window_property(self.window, "_NET_WM_STATE"))
        except AssertionError as e:
            raise AssertionError(str(e) + self.explain()) from None

    def test_a_normal_window_raised_over_it_still_covers_it(self):
        typing = subprocess.Popen(["/usr/bin/python3", TYPING_WINDOW, "typing", "1300", "900",
                                   "500", "180"])
        self.addCleanup(typing.wait)
        self.addCleanup(typing.kill)
        typing_window = own_desktop.wait_for_client("typing", typing)
        x, y = self.empty_spot()
        xdisplay.run("wmctrl", "-i", "-r", typing_window, "-e", f"0,{x - 400},{y - 100},500,160")
        xdisplay.run("wmctrl", "-i", "-a", typing_window)
        poll(lambda: stacking()[-1] == typing_window, what="the typing window on top")
        order = stacking()
        self.assertLess(order.index(self.window), order.index(typing_window), self.explain())

        # Its own background, beside ours and over ours alike.
        def covered():
            shot = xdisplay.Screenshot()
            return shot.pixel(x, y) == shot.pixel(x - 350, y) and \
                stacked_above(typing_window, self.window)
        try:
            poll(covered, 10, "the typing window drawn over velmo")
        except AssertionError as e:
            raise AssertionError(str(e) + self.explain()) from None


class PcmanfmUnderOpenbox(BesideTheDesktopsOwnWindow, unittest.TestCase):
    WINDOW_MANAGER = "openbox"
    FILE_MANAGER = ["pcmanfm", "--desktop"]


# MATE's pair: marco has no _NET_RESTACK_WINDOW.
class CajaUnderMarco(BesideTheDesktopsOwnWindow, unittest.TestCase):
    WINDOW_MANAGER = "marco"
    FILE_MANAGER = ["caja", "-n", "--force-desktop"]


# icewm restacks the frames without a word in _NET_CLIENT_LIST_STACKING.
class PcmanfmUnderIcewm(BesideTheDesktopsOwnWindow, unittest.TestCase):
    WINDOW_MANAGER = "icewm"
    FILE_MANAGER = ["pcmanfm", "--desktop"]


class UnderOpenbox(DesktopCitizen, unittest.TestCase):
    WINDOW_MANAGER = "openbox"


# xfwm4 composites itself and reports focus with _NET_WM_STATE_FOCUSED.
class UnderXfwm4(DesktopCitizen, unittest.TestCase):
    WINDOW_MANAGER = "xfwm4"


if __name__ == "__main__":
    suite.main()
