"""Starting an installed velmo on the virtual display and seeing its window."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import xdisplay  # noqa: E402


def assert_window_maps(binary):
    process = xdisplay.start(binary)
    try:
        xdisplay.wait_for_window("velmo", process)
    finally:
        xdisplay.stop(process)
