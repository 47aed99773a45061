"""The real program under Wayland compositors: a layer surface where the compositor offers
layer-shell (sway), an X11 window through XWayland where it does not (weston)."""

import re
import unittest

from polling import poll, stop_group
import suite
import wayland_session

BINARY = suite.BINARY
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


# A terminal floating over velmo's top left quarter, the rest of velmo left in view.
TERMINAL = (1200, 20, 600, 500)


class Sway(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = wayland_session.Sway(BLUE, [
            'for_window [app_id="foot"] floating enable, resize set %d %d, move position %d %d'
            % (TERMINAL[2], TERMINAL[3], TERMINAL[0], TERMINAL[1])])
        cls.addClassCleanup(cls.session.close)
        output = cls.session.outputs()[0]["rect"]
        cls.right, cls.top = output["x"] + output["width"] - 10, output["y"] + 40
        # Below the last section: no widget there, only the background.
        cls.spot = (cls.right - WIDTH // 2, cls.top + HEIGHT - 30)
        # GDK's own variable does not decide: the session offers layer-shell.
        cls.process = cls.session.spawn([cls.session.program(BINARY)], "velmo",
                                        {"GDK_BACKEND": "x11"})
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

    def region(self, shot, top=0):
        """velmo's part of the screenshot, from `top` pixels below its top edge down."""
        return b"".join(shot.pixels[(y * shot.width + self.right - WIDTH) * 3:
                                    (y * shot.width + self.right) * 3]
                        for y in range(self.top + top, self.top + HEIGHT))

    def test_figures_change(self):
        first = self.region(self.wait_until_shown())
        poll(lambda: self.region(self.session.screenshot()) != first,
             what="a change on the screen")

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
            def terminal_focused():
                return [n for n in nodes(self.session.tree())
                        if n.get("focused") and n.get("app_id") == "foot"]

            x, y, width, height = TERMINAL
            inside, beside = (self.right - WIDTH + 100, y + height // 2), (x + 20, y + height // 2)

            def terminal_above(shot):
                # Where the two overlap, the terminal's own background shows, as beside velmo.
                return shot.pixel(*inside) == shot.pixel(*beside) != BLUE

            def velmo_beside_terminal():
                shot = self.session.screenshot()
                self.assertTrue(terminal_above(shot), "velmo came above the terminal")
                return self.region(shot, y + height - self.top)  # velmo's rows below it

            poll(terminal_focused, what="the terminal focused")
            poll(lambda: terminal_above(self.session.screenshot()), what="the terminal above")
            first = velmo_beside_terminal()
            poll(lambda: velmo_beside_terminal() != first, what="velmo redrawn beside the terminal")
            self.assertTrue(terminal_focused(), "velmo took the focus")
        finally:
            stop_group(terminal)
        self.wait_until_shown()


class OutputsComeAndGo(unittest.TestCase):
    """The output velmo is on removed for real, then every output, then one added."""

    def setUp(self):
        self.session = wayland_session.NestedSway(BLUE)
        self.addCleanup(self.session.close)
        self.process = self.session.spawn([self.session.program(BINARY)], "velmo")

    def shown_on(self, output):
        """velmo's background, below its last section, on `output`'s screenshot."""
        if self.process.poll() is not None:
            raise AssertionError(f"velmo exited with {self.process.returncode}:\n"
                                 + self.session.log(self.process))
        shot = self.session.screenshot(output)
        return close_to(shot.pixel(shot.width - 10 - WIDTH // 2, 40 + HEIGHT - 30),
                        blended(BLUE)) and shot

    def outputs_showing(self):
        return [o["name"] for o in self.session.outputs() if self.shown_on(o["name"])]

    def test_shown_again_on_the_output_left_and_on_one_added(self):
        first = poll(self.outputs_showing, what="velmo on an output")
        self.assertEqual(len(first), 1, first)
        (other,) = {"WL-1", "WL-2"} - set(first)
        self.session.close_output(first[0])
        poll(lambda: self.shown_on(other), what=f"velmo on {other}, the output left")

        self.session.close_output(other)
        self.assertEqual(self.session.outputs(), [])
        added = self.session.add_output()
        shot = poll(lambda: self.shown_on(added), what=f"velmo on {added}, the output added")
        # The same program, its panels still running.
        top = 40 * shot.width * 3
        poll(lambda: self.shown_on(added).pixels[top:] != shot.pixels[top:],
             what="velmo's figures changing on the added output")
        self.assertNotRegex(self.session.log(self.process), "(WARNING|CRITICAL)")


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
    suite.main()
