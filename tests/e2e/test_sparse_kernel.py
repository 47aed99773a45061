"""velmo on a machine with little to show, faked in private mount and PID namespaces: three
processors whose counters stand still, no network interface, no data file system, a sensor
that reads no number, memory whose free parts exceed its total, and velmo the only process."""

import os
import unittest

import accessible_tree
import drawing
import kernel_fixture
from polling import poll
import suite
import xdisplay

BINARY = suite.BINARY
UI = os.environ["VELMO_UI"]
SKIP = kernel_fixture.unavailable_reason()
PROCESSORS = 3


@unittest.skipIf(SKIP, f"sparse kernel figures skipped: {SKIP}")
class SparseKernel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tree = tree = kernel_fixture.KernelTree()
        cls.addClassCleanup(tree.cleanup)
        base = kernel_fixture.BASE
        tree.write("proc/stat", kernel_fixture.proc_stat([(base, 2 * base)] * PROCESSORS, base))
        tree.write("proc/meminfo", kernel_fixture.meminfo(1_000_000, 900_000, 200_000, 0, 0))
        tree.write("proc/uptime", "86400.00 1.00\n")
        tree.write("sys/class/hwmon/hwmon0/temp1_input", "N/A\n")
        tree.write("sys/class/hwmon/hwmon0/temp1_label", "broken\n")
        cls.root = kernel_fixture.disk_figures(os.statvfs("/"))
        cls.namespace = kernel_fixture.Namespace(tree, BINARY, alone=True)
        cls.addClassCleanup(cls.namespace.stop)
        xdisplay.wait_for_window("velmo", cls.namespace.process)
        cls.widgets = accessible_tree.identified(accessible_tree.find_application("velmo"), UI)
        # Counters that do not move count as a full processor: wait for the first tick, then
        # one more so that the newest two graph samples are both of it, the older one a
        # full-height column left of the newest.
        width, height, _, _ = drawing.COMPONENTS["cpu_graph"]

        def second_full_tick():
            if accessible_tree.text(cls.widgets["label_cpu_percent"]) != "100.0%":
                return None
            shot = xdisplay.Screenshot()
            graph = drawing.Area(shot, accessible_tree.extents(cls.widgets["cpu_graph"]), width,
                                 height, beneath_x=1300)
            return graph.column_height(width - 3) > height - 1 and shot

        cls.shot = poll(second_full_tick, 15, "two ticks of a full processor on the screen")
        cls.labels = accessible_tree.texts(cls.widgets)
        cls.descriptions = {id: cls.widgets[id].description for id in drawing.COMPONENTS}

    def test_labels_fall_back(self):
        labels = dict(self.labels)
        self.assertRegex(labels.pop("process_percent1"), r"^\d+\.\d%$")
        self.assertIn((labels.pop("label_disk_root"), labels.pop("label_disk_root_percent")),
                      {self.root[:2], kernel_fixture.disk_figures(os.statvfs("/"))[:2]})
        self.assertEqual(labels, {
            "label_kernel_version": os.uname().release,
            "label_uptime": "24 hours 0 minutes",
            "label_temperature": "100°C",
            "pid1": "1", "process_name1": "velmo",
            "process_percent2": "", "pid2": "", "process_name2": "",
            "process_percent3": "", "pid3": "", "process_name3": "",
            "label_cpu_percent": "100.0%",
            "label_memory_used": "0.0 GB",
            "label_memory_total": "1.0 GB",
            "label_memory_free": "0.9 GB",
            "label_memory_percent": "0.0%",
            "label_ethernet_up_speed": "XX MiB", "label_ethernet_down_speed": "XX MiB",
            "label_wifi_up_speed": "XX MiB", "label_wifi_down_speed": "XX MiB",
            "label_disk_data": "XX.X / XX.X GB", "label_disk_data_percent": "XX%",
        })

    def test_components_without_values_stay_blank(self):
        # Slots past the third processor, the absent interfaces and file system never get a
        # value; the memory bar gets 0 and shows its outline alone.
        expected = {id: drawing.blank_model for id in
                    [f"cpu{i}_bar" for i in range(PROCESSORS, 8)]
                    + [f"cpu{i}_graph" for i in range(PROCESSORS, 8)]
                    + ["ethernet_upload_graph", "ethernet_download_graph", "wifi_upload_graph",
                       "wifi_download_graph", "disk_data_bar"]}
        expected["memory_usage_bar"] = drawing.bar_model(500, 6, 0.0)
        expected["memory_graph"] = drawing.graph_model(500, 50, [0, 0, None], 100)
        for i in range(PROCESSORS):
            expected[f"cpu{i}_bar"] = drawing.bar_model(120, 6, 1.0)
            expected[f"cpu{i}_graph"] = drawing.graph_model(120, 50, [100, 100, None], 100)
        expected["drawing_area_cpu_percent_bar"] = drawing.bar_model(500, 6, 1.0)
        expected["cpu_graph"] = drawing.graph_model(500, 100, [100, 100, None], 100)
        wrong = {}
        for id, model in expected.items():
            width, height, _, _ = drawing.COMPONENTS[id]
            area = drawing.Area(self.shot, accessible_tree.extents(self.widgets[id]), width,
                                height, beneath_x=1300)
            off = area.mismatches(model)
            if off:
                wrong[id] = drawing.describe(off)
        self.assertEqual(wrong, {})
        blank = {id: self.descriptions[id] for id in expected if id not in (
            "memory_usage_bar", "memory_graph", "drawing_area_cpu_percent_bar", "cpu_graph")
            and not id.startswith(tuple(f"cpu{i}_" for i in range(PROCESSORS)))}
        self.assertEqual(blank, {id: "" for id in blank})
        self.assertEqual(
            [self.descriptions[id] for id in ("memory_usage_bar", "memory_graph",
                                              "drawing_area_cpu_percent_bar", "cpu_graph")],
            ["0.0%", "0% of 100%", "100.0%", "100% of 100%"])


if __name__ == "__main__":
    suite.main()
