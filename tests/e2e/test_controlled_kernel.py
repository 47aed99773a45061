"""velmo reading kernel files the test writes, in private mount and PID namespaces: every label,
every bar and every graph column is checked against the figures it was sent, as they change,
vanish and run on for a minute."""

import os
import time
import unittest

import accessible_tree
import drawing
import kernel_fixture
import machine
from polling import poll
import suite
import xdisplay

BINARY = suite.BINARY
UI = os.environ["VELMO_UI"]
SKIP = kernel_fixture.unavailable_reason()

# Ten processors: the mean over all of them is 45, over the eight shown 50.
LOADS = [12, 25, 33, 47, 50, 68, 75, 90, 20, 30]
TRAFFIC = {
    (machine.WIRED, "rx"): [1536],
    (machine.WIRED, "tx"): [200, 400, 600, 800],
    (machine.WIRELESS, "rx"): [999_950],
    (machine.WIRELESS, "tx"): [512],
}
GRAPH_TRAFFIC = {
    "ethernet_upload_graph": (machine.WIRED, "tx"),
    "ethernet_download_graph": (machine.WIRED, "rx"),
    "wifi_upload_graph": (machine.WIRELESS, "tx"),
    "wifi_download_graph": (machine.WIRELESS, "rx"),
}
# Its iowait falls by more than the 100 ticks of each step, as the kernel's iowait may: the
# processor still did its 47 ticks of work in 100.
FALLING_IOWAIT = {3: 150}
# kB: total, free, buffers, cached, reclaimable. 9.0 GB used of 16.0, 2.0 free: 56.25 %.
MEMORY = (16_000_000, 2_000_000, 500_000, 4_000_000, 500_000)
# 4.0 GB used, 7.0 free: 25 %.
LATER_MEMORY = (16_000_000, 7_000_000, 500_000, 4_000_000, 500_000)

FAST, MIDDLE, SLOW, IDLE = b"spin) (fast", b"spin\xff\x01mid", b"spin slow", b"spin idle"
HELPERS = [(FAST, 0.9), (MIDDLE, 0.6), (SLOW, 0.3), (IDLE, 0.0)]
SHOWN_NAMES = {FAST: "spin) (fast", MIDDLE: "spin\ufffd\ufffdmid", SLOW: "spin slow"}

DATA_SIZE = "200m"
DATA_FILL = 100 * 2**20


def used_kilobytes(memory):
    total, *unused = memory
    return max(0, total - sum(unused))


def gigabytes(kilobytes):
    return f"{kilobytes * 128 / 125 / 1_024_000:.1f} GB"


def uptime_text(seconds):
    parts = []
    if seconds > 86400:
        parts.append(f"{seconds // 86400} days")
        seconds %= 86400
    if seconds > 3600:
        parts.append(f"{seconds // 3600} hours")
        seconds %= 3600
    return " ".join(parts + [f"{seconds // 60} minutes"])


