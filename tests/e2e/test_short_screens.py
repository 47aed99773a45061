"""The real program on screens shorter than its panels, as many laptops' are: the window fits the
work area whole. Its graphs give up height first, all by one share and down to 30 %, then the
logo its room, then the top margin; below that the core and traffic graphs go. The labels keep
their size, and what shows is drawn at its new size and goes on scrolling."""

import os
import subprocess
import tempfile
import types
import unittest

import pyatspi

import accessible_tree
import drawing
import own_desktop
from polling import poll, stop_group
import suite
from test_wayland import BLUE, extent
import wayland_session
import xdisplay

BINARY = os.environ.get("VELMO_BINARY", "velmo")
UI = os.environ["VELMO_UI"]
HERE = os.path.dirname(os.path.abspath(__file__))
GRAPHS = [id for id, c in drawing.COMPONENTS.items() if c[3] != "bar"]
CORE_GRAPHS = [f"cpu{i}_graph" for i in range(8)]
NETWORK_GRAPHS = [id for id, c in drawing.COMPONENTS.items() if c[3] == "bytes"]
# Every label whose height is the font's: the figures and the section titles.
LABELS = accessible_tree.PANEL_LABELS + (
    "label_process", "label_cpu", "label_ram", "label_network", "label_disk")


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def shown_nodes(node):
    """The labels and drawing areas at and below `node` that are shown."""
    found = []
    if node.getRoleName() in ("label", "drawing area") and showing(node):
        found.append(node)
    for child in node:
        found += shown_nodes(child)
    return found


def screen_size():
    for line in xdisplay.run("xdpyinfo").splitlines():
        if "dimensions:" in line:
            return tuple(map(int, line.split()[1].split("x")))
    raise AssertionError("xdpyinfo names no dimensions")


def work_area():
    """(x, y, width, height) of the first desktop's work area, as the window manager says."""
    value = xdisplay.run("xprop", "-root", "_NET_WORKAREA").split("=")[1]
    return tuple(int(v) for v in value.split(",")[:4])


class Velmo:
    """velmo on the display DISPLAY names now, seen through its accessibility tree."""

    def __init__(self, managed=False, env=None):
        self.process = xdisplay.start(BINARY, dict(os.environ, **(env or {})))
        try:
            self.window = (own_desktop.wait_for_client if managed else xdisplay.wait_for_window)(
                "velmo", self.process)
            self.widgets = accessible_tree.identified(accessible_tree.find_application("velmo"),
                                                      UI)
        except BaseException:
            self.stop()
            raise

    def stop(self):
        xdisplay.stop(self.process)

    def explain(self):
        return "\n--- velmo:\n" + xdisplay.errors(self.process)

    def geometry(self):
        info = xdisplay.window_info(self.window)
        return info["x"], info["y"], info["width"], info["height"]

    def heights(self, ids):
        return {id: accessible_tree.extents(self.widgets[id])[3] for id in ids}

    def area(self, shot, id):
        width = drawing.COMPONENTS[id][0]
        extents = accessible_tree.extents(self.widgets[id])
        return drawing.Area(shot, extents, width, extents[3], beneath_x=10)


def assert_inside(test, rectangle, bounds, what):
    x, y, width, height = rectangle
    left, top, right, bottom = bounds[0], bounds[1], bounds[0] + bounds[2], bounds[1] + bounds[3]
    test.assertTrue(left <= x and top <= y and x + width <= right and y + height <= bottom,
                    f"{what} at {rectangle}, out of {bounds}")


