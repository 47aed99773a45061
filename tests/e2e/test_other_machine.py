"""velmo built for another machine's interfaces and data file system, run where interfaces and
a mount of those names exist beside ones named like the defaults: the window names the chosen
ones and shows their figures only."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import accessible_tree
import kernel_fixture
import machine
from polling import poll
import suite
import xdisplay

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# XML's special characters, a trigraph and a space: each must reach the window as written.
WIRED = 'lan&<"0'
WIRELESS = "air'>??=1"
DATA = '/media/a&b <"c"> d-e'
DEFAULTS = (machine.WIRED, machine.WIRELESS, machine.DATA_MOUNT)

# Bytes sent once in each direction of each chosen interface: a different figure per label.
BURSTS = {
    "label_ethernet_up_speed": (WIRED, 1536),
    "label_ethernet_down_speed": ("peer-wired", 2048),
    "label_wifi_up_speed": (WIRELESS, 512),
    "label_wifi_down_speed": ("peer-wireless", 3000),
}
SHOWN = {id: kernel_fixture.pretty_bytes(count) for id, (_, count) in BURSTS.items()}
GRAPHS = {  # accessible name, the label of the same figures
    "ethernet_upload_graph": (f"{WIRED} upload", "label_ethernet_up_speed"),
    "ethernet_download_graph": (f"{WIRED} download", "label_ethernet_down_speed"),
    "wifi_upload_graph": (f"{WIRELESS} upload", "label_wifi_up_speed"),
    "wifi_download_graph": (f"{WIRELESS} download", "label_wifi_down_speed"),
}
# The interfaces named like the defaults carry far more all the time: 500 KB a second each way.
FLOOD = f"{machine.WIRED} 50000 peer-default-e 50000 {machine.WIRELESS} 50000 peer-default-w 50000"

UNITS = {"B": 1, "KB": 10**3, "MB": 10**6, "GB": 10**9}


def skip_reason():
    return kernel_fixture.unavailable_reason(tools=("ip", "cmake", "man"))


def build_step(command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed:\n{result.stdout}{result.stderr}")


def byte_count(text):
    number, unit = text.split()
    return float(number) * UNITS[unit]


@unittest.skipIf(skip_reason(), f"another machine's build skipped: {skip_reason()}")
class OtherMachine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.build = build = tempfile.mkdtemp(prefix="velmo-other-machine.")
        cls.addClassCleanup(shutil.rmtree, build, ignore_errors=True)
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        # The program alone: no tests, no benchmarks.
        build_step(["cmake", "-S", SOURCE, "-B", build, *generator, "-DVELMO_WERROR=ON",
                    "-DVELMO_BUILD_TESTS=OFF", "-DVELMO_BUILD_BENCHMARKS=OFF",
                    f"-DVELMO_WIRED_INTERFACE={WIRED}", f"-DVELMO_WIRELESS_INTERFACE={WIRELESS}",
                    f"-DVELMO_DATA_MOUNT={DATA}"])
        build_step(["cmake", "--build", build, "--target", "velmo"])
        pairs = [(WIRED, "peer-wired"), (WIRELESS, "peer-wireless"),
                 (machine.WIRED, "peer-default-e"), (machine.WIRELESS, "peer-default-w")]
        # The default data mount is half full, the chosen one empty.
        mounts = [("100m", str(50 * 2**20), DEFAULTS[2]), ("300m", "0", DATA)]
        cls.namespace = kernel_fixture.NetworkNamespace(os.path.join(build, "src", "velmo"), pairs,
                                                        mounts, FLOOD)
        cls.addClassCleanup(cls.namespace.stop)
        xdisplay.wait_for_window("velmo", cls.namespace.process)
        cls.app = accessible_tree.find_application("velmo")
        cls.widgets = accessible_tree.identified(
            cls.app, os.path.join(build, "resources", "machine", "velmo.ui"))

    def test_captions_and_accessible_names_are_the_chosen_ones(self):
        texts = accessible_tree.label_texts(self.app)
        for caption in (f"({WIRED})", f"({WIRELESS})", DATA):
            self.assertEqual(texts.count(caption), 1, caption)
        for default in (f"({DEFAULTS[0]})", f"({DEFAULTS[1]})", DEFAULTS[2]):
            self.assertNotIn(default, texts)
        names = {id: self.widgets[id].name for id in (*GRAPHS, "disk_data_bar")}
        expected = {id: name for id, (name, _) in GRAPHS.items()}
        self.assertEqual(names, {**expected, "disk_data_bar": f"{DATA} used"})

    def test_data_row_shows_the_chosen_file_system(self):
        chosen = kernel_fixture.disk_figures(os.statvfs(self.namespace.inside(DATA)))
        default = kernel_fixture.disk_figures(os.statvfs(self.namespace.inside(DEFAULTS[2])))
        self.assertEqual((chosen[1], default[1]), ("0.0%", "50.0%"))
        shown = accessible_tree.texts(self.widgets, ("label_disk_data", "label_disk_data_percent"))
        self.assertEqual(shown, {"label_disk_data": chosen[0], "label_disk_data_percent": "0.0%"})
        self.assertEqual(self.widgets["disk_data_bar"].description, "0.0%")

    def test_traffic_rows_show_the_chosen_interfaces(self):
        idle = kernel_fixture.pretty_bytes(0)
        seen = {id: set() for id in SHOWN}
        since_burst = {id: set() for id in SHOWN}

        # A burst that straddles two refreshes shows as two parts; once every label has shown
        # its burst and is back at nothing, send again, until each has shown the whole of one.
        def each_shown_whole():
            texts = accessible_tree.texts(self.widgets, SHOWN)
            for id, text in texts.items():
                seen[id].add(text)
                since_burst[id].add(text)
            if all(SHOWN[id] in seen[id] for id in SHOWN):
                return True
            if all(since_burst[id] - {idle} and texts[id] == idle for id in SHOWN):
                self.namespace.send_frames(*BURSTS.values())
                for texts_since in since_burst.values():
                    texts_since.clear()
            return False

        def sent(interface):
            counter = f"/sys/class/net/{interface}/statistics/tx_bytes"
            with open(self.namespace.inside(counter)) as f:
                return int(f.read())

        # Watched, too, until the interfaces named like the defaults have carried a flood.
        self.namespace.send_frames(*BURSTS.values())
        poll(lambda: each_shown_whole() and all(sent(d) > 1_000_000 for d in DEFAULTS[:2]), 30,
             lambda: f"each burst shown whole: {seen}; the defaults sent "
                     f"{[sent(d) for d in DEFAULTS[:2]]} bytes", interval=0.05)
        # Never a figure of the flood over the interfaces named like the defaults, which did
        # carry it.
        for default in DEFAULTS[:2]:
            self.assertGreater(sent(default), 1_000_000, default)
        # Figures are bytes a second: a burst read over less than a second (GLib's first seconds
        # timer may fire after three quarters of one) shows a little more than its bytes, the
        # flood hundreds of times more.
        for id, texts in seen.items():
            for text in texts:
                self.assertRegex(text, r"^\d+\.\d (B|KB)$", id)
                self.assertLessEqual(byte_count(text), 2 * BURSTS[id][1], id)
        # Each graph's scale is the largest figure of its own direction.
        for graph, (_, label) in GRAPHS.items():
            largest = max(seen[label], key=byte_count)
            self.assertRegex(self.widgets[graph].description, f" of {re.escape(largest)}$")

    def test_manual_page_names_the_chosen_ones(self):
        source = os.path.join(self.build, "data", "velmo.1")
        page = subprocess.run(["man", "-E", "UTF-8", "-l", source], check=True, text=True,
                              env=dict(os.environ, MANWIDTH="200"), capture_output=True).stdout
        self.assertIn(f"the traffic of the network interfaces {WIRED} and {WIRELESS};", page)
        self.assertIn(f"how full the file systems / and {DATA} are.", page)

    def test_runs_without_warnings(self):
        self.assertIsNone(self.namespace.poll())
        self.assertNotRegex(self.namespace.errors(), "(WARNING|CRITICAL)")


if __name__ == "__main__":
    suite.main()
