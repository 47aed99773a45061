"""The real program in a network namespace of its own, its network figures read through the
accessibility tree: bytes a second whatever its timer does. A steady second shows exactly the
bytes it carried; stopped for 20 s under steady traffic and continued, it shows the mean of the
gap and then the rate again, never the gap's traffic as one second's."""

import os
import re
import signal
import time
import unittest

import accessible_tree
import kernel_fixture
import suite
import xdisplay
from machine import WIRED, WIRELESS
from polling import poll

BINARY = suite.BINARY
UI = os.environ.get("VELMO_UI")
WIRED_DOWN, WIRELESS_DOWN = "label_ethernet_down_speed", "label_wifi_down_speed"
WIRED_GRAPH = "ethernet_download_graph"
IDLE = "0.0 B"
PAIRS = [(WIRED, "peer-wired"), (WIRELESS, "peer-wireless")]
# One second's bytes whose text changes with the least error: 999,949 would read "999.9 KB".
SECOND = 999_950
# 50 KB ten times a second into the wired interface, about 500 KB a second.
FLOOD = "peer-wired 50000"
STOPPED = 20  # seconds of that traffic while velmo is stopped
# A figure "near the rate": a burst more or less in a second is a tenth, a sender held up by a
# busy machine a few more; the gap's whole traffic in one second would be 20 times the rate.
NEAR = (0.5, 2.0)
UNITS = {"B": 1, "KB": 10**3, "MB": 10**6, "GB": 10**9}


def skip_reason():
    return kernel_fixture.unavailable_reason(tools=("ip",))


def byte_count(text):
    number, unit = text.split()
    return float(number) * UNITS[unit]


class Traffic:
    """velmo as process 1 of its namespaces with both interfaces, `flood` sent all the time."""

    flood = ""

    @classmethod
    def setUpClass(cls):
        cls.namespace = kernel_fixture.NetworkNamespace(BINARY, PAIRS, flood=cls.flood)
        cls.addClassCleanup(cls.namespace.stop)
        xdisplay.wait_for_window("velmo", cls.namespace.process)
        cls.widgets = accessible_tree.identified(accessible_tree.find_application("velmo"), UI)

    def text(self, id):
        self.assertIsNone(self.namespace.poll(), self.namespace.errors())
        return accessible_tree.text(self.widgets[id])

    def received(self, interface):
        counter = f"/sys/class/net/{interface}/statistics/rx_bytes"
        with open(self.namespace.inside(counter)) as f:
            return int(f.read())


@unittest.skipIf(skip_reason(), f"network rates skipped: {skip_reason()}")
class SteadySecond(Traffic, unittest.TestCase):
    def test_shows_the_bytes_of_the_second(self):
        shown = kernel_fixture.pretty_bytes(SECOND)
        seen = set()

        # A burst that straddles two refreshes shows as two parts: send again until one shows
        # whole.
        def shown_whole():
            poll(lambda: self.text(WIRED_DOWN) == IDLE, what="the wired interface idle")
            self.namespace.send_frames(("peer-wired", SECOND))

            def settled():
                text = self.text(WIRED_DOWN)
                seen.add(text)
                return text != IDLE and text

            first = poll(settled, timeout=5, interval=0.05, what="the burst shown")
            return first == shown

        poll(shown_whole, timeout=60, interval=0, what=lambda: f"{shown} never shown: {seen}")


@unittest.skipIf(skip_reason(), f"network rates skipped: {skip_reason()}")
class StoppedAndContinued(Traffic, unittest.TestCase):
    flood = FLOOD

    def refreshed(self, seen):
        """Returns once velmo has refreshed after this call, seen by a burst on the wireless
        interface: its down label idle first, then showing bytes. Keeps every text of the wired
        down label sampled meanwhile in `seen`."""
        def wireless(idle):
            seen.append(self.text(WIRED_DOWN))
            return (self.text(WIRELESS_DOWN) == IDLE) == idle

        poll(lambda: wireless(True), interval=0.05, what="the wireless interface idle")
        self.namespace.send_frames(("peer-wireless", 100))
        poll(lambda: wireless(False), interval=0.05, what="the wireless burst shown")

    def test_every_figure_stays_near_the_rate(self):
        # The rate, as the kernel counts it, over a few seconds of the flood.
        start, started = self.received(WIRED), time.monotonic()
        poll(lambda: self.received(WIRED) - start > 1_500_000, what="the flood flowing")
        rate = (self.received(WIRED) - start) / (time.monotonic() - started)
        seen = []
        for _ in range(2):
            self.refreshed(seen)

        velmo = self.namespace.init_pid  # velmo is process 1 of its namespaces
        os.kill(velmo, signal.SIGSTOP)
        try:
            poll(lambda: _state(velmo) == "T", interval=0.05, what="velmo stopped")
            at_stop = self.received(WIRED)
            poll(lambda: self.received(WIRED) - at_stop > STOPPED * rate, timeout=3 * STOPPED,
                 interval=0.2, what=f"{STOPPED} s of traffic while velmo is stopped")
        finally:
            os.kill(velmo, signal.SIGCONT)
        for _ in range(3):
            self.refreshed(seen)

        low, high = NEAR[0] * rate, NEAR[1] * rate
        shown = [text for i, text in enumerate(seen) if i == 0 or text != seen[i - 1]]
        for text in shown:
            self.assertTrue(low <= byte_count(text) <= high,
                            f"{text} beside {rate:.0f} bytes a second; shown in turn: {shown}")
        # The graph scales to its largest sample, which the gap's figure would have been.
        match = re.fullmatch(r".+ of (\S+ \S+)", self.widgets[WIRED_GRAPH].description)
        self.assertTrue(low <= byte_count(match.group(1)) <= high,
                        f"graph {self.widgets[WIRED_GRAPH].description!r}, {rate:.0f} B/s")


def _state(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


if __name__ == "__main__":
    suite.main()