class ShortScreens(unittest.TestCase):
    """Each screen its own Xvfb with a compositing manager, no window manager."""

    # screen, velmo's environment, whether the logo shows, the graphs that go
    SCREENS = (
        ("1280x1024", {}, True, []),
        ("1366x768", {}, False, []),
        ("1280x720", {}, False, []),
        ("1024x600", {}, False, CORE_GRAPHS + NETWORK_GRAPHS),
        # Fonts half as large again: the window would be 1,199 px tall.
        ("1920x1080", {"GDK_DPI_SCALE": "1.5"}, True, []),
    )

    @classmethod
    def setUpClass(cls):
        # A core kept busy, so that the CPU graph's every sample stands above its outline.
        work = tempfile.TemporaryDirectory(prefix="velmo-short.")
        cls.addClassCleanup(work.cleanup)
        busy = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "busy_process.py"),
                                 b"busy".hex(), "0.9", os.path.join(work.name, "busy.pid")],
                                start_new_session=True)
        cls.addClassCleanup(stop_group, busy)
        # The label heights on the shared 1920 × 1080 display, where everything fits.
        velmo = Velmo()
        try:
            cls.label_heights = velmo.heights(LABELS)
        finally:
            velmo.stop()

    def test_every_panel_fits(self):
        for size, env, logo, gone in self.SCREENS:
            with self.subTest(screen=size, env=env):
                desktop = own_desktop.Desktop(size=size).start()
                self.addCleanup(desktop.stop)
                velmo = Velmo(env=env)
                try:
                    self.check_fits(velmo, logo, gone, same_fonts=not env)
                finally:
                    velmo.stop()
                    desktop.stop()

    def check_fits(self, velmo, logo, gone, same_fonts):
        screen = (0, 0) + screen_size()
        assert_inside(self, velmo.geometry(), screen, "the window")
        widgets = velmo.widgets
        nodes = shown_nodes(widgets["window_main"])
        for node in nodes:
            assert_inside(self, accessible_tree.extents(node), screen,
                          f"{node.getRoleName()} {node.name or accessible_tree.text(node)!r}")
        if same_fonts:
            self.assertEqual(velmo.heights(LABELS), self.label_heights)
        self.assertEqual(showing(widgets["label_quil_logo"]), logo)
        self.assertEqual([id for id in GRAPHS if not showing(widgets[id])], gone)
        bars = [id for id, c in drawing.COMPONENTS.items() if c[3] == "bar"]
        self.assertEqual([id for id in bars if not showing(widgets[id])], [])

        # One share for every graph: the 100 px graph twice as tall as the 50 px ones.
        shown = [id for id in GRAPHS if id not in gone]
        heights = velmo.heights(shown)
        small = {h for id, h in heights.items() if id != "cpu_graph"}
        self.assertEqual(len(small), 1, heights)
        self.assertLessEqual(abs(heights["cpu_graph"] - 2 * small.pop()), 1, heights)

        # Drawn at that height: each outline whole, the columns standing on its bottom edge.
        def drawn():
            shot = xdisplay.Screenshot()
            valued = [id for id in shown if widgets[id].description]
            if "cpu_graph" not in valued:
                return None
            for id in valued:
                area = velmo.area(shot, id)
                corners = [(0, 0), (0, area.height - 1), (area.width - 1, area.height - 1)]
                if min(area.coverage(c, r) for c, r in corners) < 0.5:
                    return None
            return shot, valued
        shot, valued = poll(drawn, what="every graph with a value outlined at its new height")
        wrong = {}
        for id in valued:
            area = velmo.area(shot, id)
            off = area.mismatches(drawing.shape_model(area))
            if off:
                wrong[id] = drawing.describe(off)
        where = suite.save_screenshot(shot, "short_screens") if wrong else None
        self.assertEqual(wrong, {}, f"graphs off (screenshot in {where})")

        # Scrolling: the CPU graph, whose samples the description gives, moves a column left.
        def newest_columns():
            shot = xdisplay.Screenshot()
            area = velmo.area(shot, "cpu_graph")
            return [round(area.column_height(c)) for c in range(area.width - 40, area.width - 1)]
        first = newest_columns()
        poll(lambda: newest_columns() != first, what="the CPU graph moving on")
        self.assertIsNone(velmo.process.poll(), velmo.explain())


class TopPanel(unittest.TestCase):
    """openbox with a panel of 30 px along the top that keeps its room with a strut."""

    PANEL = 30

    def test_below_the_panel_inside_the_work_area(self):
        for size in ("1920x1080", "1366x768"):
            with self.subTest(screen=size):
                desktop = own_desktop.Desktop(size=size, window_manager="openbox").start()
                self.addCleanup(desktop.stop)
                try:
                    dock = desktop.start_program(
                        ["/usr/bin/python3", os.path.join(HERE, "dock_window.py"),
                         str(self.PANEL)], "dock")
                    poll(lambda: dock.poll() is None and work_area()[1] == self.PANEL,
                         what="the panel's strut in the work area")
                    area = work_area()
                    velmo = Velmo(managed=True)
                    try:
                        x, y, width, height = velmo.geometry()
                        if size == "1920x1080":
                            # Room enough: today's spot, 40 px below the panel.
                            poll(lambda: velmo.geometry()[1] == area[1] + 40,
                                 what="the window 40 px below the panel")
                        poll(lambda: velmo.geometry()[1] >= area[1],
                             what="the window below the panel")
                        assert_inside(self, velmo.geometry(), area, "the window")
                        x, y, width, height = velmo.geometry()
                        self.assertEqual(x + width, area[0] + area[2] - 10)
                    finally:
                        velmo.stop()
                finally:
                    desktop.stop()


    def test_follows_a_panel_added_while_running(self):
        desktop = own_desktop.Desktop(size="1366x768", window_manager="openbox").start()
        self.addCleanup(desktop.stop)
        velmo = Velmo(managed=True)
        self.addCleanup(velmo.stop)
        poll(lambda: velmo.geometry()[1] == 40, what="the window 40 px down")
        desktop.start_program(["/usr/bin/python3", os.path.join(HERE, "dock_window.py"),
                               str(self.PANEL)], "dock")
        poll(lambda: work_area()[1] == self.PANEL, what="the panel's strut in the work area")
        area = work_area()

        def fitted():
            x, y, width, height = velmo.geometry()
            return (y == area[1] + 40 and y + height <= area[1] + area[3] - 10
                    and x + width == area[0] + area[2] - 10)
        poll(fitted, 10, lambda: f"the window fitted to {area}, not at {velmo.geometry()}")
        self.assertIsNone(velmo.process.poll(), velmo.explain())


