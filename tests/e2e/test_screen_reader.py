"""The real program as a screen reader meets it through AT-SPI: each grid read row by row in the
order the eye reads it, the process table one process per row, and every value tied to the grey
caption beside or above it."""

import os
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


if __name__ == "__main__":
    suite.main()