class Expected:
    """What velmo shows after the steps `shown` (newest first): bar fractions, graph samples
    (newest first) and the accessible descriptions."""

    def __init__(self, shown):
        newest = shown[0]
        loads = newest["loads"]
        self.bars = {"drawing_area_cpu_percent_bar": sum(loads) / (100 * len(loads)),
                     "memory_usage_bar": used_kilobytes(newest["memory"]) / newest["memory"][0]}
        self.bars.update({f"cpu{i}_bar": loads[i] / 100 for i in range(8)})
        # Before the first step the counters stood still: a full processor, the first memory
        # figures and no traffic.
        self.graphs = {
            "cpu_graph": [sum(s["loads"]) // len(s["loads"]) for s in shown] + [100],
            "memory_graph": [int(100 * used_kilobytes(s["memory"]) / s["memory"][0])
                             for s in shown] + [int(100 * used_kilobytes(MEMORY) / MEMORY[0])],
        }
        self.graphs.update({f"cpu{i}_graph": [s["loads"][i] for s in shown] + [100]
                            for i in range(8)})
        self.graphs.update({id: [s["traffic"][key] for s in shown] + [0] * 500
                            for id, key in GRAPH_TRAFFIC.items()})

    def add_disks(self, root_share, data_share):
        self.bars["disk_root_bar"] = root_share
        self.bars["disk_data_bar"] = data_share

    def maximum(self, id):
        if drawing.COMPONENTS[id][3] == "bytes":
            return max(self.graphs[id])
        return 100

    def description(self, id):
        if id in self.bars:
            return f"{100 * self.bars[id]:.1f}%"
        newest, maximum = self.graphs[id][0], self.maximum(id)
        if drawing.COMPONENTS[id][3] == "bytes":
            pretty = kernel_fixture.pretty_bytes
            return f"{pretty(newest)} of {pretty(maximum)}"
        return f"{newest}% of {maximum}%"

    def model(self, id, share_tolerance=0.0):
        width, height, _, _ = drawing.COMPONENTS[id]
        if id in self.bars:
            share = self.bars[id]
            return drawing.bar_model(width, height, share - share_tolerance,
                                     share + share_tolerance)
        return drawing.graph_model(width, height, self.graphs[id], self.maximum(id))


class KernelUnderControl(unittest.TestCase):
    """velmo started on the controlled files; `LATER_REFRESHES` arranges at start what its 30 s
    and 60 s refreshes find."""

    LATER_REFRESHES = False

    @classmethod
    def setUpClass(cls):
        cls.tree = tree = kernel_fixture.KernelTree()
        cls.addClassCleanup(tree.cleanup)
        tree.write("proc/uptime", "93784.52 12345.00\n")
        for path, value in (("hwmon0/temp1", "45500"), ("hwmon0/temp2", "40000"),
                            ("hwmon1/temp1", "38250")):
            tree.write(f"sys/class/hwmon/{path}_input", value + "\n")
            tree.write(f"sys/class/hwmon/{path}_label", path.replace("/", " ") + "\n")
        tree.write("sys/class/thermal/thermal_zone0/temp", "30000\n")
        cls.ticker = kernel_fixture.Ticker(tree, LOADS, TRAFFIC, MEMORY, FALLING_IOWAIT)
        cls.addClassCleanup(cls.ticker.stop)

        cls.root_before = kernel_fixture.disk_figures(os.statvfs("/"))
        cls.namespace = kernel_fixture.Namespace(tree, BINARY, data_size=DATA_SIZE,
                                                 helpers=HELPERS)
        cls.addClassCleanup(cls.namespace.stop)
        cls.started = time.monotonic()
        cls.window = xdisplay.wait_for_window("velmo", cls.namespace.process)
        cls.widgets = accessible_tree.identified(accessible_tree.find_application("velmo"), UI)
        # Uptime and temperature are read at start and then every 60 s, the disks every 30 s:
        # these are the start-up figures.
        cls.start_up = accessible_tree.texts(cls.widgets)
        cls.root_after = kernel_fixture.disk_figures(os.statvfs("/"))
        data = cls.namespace.inside(kernel_fixture.DATA_MOUNT)
        cls.data_start = kernel_fixture.disk_figures(os.statvfs(data))
        cls.pids = cls.namespace.helper_pids()
        if cls.LATER_REFRESHES:
            cls.arrange_later_refreshes(data)
        cls.ticker.start()
        cls.ticker.wait_for_writes(3)

    @classmethod
    def arrange_later_refreshes(cls, data):
        # Seen at the 30 s refresh: the data file system fills to half.
        with open(data + "/fill", "wb") as f:
            f.write(b"\xa5" * DATA_FILL)
        cls.data_filled = kernel_fixture.disk_figures(os.statvfs(data))
        # Seen at the 60 s refresh: the hottest sensor becomes unreadable (a directory now),
        # the others cool or warm below it, a sensor added after start is not listed.
        tree = cls.tree
        tree.remove("sys/class/hwmon/hwmon0/temp1_input")
        os.mkdir(tree.path("sys/class/hwmon/hwmon0/temp1_input"))
        tree.write("sys/class/hwmon/hwmon0/temp2_input", "42000\n")
        tree.write("sys/class/thermal/thermal_zone0/temp", "44000\n")
        tree.write("sys/class/hwmon/hwmon2/temp1_input", "99000\n")
        tree.write("sys/class/hwmon/hwmon2/temp1_label", "late\n")
        tree.write("proc/uptime", "3600.99 100.00\n")

    def show_memory(self, memory, steps=1):
        """Gives velmo `memory` from the next write on and waits until it has shown `steps`
        ticks of it."""
        self.ticker.change_memory(*memory)
        self.ticker.wait_for_writes(len(self.ticker.log) + steps + 1)

    def look(self):
        """Labels, descriptions and a screenshot between two ticks, with the steps shown."""
        def take():
            shot = xdisplay.Screenshot()
            labels = accessible_tree.texts(self.widgets)
            descriptions = {id: self.widgets[id].description for id in drawing.COMPONENTS}
            return shot, labels, descriptions
        (shot, labels, descriptions), shown = self.ticker.between_ticks(take)
        return shot, labels, descriptions, shown

    def area(self, shot, id):
        width, height, _, _ = drawing.COMPONENTS[id]
        return drawing.Area(shot, accessible_tree.extents(self.widgets[id]), width, height,
                            beneath_x=1300)

    def expected(self, shown, labels):
        expected = Expected(shown)
        root_share = float(labels["label_disk_root_percent"].rstrip("%")) / 100
        data_share = float(labels["label_disk_data_percent"].rstrip("%")) / 100
        expected.add_disks(root_share, data_share)
        return expected

    def assert_components(self, shot, descriptions, expected, ids=tuple(drawing.COMPONENTS)):
        wrong = {}
        for id in ids:
            # The disk shares come from one-decimal labels.
            tolerance = 0.0005 if id.startswith("disk_") else 0.0
            off = self.area(shot, id).mismatches(expected.model(id, tolerance))
            if off:
                wrong[id] = drawing.describe(off)
            if descriptions[id] != expected.description(id):
                wrong[id + " description"] = (descriptions[id], expected.description(id))
        where = suite.save_screenshot(shot, "controlled") if wrong else None
        self.assertEqual(wrong, {}, f"components off (screenshot in {where})")

    def assert_close(self, measured, expected, what, tolerance=drawing.TOLERANCE):
        self.assertEqual(len(measured), len(expected), what)
        if any(abs(m - e) > tolerance for m, e in zip(measured, expected)):
            self.fail(f"{what}: {[round(m, 2) for m in measured]} != {expected}")

    def wait_for(self, read, expected, until):
        """Waits until read() gives `expected`, at most `until` s after velmo started."""
        poll(lambda: read() == expected, max(0.0, self.started + until - time.monotonic()),
             lambda: f"{read()!r}, not {expected!r}", interval=0.2)


@unittest.skipIf(SKIP, f"controlled kernel figures skipped: {SKIP}")
class ControlledKernel(KernelUnderControl):
    def test_start_up_figures(self):
        figures = {id: self.start_up[id] for id in (
            "label_kernel_version", "label_uptime", "label_temperature", "label_disk_data",
            "label_disk_data_percent")}
        self.assertEqual(figures, {
            "label_kernel_version": os.uname().release,
            "label_uptime": "1 days 2 hours 3 minutes",
            "label_temperature": "45.5°C",
            "label_disk_data": self.data_start[0],
            "label_disk_data_percent": self.data_start[1],
        })
        self.assertEqual(self.data_start[1], "0.0%")
        # The root file system is the host's, which may change while velmo starts.
        root = (self.start_up["label_disk_root"], self.start_up["label_disk_root_percent"])
        self.assertIn(root, {self.root_before[:2], self.root_after[:2]})

    def test_labels_follow_the_counters(self):
        self.show_memory(MEMORY)
        _, labels, _, shown = self.look()
        traffic = shown[0]["traffic"]
        pids = {name: str(pid) for name, pid in self.pids.items()}
        expected = {
            "label_cpu_percent": "45.0%",
            "label_memory_used": "9.0 GB",
            "label_memory_total": "16.0 GB",
            "label_memory_free": "2.0 GB",
            "label_memory_percent": "56.2%",
            "label_ethernet_down_speed": "1.5 KB",
            "label_ethernet_up_speed": kernel_fixture.pretty_bytes(traffic[(machine.WIRED, "tx")]),
            "label_wifi_down_speed": "1000.0 KB",
            "label_wifi_up_speed": "512.0 B",
            "process_name1": SHOWN_NAMES[FAST], "pid1": pids[FAST],
            "process_name2": SHOWN_NAMES[MIDDLE], "pid2": pids[MIDDLE],
            "process_name3": SHOWN_NAMES[SLOW], "pid3": pids[SLOW],
        }
        self.assertEqual({id: labels[id] for id in expected}, expected)
        self.assertIn(labels["label_ethernet_up_speed"],
                      {"200.0 B", "400.0 B", "600.0 B", "800.0 B"})
        # Shares of real processes vary a little; their order and scale do not. The machine
        # line gives each processor 100 ticks per tick, so one busy thread is at most ~100 %.
        shares = []
        for row in (1, 2, 3):
            text = labels[f"process_percent{row}"]
            self.assertRegex(text, r"^\d+\.\d%$")
            shares.append(float(text[:-1]))
        self.assertGreater(shares[0], shares[1])
        self.assertGreater(shares[1], shares[2])
        self.assertGreater(shares[2], 0)
        self.assertLessEqual(shares[0], 110)
        self.assertGreaterEqual(shares[0], 20)

    def test_components_show_what_they_were_sent(self):
        self.show_memory(MEMORY)
        shot, labels, descriptions, shown = self.look()
        names = {id: self.widgets[id].name for id in drawing.COMPONENTS}
        self.assertEqual(names, {id: c[2] for id, c in drawing.COMPONENTS.items()})
        expected = self.expected(shown, labels)
        self.assertEqual(descriptions["drawing_area_cpu_percent_bar"], "45.0%")
        self.assertEqual(descriptions["cpu_graph"], "45% of 100%")
        self.assertEqual(descriptions["memory_usage_bar"], "56.2%")
        self.assertEqual(descriptions["ethernet_download_graph"], "1.5 KB of 1.5 KB")
        self.assertEqual([descriptions[f"cpu{i}_bar"] for i in range(8)],
                         [f"{load}.0%" for load in LOADS[:8]])
        self.assertEqual([descriptions[f"cpu{i}_graph"] for i in range(8)],
                         [f"{load}% of 100%" for load in LOADS[:8]])
        self.assert_components(shot, descriptions, expected)
        # The total bar is filled to 0.45 × 500 px, a core bar to its load × 120 px.
        fills = [self.area(shot, id).fill_width(3)
                 for id in ["drawing_area_cpu_percent_bar"] + [f"cpu{i}_bar" for i in range(8)]]
        self.assert_close(fills, [225] + [load * 1.2 for load in LOADS[:8]], "bar fills")

    def test_graphs_scroll_one_pixel_per_tick(self):
        # Three ticks of the first memory figure before the new one comes in.
        self.show_memory(MEMORY, steps=3)
        first_shot, _, _, first = self.look()
        self.ticker.change_memory(*LATER_MEMORY)
        self.ticker.wait_for_writes(len(first) + 6)
        shot, labels, descriptions, shown = self.look()
        self.assertEqual({id: labels[id] for id in (
            "label_memory_used", "label_memory_total", "label_memory_free",
            "label_memory_percent")},
            {"label_memory_used": "4.0 GB", "label_memory_total": "16.0 GB",
             "label_memory_free": "7.0 GB", "label_memory_percent": "25.0%"})
        self.assert_components(shot, descriptions, self.expected(shown, labels))

        # The full-height column of the still counters before the first step: under the
        # sample's line, one column left per tick.
        def still_column(shot, steps):
            area = self.area(shot, "cpu_graph")
            columns = [c for c in range(1, 499) if area.column_height(c) > 99]
            return max(columns), 499 - len(steps)
        first_column, first_expected = still_column(first_shot, first)
        column, expected = still_column(shot, shown)
        self.assertEqual((first_column, column), (first_expected, expected))
        self.assertEqual(first_column - column, len(shown) - len(first))

        # The new memory figure comes in from the right: 25 % columns, then 56 % ones.
        area = self.area(shot, "memory_graph")
        changed = sum(1 for step in shown if step["memory"] == LATER_MEMORY)
        heights = [area.column_height(c) for c in range(497 - changed, 499)]
        self.assert_close(heights, [28] * 3 + [12.5] * (changed - 1), "memory graph columns")

    def test_falling_iowait_leaves_the_true_share(self):
        def iowait():
            # As the ticker last wrote it: opening the file would count as a tick of velmo's.
            with self.ticker.condition:
                return self.ticker.iowait[3]
        before = iowait()
        for _ in range(3):
            _, labels, descriptions, _ = self.look()
            self.assertEqual((descriptions["cpu3_bar"], descriptions["cpu3_graph"],
                              labels["label_cpu_percent"]), ("47.0%", "47% of 100%", "45.0%"))
        self.assertLess(iowait(), before - 2 * 150)


@unittest.skipIf(SKIP, f"controlled kernel figures skipped: {SKIP}")
class LaterRefreshes(KernelUnderControl):
    """The 30 s and 60 s refreshes after start, with figures that vanish meanwhile."""

    LATER_REFRESHES = True

    def test_vanished_figures_fall_back(self):
        widgets = self.widgets
        # An interface gone: its counters read as nothing, its graphs go on at 0.
        self.ticker.remove_interface(machine.WIRELESS)
        self.ticker.wait_for_writes(len(self.ticker.log) + 2)
        _, texts, descriptions, _ = self.look()
        self.assertEqual(
            {id: texts[id] for id in ("label_wifi_up_speed", "label_wifi_down_speed",
                                      "label_ethernet_down_speed")},
            {"label_wifi_up_speed": "0.0 B", "label_wifi_down_speed": "0.0 B",
             "label_ethernet_down_speed": "1.5 KB"})
        self.assertEqual((descriptions["wifi_upload_graph"], descriptions["wifi_download_graph"]),
                         ("0.0 B of 512.0 B", "0.0 B of 1000.0 KB"))

        # The data file system at the 30 s refresh, then unmounted: its row keeps its figures.
        filled = self.data_filled[:2]
        self.assertEqual(filled[1], "50.0%")
        self.wait_for(lambda: (accessible_tree.text(widgets["label_disk_data"]),
                               accessible_tree.text(widgets["label_disk_data_percent"])),
                      filled, until=45)
        self.namespace.run_inside("umount", kernel_fixture.DATA_MOUNT)

        # The 60 s refresh: uptime moves on; the unreadable hottest sensor keeps its reading.
        self.wait_for(lambda: accessible_tree.text(widgets["label_uptime"]), "60 minutes",
                      until=80)
        # The disk timer runs in the same second: two ticks later the main loop is past it.
        self.ticker.wait_for_writes(len(self.ticker.log) + 2)
        shot, texts, descriptions, _ = self.look()
        self.assertEqual(texts["label_temperature"], "45.5°C")
        self.assertEqual((texts["label_disk_data"], texts["label_disk_data_percent"]), filled)
        self.assertEqual(descriptions["disk_data_bar"], "50.0%")
        data_bar = self.area(shot, "disk_data_bar")
        self.assertEqual(data_bar.mismatches(drawing.bar_model(500, 6, 0.5)), [])
        self.assertEqual(self.namespace.poll(), None)
        self.assertNotRegex(self.namespace.errors(), "(WARNING|CRITICAL)")


@unittest.skipIf(SKIP, f"controlled kernel figures skipped: {SKIP}")
class AMinute(KernelUnderControl):
    """A velmo of its own, so that the other tests check the history of their first seconds."""

    def test_a_minute_without_warnings(self):
        self.ticker.wait_for_writes(60)
        self.assertEqual(self.namespace.poll(), None)
        self.assertEqual(xdisplay.mapped_windows("velmo"), [self.window])
        self.assertNotRegex(self.namespace.errors(), "(WARNING|CRITICAL)")


if __name__ == "__main__":
    suite.main()