class FractionalScales(unittest.TestCase):
    """sway's headless 1920 × 1080 output at a fractional scale: the layer surface ends inside
    the output."""

    def test_ends_inside_the_output(self):
        for scale in (1.25, 1.5):
            with self.subTest(scale=scale):
                session = wayland_session.Sway(BLUE, [f"output HEADLESS-1 scale {scale}"])
                try:
                    process = session.spawn([session.program(BINARY)], "velmo")

                    def settled():
                        if process.poll() is not None:
                            raise AssertionError(f"velmo exited with {process.returncode}:\n"
                                                 + session.log(process))
                        first = extent(session.screenshot(), BLUE)
                        return first and extent(session.screenshot(), BLUE) == first and first
                    left, top, right, bottom = poll(settled, what="velmo on the screen")
                    shot = session.screenshot()
                    self.assertAlmostEqual(top, 40 * scale, delta=1)
                    self.assertAlmostEqual(right, shot.width - 10 * scale, delta=1)
                    # Its bottom margin on the output too, not cut off at the output's edge.
                    self.assertLessEqual(bottom, shot.height - 10 * scale + 1)
                    # The last bar is on the output too: the window is no empty frame.
                    self.assertGreater(bottom - top, 500 * scale)
                    stop_group(process)
                finally:
                    session.close()


def below(shot, rows):
    """`shot` without its top `rows`."""
    return types.SimpleNamespace(width=shot.width, height=shot.height - rows,
                                 pixels=shot.pixels[rows * shot.width * 3:])


class SwayBar(unittest.TestCase):
    """sway's own bar at the top of its headless 1920 × 1080 output, whose exclusive zone GDK
    does not tell: velmo's top is 40 px below the bar and its bottom inside the output, and when
    the bar goes and comes back, velmo takes its room back and gives it up again."""

    def test_below_the_bar_inside_the_output(self):
        for scale in (1, 1.25):
            with self.subTest(scale=scale):
                # Hidden at first: the session starts once its background shows at the top.
                session = wayland_session.Sway(BLUE, [f"output HEADLESS-1 scale {scale}",
                                                      "bar {", "position top",
                                                      "mode invisible", "}"])
                try:
                    self.check_below_the_bar(session, scale)
                finally:
                    session.close()

    def check_below_the_bar(self, session, scale):
        def bar_rows():
            shot = session.screenshot()
            rows = 0
            while rows < shot.height and shot.pixel(shot.width // 4, rows) != BLUE:
                rows += 1
            return rows

        session.run("swaymsg", "bar", "bar-0", "mode", "dock")
        bar = poll(bar_rows, what="sway's bar")
        process = session.spawn([session.program(BINARY)], "velmo")

        def settled(bar):
            if process.poll() is not None:
                raise AssertionError(f"velmo exited with {process.returncode}:\n"
                                     + session.log(process))
            if bar_rows() != bar:
                return None
            first = extent(below(session.screenshot(), bar), BLUE)
            return first and extent(below(session.screenshot(), bar), BLUE) == first and first
        left, top, right, bottom = poll(lambda: settled(bar), what="velmo below the bar")
        shot = session.screenshot()
        self.assertAlmostEqual(top, 40 * scale, delta=1)
        self.assertAlmostEqual(right, shot.width - 10 * scale, delta=1)
        self.assertLessEqual(bar + bottom, shot.height - 10 * scale + 1)
        self.assertGreater(bottom - top, 500 * scale)

        session.run("swaymsg", "bar", "bar-0", "mode", "invisible")
        poll(lambda: (found := settled(0)) and abs(found[3] - (bar + bottom)) <= 1
             and abs(found[1] - 40 * scale) <= 1, 10,
             lambda: f"velmo taking back the bar's {bar} rows: {settled(0)}")
        session.run("swaymsg", "bar", "bar-0", "mode", "dock")
        poll(lambda: settled(bar) == (left, top, right, bottom), 10,
             lambda: f"velmo below the bar again at {(left, top, right, bottom)}: {settled(bar)}")
        stop_group(process)


if __name__ == "__main__":
    suite.main()
