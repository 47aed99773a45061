"""velmo with a data disk that stops answering, as a yanked disk, a hard NFS mount or a stuck
sshfs does: a FUSE file system at the data mount point, in private mount and PID namespaces, whose
statfs answers the test holds back and lets go. Every wait is a poll with a generous deadline;
"a disk tick" is counted in velmo's own one-second ticks."""

import importlib.util
import os
import signal
import unittest

import accessible_tree
import kernel_fixture
import machine
from polling import poll
import suite
import xdisplay

BINARY = suite.BINARY
UI = os.environ["VELMO_UI"]


def unavailable_reason():
    reason = kernel_fixture.unavailable_reason()
    if reason:
        return reason
    if not os.path.exists("/dev/fuse"):
        return "/dev/fuse is missing"
    if importlib.util.find_spec("fusepy") is None:
        return "python3-fusepy is missing"
    return None


SKIP = unavailable_reason()

DISK_INTERVAL = 30  # seconds
PLACEHOLDERS = {"label_disk_data": "XX.X / XX.X GB", "label_disk_data_percent": "XX%"}
# What stuck_fs.py reports once it answers.
FIGURES = {"label_disk_data": "3.1  /  4.1 GB", "label_disk_data_percent": "75.0%"}
DATA_ROW = tuple(FIGURES)
# The wired upload alternates between two figures, one per second: a label that must keep
# changing while the main loop lives.
LIVE_LABEL = "label_ethernet_up_speed"
LIVE_TEXTS = {"200.0 B", "400.0 B"}
TRAFFIC = {(machine.WIRED, "tx"): [200, 400], (machine.WIRED, "rx"): [100],
           (machine.WIRELESS, "rx"): [100], (machine.WIRELESS, "tx"): [100]}
LOADS = [40, 60]
MEMORY = (16_000_000, 2_000_000, 500_000, 4_000_000, 500_000)


class DataFs:
    """The controls of stuck_fs.py."""

    def __init__(self, tree):
        self.directory = tree.path("data_fs")
        os.makedirs(self.directory, exist_ok=True)
        self.hang_file = os.path.join(self.directory, "hang")

    def hang(self):
        open(self.hang_file, "w").close()

    def release(self):
        if os.path.exists(self.hang_file):
            os.remove(self.hang_file)

    def asked(self):
        """How many statfs requests have come in."""
        try:
            with open(os.path.join(self.directory, "asked")) as f:
                return len(f.readlines())
        except FileNotFoundError:
            return 0


class HungMountTest(unittest.TestCase):
    """velmo started with the data file system's statfs already held back, one for each test."""

    def start(self):
        self.tree = tree = kernel_fixture.KernelTree()
        self.addCleanup(tree.cleanup)
        tree.write("proc/uptime", "4000.00 100.00\n")
        self.ticker = kernel_fixture.Ticker(tree, LOADS, TRAFFIC, MEMORY)
        self.addCleanup(self.ticker.stop)
        self.ticker.start()
        self.fs = DataFs(tree)
        self.fs.hang()
        self.namespace = kernel_fixture.Namespace(tree, BINARY, data_fs="stuck_fs.py")
        self.addCleanup(self.namespace.stop)
        # Runs first: nothing waits on the file system while the namespace is taken down.
        self.addCleanup(self.fs.release)
        self.window = xdisplay.wait_for_window("velmo", self.namespace.process)
        self.pid = self.namespace.velmo_pid()
        poll(lambda: self.fs.asked() >= 1, 20, "velmo asked the data file system nothing")

    def assert_live(self):
        """The live label takes both its figures, through the accessibility tree."""
        seen = set()

        def both_seen():
            seen.add(accessible_tree.text(self.widgets[LIVE_LABEL]))
            return LIVE_TEXTS <= seen

        poll(both_seen, 15, f"{LIVE_LABEL} did not keep changing (seen {seen})")

    def data_row(self):
        return {id: accessible_tree.text(self.widgets[id]) for id in DATA_ROW}

    def assert_window_goes_away_while_hung(self, close):
        asked = self.fs.asked()
        close()
        poll(lambda: not xdisplay.mapped_windows("velmo"), 10, "the window stayed")
        self.assertEqual(self.fs.asked(), asked, "the hung statfs was answered meanwhile")
        # A thread inside the hung request may keep the process until the request ends.
        self.fs.release()
        poll(lambda: not os.path.exists(f"/proc/{self.pid}"), 20,
             "velmo did not end once the file system answered")


@unittest.skipIf(SKIP, f"hung mount skipped: {SKIP}")
class HungMount(HungMountTest):
    def setUp(self):
        self.start()
        self.widgets = accessible_tree.identified(accessible_tree.find_application("velmo"), UI)

    def show_answer(self):
        """Lets the file system answer, and waits for the data row to show what it said."""
        self.fs.release()
        poll(lambda: self.data_row() == FIGURES, DISK_INTERVAL + 15,
             "the data row did not show its figures")

    def test_window_appears_with_the_data_row_on_placeholders(self):
        self.assert_live()
        self.assertEqual(self.data_row(), PLACEHOLDERS)
        # The root file system answers while the data one hangs.
        root = accessible_tree.text(self.widgets["label_disk_root"])
        self.assertRegex(root, r"^\d+\.\d  /  \d+\.\d GB$")

    def test_row_fills_once_the_mount_answers(self):
        self.show_answer()

    def test_other_panels_keep_updating_while_it_hangs(self):
        self.show_answer()
        asked = self.fs.asked()
        self.fs.hang()
        poll(lambda: self.fs.asked() > asked, DISK_INTERVAL + 15,
             "no disk tick asked the data file system again")
        self.assert_live()
        self.assertEqual(self.data_row(), FIGURES)
        # One more disk tick finds the query outstanding and asks nothing more.
        hung = self.fs.asked()
        self.ticker.wait_for_writes(len(self.ticker.log) + DISK_INTERVAL + 2)
        self.assert_live()
        self.assertEqual(self.fs.asked(), hung)
        self.assertEqual(self.data_row(), FIGURES)

    def test_terminate_takes_the_window_away_at_once(self):
        self.assert_window_goes_away_while_hung(lambda: os.kill(self.pid, signal.SIGTERM))


@unittest.skipIf(SKIP, f"hung mount skipped: {SKIP}")
class ClosedWhileHung(HungMountTest):
    def setUp(self):
        self.start()

    def test_close_request_takes_the_window_away_at_once(self):
        self.assert_window_goes_away_while_hung(lambda: xdisplay.close_window(self.window))

if __name__ == "__main__":
    suite.main()
