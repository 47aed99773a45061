"""The real program as a screen reader meets it through AT-SPI: each grid read row by row in the
order the eye reads it, the process table one process per row, and every value tied to the grey
caption beside or above it; laid out left to right under right-to-left locales too."""

import os
import shutil
import subprocess
import tempfile
import unittest

import pyatspi

import accessible_tree
import machine
import suite
import xdisplay

BINARY = suite.BINARY
UI = os.environ["VELMO_UI"]

# Each value label and the caption that names it.
CAPTIONS = {
    "label_kernel_version": "Kernel: ",
    "label_uptime": "Uptime: ",
    "label_temperature": "Temperature: ",
    **{f"process_percent{row}": "CPU usage" for row in (1, 2, 3)},
    **{f"pid{row}": "PID" for row in (1, 2, 3)},
    **{f"process_name{row}": "Name" for row in (1, 2, 3)},
    "label_ethernet_up_speed": "Up: ",
    "label_ethernet_down_speed": "Down: ",
    "label_wifi_up_speed": "Up: ",
    "label_wifi_down_speed": "Down: ",
    "label_disk_root": "/",
    "label_disk_root_percent": "/",
    "label_disk_data": machine.DATA_MOUNT,
    "label_disk_data_percent": machine.DATA_MOUNT,
}


def descendants(node):
    for child in node:
        yield child
        yield from descendants(child)


def targets(node, relation_type):
    return [relation.getTarget(i) for relation in node.getRelationSet()
            if relation.getRelationType() == relation_type
            for i in range(relation.getNTargets())]


