"""The real program at GDK_SCALE=2: bars and graphs are drawn at the screen's scale, so that
their one-pixel outline is two sharp device pixels rather than a blur stretched from one.

The screen is a 3840 × 2160 one, of the kind that scale is for, where the window fits whole at
its full size (on a shorter screen its graphs would be shorter)."""

import os
import re
import unittest

import accessible_tree
import drawing
import own_desktop
from polling import poll
import suite
import xdisplay

BINARY = suite.BINARY
UI = os.environ["VELMO_UI"]
SCALE = 2
# Left of the window: what lies beneath it.
BENEATH_X = 100
# A sharp edge, from the pixel outside the outline to the one inside it.
SHARP = (0.0, 1.0, 1.0, 0.0)


class HiDpi(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        desktop = own_desktop.Desktop(size="3840x2160").start()
        cls.addClassCleanup(desktop.stop)
        cls.process = xdisplay.start(BINARY, dict(os.environ, GDK_SCALE=str(SCALE)))
        cls.addClassCleanup(xdisplay.stop, cls.process)
        xdisplay.wait_for_window("velmo", cls.process)
        cls.widgets = accessible_tree.identified(accessible_tree.find_application("velmo"), UI)

        def drawn():
            """The fills before a screenshot in which every component on the screen that has
            been sent a value shows its outline."""
            fills = cls.fills()
            cls.shot = xdisplay.Screenshot()
            valued = [area for id, (_, area) in cls.on_screen().items()
                      if cls.widgets[id].description]
            return valued and all(area.coverage(0, 0) > 0.5 for area in valued) and fills

        before = poll(drawn, what="the components drawn on the screen")
        # The larger of the fills around the shot: right of it a bar is surely clear.
        cls.fill = {id: max(share, after) for (id, share), after in
                    zip(before.items(), cls.fills().values())}

    @classmethod
    def fills(cls):
        shares = {}
        for id, (_, _, _, kind) in drawing.COMPONENTS.items():
            if kind == "bar":
                m = re.fullmatch(r"(\d+\.\d)%", cls.widgets[id].description)
                shares[id] = float(m.group(1)) / 100 if m else 0.0
        return shares

    @classmethod
    def on_screen(cls):
        """Device-pixel areas of the components wholly on the screen."""
        areas = {}
        for id, (width, height, _, kind) in drawing.COMPONENTS.items():
            extents = [SCALE * e for e in accessible_tree.extents(cls.widgets[id])]
            x, y, allocated_width, allocated_height = extents
            if x + allocated_width <= cls.shot.width and y + allocated_height <= cls.shot.height:
                areas[id] = (kind, drawing.Area(cls.shot, extents, SCALE * width,
                                                SCALE * height, beneath_x=BENEATH_X))
        return areas

    def test_the_window_is_drawn_at_the_scale(self):
        areas = self.on_screen()
        self.assertIn("drawing_area_cpu_percent_bar", areas)
        self.assertIn("cpu_graph", areas)
        bar = areas["drawing_area_cpu_percent_bar"][1]
        self.assertEqual((bar.allocated_width, bar.allocated_height), (SCALE * 501, SCALE * 6))

    def test_outlines_are_two_sharp_device_pixels(self):
        # Each cross-section runs from the pixel outside an edge to the first inside it, where
        # both are known to be the window's background: a bar has a graph below it and its fill
        # at the left, a graph a bar above it and its newest lines at the right.
        wrong = {}
        for id, (kind, area) in self.on_screen().items():
            if not self.widgets[id].description:
                continue  # sent no value yet (a link's first second), or never (no such disk)
            w, h = area.width, area.height
            if kind == "bar":
                unfilled = self.fill[id] < 0.9
                column = (w + int(w * self.fill[id])) // 2 if unfilled else w // 2
                sections = {
                    "right": [(w - k, h // 2) for k in range(0, 4)],
                    "top": [(column, k) for k in range(-1, 3)],
                }
                if not unfilled:
                    sections = {edge: pixels[:3] for edge, pixels in sections.items()}
            else:
                sections = {
                    "left": [(k, h // 2) for k in range(-1, 3)],
                    "bottom": [(w // 4, h - k) for k in range(0, 4)],
                }
            for edge, pixels in sections.items():
                measured = tuple(round(area.coverage(c, r), 2) for c, r in pixels)
                expected = SHARP[:len(pixels)]
                if any(abs(m - e) > drawing.TOLERANCE for m, e in zip(measured, expected)):
                    wrong[f"{id} {edge}"] = measured
        where = suite.save_screenshot(self.shot, "hidpi") if wrong else None
        self.assertEqual(wrong, {}, f"blurred edges (screenshot in {where})")


if __name__ == "__main__":
    suite.main()
