"""velmo under a limit of 20 open files with 1,000 processes running, faked kernel counters in
private mount and PID namespaces: the window comes up at its size and every label shows live
figures and goes on following the counters. So it does at the least limit velmo works under;
below that it says so in one line and shows no window."""

import os
import re
import unittest

import accessible_tree
import kernel_fixture
import machine
from polling import poll
import suite
import xdisplay

BINARY = suite.BINARY
UI = os.environ["VELMO_UI"]
SKIP = kernel_fixture.unavailable_reason()

DESCRIPTOR_LIMIT = 20
# The least limit of open files velmo needs, as it says under a lower one.
LEAST_DESCRIPTORS = 19
SLEEPERS = 1000
LOADS = [10, 20, 30, 40, 50, 60, 70, 80]
TRAFFIC = {(machine.WIRED, "rx"): [1536], (machine.WIRED, "tx"): [200],
           (machine.WIRELESS, "rx"): [3_000_000], (machine.WIRELESS, "tx"): [512]}
# kB: total, free, buffers, cached, reclaimable. 9.0 GB used of 16.0, 2.0 free; later 4.0.
MEMORY = (16_000_000, 2_000_000, 500_000, 4_000_000, 500_000)
LATER_MEMORY = (16_000_000, 7_000_000, 500_000, 4_000_000, 500_000)
FAST, MIDDLE, SLOW = b"spin fast", b"spin middle", b"spin slow"
HELPERS = [(FAST, 0.9), (MIDDLE, 0.6), (SLOW, 0.3)]