class ScreenReader(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.process = xdisplay.start(BINARY)
        cls.addClassCleanup(xdisplay.stop, cls.process)
        xdisplay.wait_for_window("velmo", cls.process)
        cls.app = accessible_tree.find_application("velmo")
        cls.widgets = accessible_tree.identified(cls.app, UI)
        cls.frame = next(child for child in cls.app if child.getRoleName() == "frame")

    def grid_of(self, id):
        return self.widgets[id].parent

    def test_general_captions_come_before_their_values(self):
        grid = self.widgets["grid_general_stats"]
        read = [accessible_tree.text(child) for child in grid]
        self.assertEqual(read[0::2], ["Kernel: ", "Uptime: ", "Temperature: "])
        self.assertEqual(read[1::2], [accessible_tree.text(self.widgets[id]) for id in
                                      ("label_kernel_version", "label_uptime",
                                       "label_temperature")])

    def test_cores_are_read_from_1_to_8(self):
        cells = list(self.grid_of("cpu0_bar").parent)
        self.assertEqual([accessible_tree.text(cell[0]) for cell in cells],
                         [str(core) for core in range(1, 9)])
        self.assertEqual([cell[1].name for cell in cells],
                         [f"Core {core} load" for core in range(1, 9)])

    def test_every_grid_reads_in_the_order_it_is_seen(self):
        # GTK 3 exposes a grid as a panel; within one, each cell starts below the one before it
        # or on the same line to its right.
        grids = [node for node in descendants(self.frame) if node.getRoleName() == "panel"]
        self.assertEqual(len(grids), 6)
        for grid in grids:
            tops_and_lefts = [accessible_tree.extents(cell)[1::-1] for cell in grid]
            with self.subTest(first=accessible_tree.extents(grid[0])):
                self.assertEqual(tops_and_lefts, sorted(tops_and_lefts))

    def test_the_process_table_reads_one_process_per_row(self):
        table = self.grid_of("pid1").parent
        self.assertEqual(table.getRoleName(), "table")
        rows = list(table)
        self.assertEqual([row.getRoleName() for row in rows], ["table row"] * 4)
        self.assertEqual([accessible_tree.text(cell) for cell in rows[0]],
                         ["CPU usage", "PID", "Name"])
        for number, row in enumerate(rows[1:], start=1):
            with self.subTest(row=number):
                self.assertEqual(list(row), [self.widgets[f"process_percent{number}"],
                                             self.widgets[f"pid{number}"],
                                             self.widgets[f"process_name{number}"]])
                # A review of the screen finds the row where its cells are, left to right.
                self.assertTrue(row.getState().contains(pyatspi.STATE_SHOWING))
                x, y, width, height = accessible_tree.extents(row)
                cells = [accessible_tree.extents(cell) for cell in row]
                self.assertEqual([cell[0] for cell in cells], sorted(cell[0] for cell in cells))
                for cx, cy, cw, ch in cells:
                    self.assertTrue(x <= cx and cx + cw <= x + width and
                                    y <= cy and cy + ch <= y + height, (row, cells))

    def test_each_value_is_labelled_by_its_caption(self):
        for id, caption in CAPTIONS.items():
            with self.subTest(id):
                value = self.widgets[id]
                labels = targets(value, pyatspi.RELATION_LABELLED_BY)
                self.assertEqual([accessible_tree.text(label) for label in labels], [caption])
                self.assertIn(value, targets(labels[0], pyatspi.RELATION_LABEL_FOR))

    def test_values_without_a_caption_claim_none(self):
        uncaptioned = [id for id in accessible_tree.PANEL_LABELS if id not in CAPTIONS]
        self.assertEqual(len(uncaptioned), 5)  # cpu percent and the four memory figures
        for id in uncaptioned:
            with self.subTest(id):
                self.assertEqual(targets(self.widgets[id], pyatspi.RELATION_LABELLED_BY), [])

    def test_every_object_knows_its_place_among_its_siblings(self):
        # A reader moving from an object to the next asks it for its parent and its index.
        def check(node):
            for index, child in enumerate(node):
                self.assertEqual((child.parent, child.getIndexInParent()), (node, index),
                                 f"{child.getRoleName()} {child.name!r}")
                check(child)
        check(self.frame)


# velmo is not translated: under these its layout stays the English one.
RIGHT_TO_LEFT = ("he_IL.UTF-8", "ar_EG.UTF-8")
I18N_SOURCES = "/usr/share/i18n/locales"


def locale_reason():
    if shutil.which("localedef") is None:
        return "localedef is missing"
    for name in RIGHT_TO_LEFT:
        if not os.path.exists(os.path.join(I18N_SOURCES, name.split(".")[0])):
            return f"the source of {name} is missing (Debian package locales)"
    return None


@unittest.skipIf(locale_reason(), f"right-to-left locales skipped: {locale_reason()}")
class RightToLeftLocales(unittest.TestCase):
    """velmo started under each locale in turn, the C locale first to show what is expected.
    The locales are made in a folder of the test's own (LOCPATH), so the system's stay as
    they are."""

    @classmethod
    def setUpClass(cls):
        cls.locales = tempfile.mkdtemp(prefix="velmo-locales.")
        cls.addClassCleanup(shutil.rmtree, cls.locales, ignore_errors=True)
        for name in RIGHT_TO_LEFT:
            language = name.split(".")[0]
            # GTK mirrors its widgets when its own catalogue for the language says so.
            catalogue = f"/usr/share/locale/{language.split('_')[0]}/LC_MESSAGES/gtk30.mo"
            if not os.path.exists(catalogue):
                raise AssertionError(f"{catalogue} is missing (Debian package libgtk-3-common)")
            subprocess.run(["localedef", "-i", language, "-f", "UTF-8",
                            os.path.join(cls.locales, name)], check=True, capture_output=True)

    def test_each_caption_has_its_value_to_its_right(self):
        beside = {id: caption for id, caption in CAPTIONS.items() if caption.endswith(": ")}
        for name in ("C.UTF-8", *RIGHT_TO_LEFT):
            env = {key: value for key, value in os.environ.items()
                   if not key.startswith("LC_") and key != "LANGUAGE"}
            env.update(LANG=name, LOCPATH=self.locales)
            # One velmo at a time: a second would only hand its start to the first.
            process = xdisplay.start(BINARY, env)
            try:
                xdisplay.wait_for_window("velmo", process)
                widgets = accessible_tree.identified(accessible_tree.find_application("velmo"),
                                                     UI)
                with self.subTest(name):
                    self.check_left_to_right(widgets, beside)
            finally:
                xdisplay.stop(process)

    def check_left_to_right(self, widgets, beside):
        for id, caption in beside.items():
            value = widgets[id]
            label = targets(value, pyatspi.RELATION_LABELLED_BY)[0]
            x, y, width, height = accessible_tree.extents(label)
            value_x, value_y, _, value_height = accessible_tree.extents(value)
            self.assertEqual(accessible_tree.text(label), caption)
            self.assertLessEqual(x + width, value_x, f"{caption!r} and {id}")
            self.assertTrue(value_y < y + height and y < value_y + value_height, id)
        # Whatever sits side by side reads left to right in the order of the interface
        # definition: an interface's name after its kind, the process table's columns, the
        # cores' numbers before their bars.
        frame = widgets["window_main"]
        for parent in [frame, *descendants(frame)]:
            cells = [accessible_tree.extents(child) for child in parent]
            for before, after in zip(cells, cells[1:]):
                if before[1] < after[1] + after[3] and after[1] < before[1] + before[3]:
                    self.assertLessEqual(before[0], after[0],
                                         f"{parent.getRoleName()} {parent.name!r}")


if __name__ == "__main__":
    suite.main()
