"""The real program on the virtual display: its one window, where it is and what it looks like."""

import os
import signal
import subprocess
import tempfile
import unittest

from polling import poll
import suite
import xdisplay

BINARY = suite.BINARY
# Background: dark grey 0.15 at alpha 0.5, painted over whatever lies beneath.
GREY = 0.15 * 255


class Window(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.process = xdisplay.start(BINARY)
        cls.window = xdisplay.wait_for_window("velmo", cls.process)

    @classmethod
    def tearDownClass(cls):
        xdisplay.stop(cls.process)

    def test_one_window_at_the_top_right(self):
        self.assertEqual(xdisplay.mapped_windows("velmo"), [self.window])
        info = xdisplay.window_info(self.window)
        # Its right edge 10 px short of the screen's, whatever width the fonts make it.
        self.assertEqual((info["x"] + info["width"], info["y"]), (1920 - 10, 40))
        # 520 × 1030 is the default size; wide live figures (the disk rows' "120.5  /  500.1 GB")
        # may make the content, and so the fixed-size window, a pixel or two wider.
        self.assertGreaterEqual(info["width"], 520)
        self.assertLessEqual(info["width"], 530)
        self.assertEqual(info["height"], 1030)
        self.assertEqual(info["depth"], 32, "the window has no RGBA visual")

    def test_undecorated_desktop_window(self):
        self.assertIn("_NET_WM_WINDOW_TYPE_DESKTOP",
                      xdisplay.window_property(self.window, "_NET_WM_WINDOW_TYPE"))
        # _MOTIF_WM_HINTS: flags, functions, decorations, ...; decorations 0 means none.
        hints = xdisplay.window_property(self.window, "_MOTIF_WM_HINTS")
        values = [int(v, 0) for v in hints.split("=")[1].split(",")]
        self.assertTrue(values[0] & 2, hints)
        self.assertEqual(values[2], 0, hints)

    def test_background_is_half_transparent_dark_grey(self):
        def painted():
            # Until the compositing manager has painted the window, the root shows through.
            shot = xdisplay.Screenshot()
            beneath = shot.pixel(1300, 900)  # root window, left of ours
            inside = shot.pixel(1390 + 260, 40 + 1000)  # below the last section: no widget there
            return inside != beneath and (beneath, inside)

        beneath, inside = poll(painted, what="the window painted over the root")
        for channel in range(3):
            expected = GREY * 0.5 + beneath[channel] * 0.5
            self.assertAlmostEqual(inside[channel], expected, delta=2.0,
                                   msg=f"{inside} over {beneath}")

    def test_second_launch_opens_no_second_window(self):
        second = xdisplay.start(BINARY)
        try:
            self.assertEqual(second.wait(10), 0)
        finally:
            xdisplay.stop(second)
        self.assertEqual(xdisplay.mapped_windows("velmo"), [self.window])

    def test_second_launch_that_cannot_register_fails(self):
        # A primary instance that never answers: the second one's registration times out (D-Bus's
        # default of 25 s), which GApplication reports as a failure.
        os.kill(self.process.pid, signal.SIGSTOP)
        second = xdisplay.start(BINARY)
        try:
            self.assertNotEqual(second.wait(120), 0)
            self.assertIn("Failed to register", xdisplay.errors(second))
        finally:
            os.kill(self.process.pid, signal.SIGCONT)
            xdisplay.stop(second)


class Lifecycle(unittest.TestCase):
    def test_shows_whatever_gdk_backend_names_and_closes_on_request(self):
        # Some Wayland sessions export GDK's own variable; without a Wayland compositor to run
        # on (none at all, or one left over that is gone) velmo runs on X11 whatever it names.
        for backend, wayland in [("wayland", None), ("broadway", None), ("x11", None),
                                 ("wayland", "velmo-no-such-compositor")]:
            with self.subTest(GDK_BACKEND=backend, WAYLAND_DISPLAY=wayland):
                env = dict(os.environ, GDK_BACKEND=backend)
                env.pop("WAYLAND_DISPLAY", None)
                if wayland:
                    env["WAYLAND_DISPLAY"] = wayland
                process = xdisplay.start(BINARY, env)
                try:
                    window = xdisplay.wait_for_window("velmo", process)
                    xdisplay.close_window(window)
                    self.assertEqual(process.wait(30), 0, xdisplay.errors(process))
                finally:
                    xdisplay.stop(process)

    def test_unknown_option_fails(self):
        process = xdisplay.start(BINARY, args=["--no-such-option"])
        try:
            self.assertNotEqual(process.wait(30), 0)
            self.assertIn("Unknown option", xdisplay.errors(process))
        finally:
            xdisplay.stop(process)


class OwnSessionBus(unittest.TestCase):
    def test_starts_no_gvfs_daemon(self):
        # GIO's gvfs module has the session bus start the gvfs daemon for the first file GTK
        # opens; velmo reads local files alone.
        if not os.path.exists("/usr/share/dbus-1/services/org.gtk.vfs.Daemon.service"):
            self.skipTest("gvfs is not installed")
        with tempfile.TemporaryDirectory() as work:
            address = "unix:path=" + os.path.join(work, "bus")
            bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                    "--address=" + address],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                poll(lambda: os.path.exists(os.path.join(work, "bus")), what="a session bus")
                # Without the accessibility bus, which this bus would start too.
                env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address, NO_AT_BRIDGE="1")
                process = xdisplay.start(BINARY, env)
                try:
                    xdisplay.wait_for_window("velmo", process)
                    names = subprocess.run(
                        ["dbus-send", "--bus=" + address, "--print-reply",
                         "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus.ListNames"],
                        capture_output=True, text=True, check=True).stdout
                    self.assertIn('"org.velmo.Velmo"', names)
                    self.assertNotIn('"org.gtk.vfs.Daemon"', names)
                finally:
                    xdisplay.stop(process)
            finally:
                bus.terminate()
                bus.wait()


class WithoutSessionBus(unittest.TestCase):
    def test_runs_alone_without_uniqueness(self):
        # GApplication cannot register its name without a bus and then runs as a plain,
        # non-unique instance: the window still shows.
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent")
        process = xdisplay.start(BINARY, env)
        try:
            window = xdisplay.wait_for_window("velmo", process)
            self.assertTrue(window)
        finally:
            xdisplay.stop(process)


if __name__ == "__main__":
    suite.main()
