"""How the real program starts on the virtual display when what it is given is wrong: words on
its command line, a Wayland compositor that never answers."""

import os
import shutil
import socket
import subprocess
import tempfile
import threading
import unittest

import suite
import xdisplay

BINARY = suite.BINARY


class CommandLine(unittest.TestCase):
    def test_stray_argument_is_named_and_fails_before_any_window(self):
        for args, named in [(["something"], "something"),
                            (["--", "--looks-like-an-option", "more"], "--looks-like-an-option"),
                            (["bad\nname"], "bad\ufffdname")]:
            # Without a display, anything that got as far as GTK's start would say so too.
            for display in (os.environ.get("DISPLAY"), None):
                with self.subTest(args=args, display=display):
                    env = dict(os.environ)
                    env.pop("DISPLAY", None)
                    if display:
                        env["DISPLAY"] = display
                    process = xdisplay.start(BINARY, env, args)
                    try:
                        self.assertNotEqual(process.wait(30), 0)
                        errors = xdisplay.errors(process)
                        self.assertEqual(
                            errors, f'velmo: unexpected argument "{named}": velmo takes no '
                            "arguments (see velmo --help)\n")
                        self.assertEqual(xdisplay.mapped_windows("velmo"), [])
                    finally:
                        xdisplay.stop(process)

    def test_help_still_prints(self):
        for option, heading in [("--help", "Usage:"), ("--help-all", "GTK+ Options")]:
            with self.subTest(option=option):
                result = subprocess.run([BINARY, option], capture_output=True, text=True,
                                        timeout=30)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(heading, result.stdout)
                self.assertEqual(result.stderr, "")

    def test_gtk_option_still_works(self):
        # GTK's own --display, with DISPLAY pointing nowhere: the window is on the one named.
        env = dict(os.environ, DISPLAY=":velmo-nowhere")
        process = xdisplay.start(BINARY, env, ["--display", os.environ["DISPLAY"]])
        try:
            self.assertTrue(xdisplay.wait_for_window("velmo", process))
        finally:
            xdisplay.stop(process)


class SilentCompositor:
    """A Wayland socket in a runtime directory of its own that takes connections and never
    answers; with `accept`, it accepts each and holds it, else leaves them in its backlog."""

    def __init__(self, accept):
        self.runtime = tempfile.mkdtemp(prefix="velmo-silent-wayland.")
        self.name = "wayland-silent"
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(os.path.join(self.runtime, self.name))
        self.listener.listen(8)
        self.held = []
        if accept:
            threading.Thread(target=self._hold, daemon=True).start()

    def _hold(self):
        try:
            while True:
                self.held.append(self.listener.accept()[0])
        except OSError:
            pass  # closed

    def close(self):
        self.listener.close()
        for connection in self.held:
            connection.close()
        shutil.rmtree(self.runtime, ignore_errors=True)


class UnansweringCompositor(unittest.TestCase):
    def test_x11_window_appears(self):
        for accept in (False, True):
            with self.subTest(accept=accept):
                compositor = SilentCompositor(accept)
                self.addCleanup(compositor.close)
                env = dict(os.environ, XDG_RUNTIME_DIR=compositor.runtime,
                           WAYLAND_DISPLAY=compositor.name)
                process = xdisplay.start(BINARY, env)
                try:
                    window = xdisplay.wait_for_window("velmo", process)
                    self.assertEqual(xdisplay.window_info(window)["depth"], 32)
                finally:
                    xdisplay.stop(process)


if __name__ == "__main__":
    suite.main()
