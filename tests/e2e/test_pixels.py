"""The real program on the real kernel, seen on the screen: every bar and graph, found where the
layout put it through the accessibility tree, shows what its accessible description and the
panel's labels say, over the translucent background."""

import os
import re
import unittest

import accessible_tree
import drawing
from polling import poll
import suite
import xdisplay

BINARY = suite.BINARY
UI = os.environ["VELMO_UI"]
BYTES = {"B": 1, "KB": 10**3, "MB": 10**6, "GB": 10**9}


def byte_bounds(text):
    """The byte counts a pretty-printed figure may stand for."""
    number, unit = text.split()
    value, scale = float(number), BYTES[unit]
    return max(0.0, (value - 0.05) * scale), (value + 0.05) * scale


class Pixels(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.process = xdisplay.start(BINARY)
        cls.addClassCleanup(xdisplay.stop, cls.process)
        cls.window = xdisplay.wait_for_window("velmo", cls.process)
        cls.widgets = accessible_tree.identified(accessible_tree.find_application("velmo"), UI)
        # The first figures on the screen: every component that has been sent a value shows
        # its outline. The samples themselves prove nothing here: a machine with much memory
        # and little of it used draws its memory graph flat on the outline.
        def drawn():
            shot = xdisplay.Screenshot()
            valued = [id for id in drawing.COMPONENTS if cls.widgets[id].description]
            return "memory_graph" in valued and all(
                cls.area_in(shot, id).coverage(0, 0) > 0.5 for id in valued)

        poll(drawn, what="the components with a value drawn on the screen")
        cls.shot, cls.descriptions, cls.labels = cls.steady_look()

    @classmethod
    def steady_look(cls, attempts=20):
        """A screenshot with the descriptions and labels it shows: read before and after it, with
        the window the same in a second screenshot after that, so that a frame painted late after
        a tick cannot pass for it; taken again when a tick fell in between."""
        def read():
            return ({id: cls.widgets[id].description for id in drawing.COMPONENTS},
                    accessible_tree.texts(cls.widgets))
        info = xdisplay.window_info(cls.window)
        window = (info["x"], info["y"], info["width"], info["height"])
        for _ in range(attempts):
            before = read()
            shot = xdisplay.Screenshot()
            if read() == before and xdisplay.Screenshot().region(*window) == shot.region(*window):
                return (shot,) + before
        raise AssertionError("the figures changed during every screenshot")

    @classmethod
    def area_in(cls, shot, id):
        width, height, _, _ = drawing.COMPONENTS[id]
        return drawing.Area(shot, accessible_tree.extents(cls.widgets[id]), width, height,
                            beneath_x=1300)

    def area(self, id):
        return self.area_in(self.shot, id)

    def test_components_are_named_for_what_they_show(self):
        names = {id: self.widgets[id].name for id in drawing.COMPONENTS}
        self.assertEqual(names, {id: c[2] for id, c in drawing.COMPONENTS.items()})

    def test_bars_are_filled_to_their_share(self):
        wrong = {}
        for id, (width, height, _, kind) in drawing.COMPONENTS.items():
            if kind != "bar":
                continue
            description = self.descriptions[id]
            if not description:
                model = drawing.blank_model  # never sent a value: nothing drawn
            else:
                share = float(re.fullmatch(r"(\d+\.\d)%", description).group(1)) / 100
                model = drawing.bar_model(width, height, share - 0.0005, share + 0.0005)
            off = self.area(id).mismatches(model)
            if off:
                wrong[id] = drawing.describe(off)
        self.assertEqual(wrong, {})

    def test_bars_agree_with_the_labels(self):
        d, labels = self.descriptions, self.labels
        self.assertEqual(d["drawing_area_cpu_percent_bar"], labels["label_cpu_percent"])
        self.assertEqual(d["memory_usage_bar"], labels["label_memory_percent"])
        for row in ("root", "data"):
            percent = labels[f"label_disk_{row}_percent"]
            self.assertEqual(d[f"disk_{row}_bar"], "" if percent == "XX%" else percent)

    def test_graphs_show_their_samples(self):
        wrong = {}
        for id, (width, height, _, kind) in drawing.COMPONENTS.items():
            if kind == "bar":
                continue
            area = self.area(id)
            description = self.descriptions[id]
            if not description:
                off = area.mismatches(drawing.blank_model)
                if off:
                    wrong[id] = drawing.describe(off)
                continue
            # Columns rise from the bottom edge, nothing stray above them.
            off = area.mismatches(drawing.shape_model(area))
            if off:
                wrong[id] = drawing.describe(off)
            newest, maximum = description.split(" of ")
            if kind == "percent":
                self.assertEqual(maximum, "100%", id)
                low = high = int(newest.rstrip("%")) / 100
            else:
                newest_low, newest_high = byte_bounds(newest)
                maximum_low, maximum_high = byte_bounds(maximum)
                if maximum_high > 0.05:
                    # The largest sample of a fresh history reaches the top.
                    tallest = max(area.column_height(c) for c in range(1, width - 1))
                    if tallest < height - drawing.TOLERANCE:
                        wrong[id + " tallest"] = tallest
                low = newest_low / maximum_high if maximum_high else 0.0
                high = min(1.0, newest_high / maximum_low) if maximum_low else 1.0
            # The newest line shares its column with the one before it, so it is at least
            # that tall there.
            newest_column = area.column_height(width - 2)
            if newest_column < low * height - drawing.TOLERANCE:
                wrong[id + " newest"] = (newest_column, low * height, high * height)
        where = suite.save_screenshot(self.shot, "pixels") if wrong else None
        self.assertEqual(wrong, {}, f"graphs off (screenshot in {where})")

    def test_graph_samples_agree_with_the_bars(self):
        # A graph takes the whole part of the percentage its bar shows to one decimal.
        pairs = [("drawing_area_cpu_percent_bar", "cpu_graph"),
                 ("memory_usage_bar", "memory_graph")]
        pairs += [(f"cpu{i}_bar", f"cpu{i}_graph") for i in range(8)]
        for bar, graph in pairs:
            if not self.descriptions[bar]:
                self.assertEqual(self.descriptions[graph], "", graph)
                continue
            share = float(self.descriptions[bar].rstrip("%"))
            whole = int(self.descriptions[graph].split("%")[0])
            self.assertIn(whole, {int(share - 0.05), int(share)}, (bar, graph))

    def test_background_is_translucent_grey_around_the_components(self):
        # Between the core graphs and below the last bar nothing but the window is painted.
        x, y, width, height = accessible_tree.extents(self.widgets["cpu0_graph"])
        points = [(x + width + 2, y + height // 2), (self.window_x() + 260, 40 + 1028)]
        for px, py in points:
            beneath = self.shot.pixel(1300, py)
            inside = self.shot.pixel(px, py)
            for channel in range(3):
                self.assertAlmostEqual(inside[channel],
                                       drawing.GREY * 0.5 + beneath[channel] * 0.5, delta=2.0,
                                       msg=f"({px}, {py}): {inside} over {beneath}")

    def window_x(self):
        return xdisplay.window_info(self.window)["x"]


if __name__ == "__main__":
    suite.main()