@unittest.skipIf(SKIP, f"low descriptor limit skipped: {SKIP}")
class LowDescriptorLimit(unittest.TestCase):
    maxDiff = None
    descriptor_limit = DESCRIPTOR_LIMIT

    @classmethod
    def setUpClass(cls):
        cls.tree = tree = kernel_fixture.KernelTree()
        cls.addClassCleanup(tree.cleanup)
        tree.write("proc/uptime", "93784.52 12345.00\n")
        tree.write("sys/class/hwmon/hwmon0/temp1_input", "45500\n")
        tree.write("sys/class/hwmon/hwmon0/temp1_label", "Package\n")
        tree.write("sys/class/thermal/thermal_zone0/temp", "30000\n")
        cls.ticker = kernel_fixture.Ticker(tree, LOADS, TRAFFIC, MEMORY)
        cls.addClassCleanup(cls.ticker.stop)
        cls.root_before = kernel_fixture.disk_figures(os.statvfs("/"))
        cls.namespace = kernel_fixture.Namespace(
            tree, BINARY, data_size="200m", helpers=HELPERS, sleepers=SLEEPERS,
            descriptor_limit=cls.descriptor_limit)
        cls.addClassCleanup(cls.namespace.stop)
        cls.window = xdisplay.wait_for_window("velmo", cls.namespace.process, timeout=60)
        cls.velmo = cls.namespace.velmo_pid()
        cls.widgets = accessible_tree.identified(accessible_tree.find_application("velmo"), UI)
        cls.root_after = kernel_fixture.disk_figures(os.statvfs("/"))
        cls.data = kernel_fixture.disk_figures(
            os.statvfs(cls.namespace.inside(kernel_fixture.DATA_MOUNT)))
        cls.pids = {name: str(pid) for name, pid in cls.namespace.helper_pids().items()}
        cls.ticker.start()
        cls.ticker.wait_for_writes(3)

    def test_runs_under_the_limit_among_the_processes(self):
        with open(f"/proc/{self.velmo}/limits") as f:
            limit = re.search(r"^Max open files\s+(\d+)\s+(\d+)", f.read(), re.M)
        self.assertEqual(limit.groups(), (str(self.descriptor_limit),) * 2)
        processes = [entry for entry in os.listdir(self.namespace.inside("/proc"))
                     if entry.isdigit()]
        self.assertGreater(len(processes), SLEEPERS)

    def test_window_at_its_size(self):
        info = xdisplay.window_info(self.window)
        self.assertEqual(info["map_state"], "IsViewable")
        self.assertEqual(info["height"], 1030)
        self.assertGreaterEqual(info["width"], 520)
        self.assertLessEqual(info["width"], 530)

    def test_every_label_shows_live_figures(self):
        # The first memory figures, shown for a tick.
        self.ticker.change_memory(*MEMORY)
        self.ticker.wait_for_writes(len(self.ticker.log) + 2)
        labels, _ = self.ticker.between_ticks(lambda: accessible_tree.texts(self.widgets))
        root = (labels.pop("label_disk_root"), labels.pop("label_disk_root_percent"))
        self.assertIn(root, {self.root_before[:2], self.root_after[:2]})
        shares = [labels.pop(f"process_percent{row}") for row in (1, 2, 3)]
        for share in shares:
            self.assertRegex(share, r"^\d+\.\d%$")
        self.assertGreater(float(shares[2][:-1]), 0)
        self.assertEqual(labels, {
            "label_kernel_version": os.uname().release,
            "label_uptime": "1 days 2 hours 3 minutes",
            "label_temperature": "45.5°C",
            "process_name1": FAST.decode(), "pid1": self.pids[FAST],
            "process_name2": MIDDLE.decode(), "pid2": self.pids[MIDDLE],
            "process_name3": SLOW.decode(), "pid3": self.pids[SLOW],
            "label_cpu_percent": "45.0%",
            "label_memory_used": "9.0 GB",
            "label_memory_total": "16.0 GB",
            "label_memory_free": "2.0 GB",
            "label_memory_percent": "56.2%",
            "label_ethernet_down_speed": "1.5 KB",
            "label_ethernet_up_speed": "200.0 B",
            "label_wifi_down_speed": "3.0 MB",
            "label_wifi_up_speed": "512.0 B",
            "label_disk_data": self.data[0],
            "label_disk_data_percent": self.data[1],
        })

    def test_labels_go_on_following_the_counters(self):
        self.ticker.change_memory(*LATER_MEMORY)

        def used():
            return accessible_tree.text(self.widgets["label_memory_used"])

        poll(lambda: used() == "4.0 GB", 20, lambda: f"memory used {used()!r}, not '4.0 GB'",
             interval=0.2)
        self.assertEqual(accessible_tree.text(self.widgets["label_cpu_percent"]), "45.0%")

    def test_keeps_no_stat_file_and_warns_of_nothing(self):
        fd_directory = f"/proc/{self.velmo}/fd"
        kept = []
        for fd in os.listdir(fd_directory):
            try:
                target = os.readlink(f"{fd_directory}/{fd}")
            except OSError:
                continue
            if re.fullmatch(r"/proc/\d+/stat", target):
                kept.append(target)
        self.assertEqual(kept, [])
        self.assertEqual(self.namespace.poll(), None)
        self.assertNotRegex(self.namespace.errors(),
                            "(WARNING|CRITICAL|Too many open files|Fontconfig error)")


class AtTheLeastDescriptorLimit(LowDescriptorLimit):
    descriptor_limit = LEAST_DESCRIPTORS


def started(limits):
    """velmo started from a shell after the `ulimit` commands `limits`."""
    return xdisplay.start("/bin/sh", args=("-c", f'{limits}; exec "$0"', BINARY))


class BelowTheLeastDescriptorLimit(unittest.TestCase):
    def test_says_so_and_shows_no_window(self):
        for limit in (16, LEAST_DESCRIPTORS - 1):
            with self.subTest(limit=limit):
                # A hard limit as low: it cannot be raised.
                process = started(f"ulimit -n {limit}")
                try:
                    self.assertNotEqual(process.wait(30), 0)
                    self.assertEqual(xdisplay.errors(process),
                                     f"velmo: the limit of open files (ulimit -n) is {limit}, "
                                     f"and velmo needs at least {LEAST_DESCRIPTORS}\n")
                    self.assertEqual(xdisplay.mapped_windows("velmo"), [])
                finally:
                    xdisplay.stop(process)

    def test_a_soft_limit_below_is_raised_first(self):
        process = started(f"ulimit -Sn 16; ulimit -Hn {LEAST_DESCRIPTORS}")
        self.addCleanup(xdisplay.stop, process)
        xdisplay.wait_for_window("velmo", process)
        self.assertEqual(xdisplay.errors(process), "")


if __name__ == "__main__":
    suite.main()
