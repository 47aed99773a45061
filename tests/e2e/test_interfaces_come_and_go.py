"""The real program in a network namespace of its own while its interfaces change under it: the
wired one plugged in after start, then renamed away and back. Read through the accessibility
tree, with bounded bursts of frames as the only traffic."""

import os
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
ROWS = ("label_ethernet_up_speed", WIRED_DOWN, "label_wifi_up_speed", WIRELESS_DOWN)
PLACEHOLDER = "XX MiB"
IDLE = "0.0 B"
BURST = 1536  # bytes: "1.5 KB", received by the wired interface from its peer
# Sent while the wired interface is renamed away: its counter then holds far more than any
# burst, which a rename back must not show as one interval's traffic.
WHILE_AWAY = 5_000_000


def skip_reason():
    return kernel_fixture.unavailable_reason(tools=("ip",))


class Rows:
    """velmo in its namespace with `pairs` at start; nothing floods: every byte is the test's."""

    pairs = ()

    @classmethod
    def setUpClass(cls):
        cls.namespace = kernel_fixture.NetworkNamespace(BINARY, cls.pairs)
        cls.addClassCleanup(cls.namespace.stop)
        xdisplay.wait_for_window("velmo", cls.namespace.process)
        cls.widgets = accessible_tree.identified(accessible_tree.find_application("velmo"), UI)
        cls.seen = []  # every text of the wired down label sampled, in order

    def rows(self):
        self.assertIsNone(self.namespace.poll(), self.namespace.errors())
        texts = accessible_tree.texts(self.widgets, ROWS)
        self.seen.append(texts[WIRED_DOWN])
        return texts

    def wait_for_refresh(self):
        """Returns once velmo has refreshed after this call, seen by a burst on the wireless
        interface: its down label idle first, then showing bytes."""
        poll(lambda: self.rows()[WIRELESS_DOWN] == IDLE, what="the wireless interface idle")
        self.namespace.send_frames(("peer-wireless", 100))
        poll(lambda: self.rows()[WIRELESS_DOWN] != IDLE, what="the wireless burst shown")

    def show_burst(self):
        """Sends bursts to the wired interface until one shows whole (a burst that straddles two
        refreshes shows as two parts)."""
        shown = kernel_fixture.pretty_bytes(BURST)

        def burst_shown_whole():
            self.namespace.send_frames(("peer-wired", BURST))
            try:
                return poll(lambda: self.rows()[WIRED_DOWN] == shown, timeout=2.5, interval=0.05,
                            what="this burst shown whole")
            except AssertionError:
                return False

        poll(burst_shown_whole, interval=0,
             what=lambda: f"{shown} never shown; seen {sorted(set(self.seen))}")


@unittest.skipIf(skip_reason(), f"interfaces that change skipped: {skip_reason()}")
class PluggedInAfterStart(Rows, unittest.TestCase):
    pairs = [(WIRELESS, "peer-wireless")]

    def test_shown_from_the_interval_after_it_appears(self):
        self.wait_for_refresh()
        self.assertEqual(self.rows()[WIRED_DOWN], PLACEHOLDER)
        self.namespace.ip("link", "add", "name", WIRED, "type", "veth", "peer", "name",
                          "peer-wired")
        self.namespace.ip("link", "set", "dev", WIRED, "up")
        self.namespace.ip("link", "set", "dev", "peer-wired", "up")
        self.show_burst()
        appeared = next(i for i, text in enumerate(self.seen) if text != PLACEHOLDER)
        self.assertEqual(self.seen[appeared], IDLE, "the interval it appeared in shows nothing")


@unittest.skipIf(skip_reason(), f"interfaces that change skipped: {skip_reason()}")
class RenamedAwayAndBack(Rows, unittest.TestCase):
    pairs = [(WIRED, "peer-wired"), (WIRELESS, "peer-wireless")]

    def test_no_traffic_shown_that_no_interval_carried(self):
        self.show_burst()
        # A rename needs the interface down; up again, it carries traffic under the other name
        # while at least one refresh finds its own name missing.
        self.namespace.ip("link", "set", "dev", WIRED, "down")
        self.namespace.ip("link", "set", "dev", WIRED, "name", "away0")
        self.namespace.ip("link", "set", "dev", "away0", "up")
        self.namespace.send_frames(("peer-wired", WHILE_AWAY))
        self.wait_for_refresh()
        self.namespace.ip("link", "set", "dev", "away0", "down")
        self.namespace.ip("link", "set", "dev", "away0", "name", WIRED)
        self.namespace.ip("link", "set", "dev", WIRED, "up")
        start = len(self.seen)
        self.wait_for_refresh()
        self.wait_for_refresh()
        self.assertEqual(set(self.seen[start:]), {IDLE}, "traffic shown that no interval carried")
        self.show_burst()


if __name__ == "__main__":
    suite.main()
