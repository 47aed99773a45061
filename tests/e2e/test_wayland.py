"""The real program under Wayland compositors: a layer surface where the compositor offers
layer-shell (sway), an X11 window through XWayland where it does not (weston)."""

import os
import re
import sys
import time
import unittest

import wayland_session
from wayland_session import poll

BINARY = os.environ.get("VELMO_BINARY", "velmo")
# The window's background, dark grey 0.15 at alpha 0.5, over a solid blue output background.
GREY = 0.15 * 255
BLUE = (32, 96, 160)
WIDTH, HEIGHT = 520, 1030


def blended(beneath):
    return tuple(GREY * 0.5 + channel * 0.5 for channel in beneath)


def close_to(pixel, expected, delta=2.0):
    return all(abs(a - b) <= delta for a, b in zip(pixel, expected))


def extent(shot, background):
    """The smallest rectangle (left, top, right, bottom; right and bottom exclusive) holding
    every pixel that is not `background`, or None."""
    fill = bytes(background) * shot.width
    row_bytes = shot.width * 3
    left, top, right, bottom = shot.width, None, 0, None
    for y in range(shot.height):
        row = shot.pixels[y * row_bytes:(y + 1) * row_bytes]
        if row == fill:
            continue
        top = y if top is None else top
        bottom = y + 1
        x = 0
        while x < left and row[3 * x:3 * x + 3] == fill[:3]:
            x += 1
        left = min(left, x)
        x = shot.width
        while x > right and row[3 * x - 3:3 * x] == fill[:3]:
            x -= 1
        right = max(right, x)
    return None if top is None else (left, top, right, bottom)


def nodes(tree):
    yield tree
    for child in tree.get("nodes", []) + tree.get("floating_nodes", []):
        yield from nodes(child)


class Sway(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = wayland_session.Sway(BLUE)
        cls.addClassCleanup(cls.session.close)
        output = cls.session.outputs()[0]["rect"]
        cls.right, cls.top = output["x"] + output["width"] - 10, output["y"] + 40
        # Below the last section: no widget there, only the background.
        cls.spot = (cls.right - WIDTH // 2, cls.top + HEIGHT - 30)
        cls.process = cls.session.spawn([cls.session.program(BINARY)], "velmo")
        cls.wait_until_shown()

    @classmethod
    def wait_until_shown(cls):
        def shown():
            if cls.process.poll() is not None:
                raise AssertionError(f"velmo exited with {cls.process.returncode}:\n"
                                     + cls.session.log(cls.process))
            shot = cls.session.screenshot()
            return close_to(shot.pixel(*cls.spot), blended(BLUE)) and shot

        return poll(shown, what="velmo on the screen")

    def test_layer_surface_at_the_top_right_over_the_background(self):
        shot = self.wait_until_shown()
        left, top, right, bottom = extent(shot, BLUE)
        self.assertEqual((right, top, bottom), (self.right, self.top, self.top + HEIGHT))
        # As on X11, wide live figures may make it a pixel or two wider.
        self.assertGreaterEqual(right - left, WIDTH)
        self.assertLessEqual(right - left, WIDTH + 10)
        pixel = shot.pixel(*self.spot)
        self.assertTrue(close_to(pixel, blended(BLUE)), f"{pixel} is not translucent over {BLUE}")
        # A layer surface is no window of sway's tree (nor could an X11 one be: no XWayland).
        names = [(n.get("name"), n.get("app_id")) for n in nodes(self.session.tree())]
        self.assertFalse([n for n in names if "velmo" in str(n).lower()], names)

    def test_figures_change(self):
        def region(shot):
            rows = [shot.pixels[(y * shot.width + self.right - WIDTH) * 3:
                                (y * shot.width + self.right) * 3]
                    for y in range(self.top, self.top + HEIGHT)]
            return b"".join(rows)

        first = region(self.wait_until_shown())
        poll(lambda: region(self.session.screenshot()) != first, what="a change on the screen")

    def test_shown_on_every_workspace(self):
        self.session.message("command", "workspace", "2")
        try:
            focused = [w["name"] for w in self.session.message("get_workspaces") if w["focused"]]
            self.assertEqual(focused, ["2"])
            self.wait_until_shown()
        finally:
            self.session.message("command", "workspace", "1")

    def test_terminal_opened_over_it_keeps_focus_and_stays_above(self):
        terminal = self.session.spawn(["foot", "sleep", "600"], "foot")
        try:
            def focused_terminal():
                return [n for n in nodes(self.session.tree())
                        if n.get("focused") and n.get("app_id") == "foot"]

            poll(focused_terminal, what="the terminal focused")
            # The terminal fills the output: where velmo is, the terminal's own background shows.
            shot = poll(lambda: (lambda s: s.pixel(*self.spot) == s.pixel(100, self.spot[1])
                                 and s)(self.session.screenshot()), what="the terminal above")
            self.assertFalse(close_to(shot.pixel(*self.spot), blended(BLUE)))
            time.sleep(2)  # velmo redraws its figures meanwhile
            self.assertTrue(focused_terminal(), "velmo took the focus")
            shot = self.session.screenshot()
            self.assertEqual(shot.pixel(*self.spot), shot.pixel(100, self.spot[1]))
        finally:
            self.session.stop(terminal)
        self.wait_until_shown()


class Weston(unittest.TestCase):
    def test_runs_through_xwayland(self):
        session = wayland_session.Weston()
        self.addCleanup(session.close)
        process = session.spawn([session.program(BINARY)], "velmo")

        def window():
            if process.poll() is not None:
                raise AssertionError(f"velmo exited with {process.returncode}:\n"
                                     + session.log(process))
            text = session.run("xwininfo", "-root", "-tree").decode(errors="replace")
            # Beside the window, GDK's 10 × 10 leader window bears the same name.
            return [int(m.group(1)) for m in re.finditer(r'"velmo": \(.*?\)\s+(\d+)x(\d+)', text)
                    if int(m.group(2)) == HEIGHT]

        width = poll(window, what="velmo's X11 window")[0]
        self.assertGreaterEqual(width, WIDTH)
        self.assertLessEqual(width, WIDTH + 10)
        self.assertIsNone(process.poll())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
