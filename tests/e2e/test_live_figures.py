"""Every label the panels write, read through the accessibility tree of the real program: each
placeholder is replaced by a live figure in its format within two seconds."""

import os
import re
import unittest

import accessible_tree
import machine
from polling import poll
import suite
import xdisplay

BINARY = suite.BINARY
UI = os.environ["VELMO_UI"]

ONE_DECIMAL = r"\d+\.\d"
PERCENT = ONE_DECIMAL + "%"
BYTES = ONE_DECIMAL + " (B|KB|MB|GB)"
DISK = ONE_DECIMAL + "  /  " + ONE_DECIMAL + " GB"


def interface_present(name):
    return os.path.exists(f"/sys/class/net/{name}/statistics/rx_bytes")


def mounted(path):
    with open("/proc/mounts", encoding="utf-8", errors="replace") as mounts:
        return any(line.split()[1] == path for line in mounts if len(line.split()) > 1)


def expected_formats():
    formats = {
        "label_kernel_version": re.escape(os.uname().release),
        "label_uptime": r"(\d+ days )?(\d+ hours )?\d+ minutes",
        "label_temperature": r"\d+(\.\d+)?°C",
        "label_cpu_percent": PERCENT,
        "label_memory_used": ONE_DECIMAL + " GB",
        "label_memory_total": ONE_DECIMAL + " GB",
        "label_memory_free": ONE_DECIMAL + " GB",
        "label_memory_percent": PERCENT,
    }
    for row in (1, 2, 3):
        formats[f"process_percent{row}"] = PERCENT
        formats[f"pid{row}"] = r"[1-9]\d*"
        formats[f"process_name{row}"] = r"[^\n\t]+"
    # Interfaces and file systems this machine lacks keep their placeholders.
    for interface, prefix in ((machine.WIRED, "ethernet"), (machine.WIRELESS, "wifi")):
        for direction in ("up", "down"):
            formats[f"label_{prefix}_{direction}_speed"] = (
                BYTES if interface_present(interface) else "XX MiB")
    for path, row in (("/", "root"), (machine.DATA_MOUNT, "data")):
        formats[f"label_disk_{row}"] = DISK if mounted(path) else re.escape("XX.X / XX.X GB")
        formats[f"label_disk_{row}_percent"] = PERCENT if mounted(path) else "XX%"
    return formats


class LiveFigures(unittest.TestCase):
    def test_every_label_shows_a_figure_in_its_format(self):
        process = xdisplay.start(BINARY)
        try:
            xdisplay.wait_for_window("velmo", process)
            app = accessible_tree.find_application("velmo")
            widgets = accessible_tree.identified(app, UI)
            formats = expected_formats()
            self.assertEqual(len(formats), 25)

            def labels_off():
                texts = {id: accessible_tree.text(widgets[id]) for id in formats}
                return {id: text for id, text in texts.items()
                        if not re.fullmatch(formats[id], text)}

            poll(lambda: not labels_off(), 2.0,
                 lambda: f"labels not in their format: {labels_off()}")
            self.assertEqual(process.poll(), None)
            self.assertNotRegex(xdisplay.errors(process), "(WARNING|CRITICAL)")
        finally:
            xdisplay.stop(process)


if __name__ == "__main__":
    suite.main()
