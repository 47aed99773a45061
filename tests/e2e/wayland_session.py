"""Headless Wayland compositors with the program and other clients in them, all run as one
unprivileged user (sway refuses to run as root): nobody when the test is root, else the test's own
user. Each session has a private runtime directory, home and session bus, and a clean
environment, so nothing of the virtual X display or of the real user's session leaks in."""

import glob
import json
import os
import re
import shutil
import subprocess
import tempfile

import suite
import xdisplay
from polling import poll, stop_group

NOBODY = 65534
SANITIZER_OPTIONS = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")
# weston's XWayland gives up at the first display whose socket file cannot be made, and an X
# server that was killed leaves its socket file behind. In a mount namespace of its own weston
# makes its sockets in a fresh directory; clients reach the display by its abstract socket,
# which dies with its server.
FRESH_X_SOCKET_DIRECTORY = [
    "unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
    'mount -t tmpfs -o mode=1777 velmo-x11 /tmp/.X11-unix && exec "$@"', "sh"]


class Session:
    """The session's directories, environment and bus; a subclass's `start(*args)` starts its
    compositor. A session that cannot start stops what it started before it fails."""

    def __init__(self, *args):
        self.work = tempfile.mkdtemp(prefix="velmo-wayland.")
        os.chmod(self.work, 0o755)
        self.runtime = os.path.join(self.work, "runtime")
        self.home = os.path.join(self.work, "home")
        self.reports = os.path.join(self.work, "reports")
        for path in (self.runtime, self.home, self.reports):
            os.mkdir(path, 0o700)
            if os.geteuid() == 0:
                os.chown(path, NOBODY, NOBODY)
        self.processes = []
        self.env = {
            "PATH": "/usr/sbin:/usr/bin:/sbin:/bin",
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.runtime,
            "LANG": "C.UTF-8",
            "GSETTINGS_BACKEND": "memory",
            "NO_AT_BRIDGE": "1",
        }
        if "G_DEBUG" in os.environ:
            self.env["G_DEBUG"] = os.environ["G_DEBUG"]
        self._pass_sanitizer_options()
        try:
            self._start_bus()
            self.start(*args)
        except BaseException:
            self.close()
            raise

    def _start_bus(self):
        bus = os.path.join(self.runtime, "bus")
        self.spawn(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                    f"--address=unix:path={bus}"], "dbus")
        poll(lambda: os.path.exists(bus), what="the session bus")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={bus}"

    def start(self):
        pass

    def _pass_sanitizer_options(self):
        """Under the sanitizer build: reports go to a directory the user may write, and are handed
        on to the test's own report path when the session ends; suppressions are copied to where
        the user may read them."""
        self.report_path = None
        for name in SANITIZER_OPTIONS:
            if name not in os.environ:
                continue
            options = []
            for option in os.environ[name].split(":"):
                key, _, value = option.partition("=")
                if key == "log_path":
                    self.report_path = value
                    value = os.path.join(self.reports, "report")
                elif key == "suppressions":
                    copy = os.path.join(self.work, os.path.basename(value))
                    shutil.copy(value, copy)
                    os.chmod(copy, 0o644)
                    value = copy
                options.append(f"{key}={value}" if value else key)
            self.env[name] = ":".join(options)

    def program(self, binary):
        """The program where the session's user can run it."""
        copy = os.path.join(self.work, os.path.basename(binary))
        shutil.copy(binary, copy)
        os.chmod(copy, 0o755)
        return copy

    def _as_user(self, args, as_root_first=()):
        if os.geteuid() != 0:
            return list(args)
        return [*as_root_first, "setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}",
                "--clear-groups", *args]

    def spawn(self, args, name, env=None, as_root_first=()):
        """Starts a process as the session's user, in a process group of its own, with its
        standard error in a file of the session (`log`). It runs from the session's directory,
        never the checkout, which may be one only root can enter (/root, a 0700 mktemp).
        `as_root_first` is a command that, when the test is root, runs as root and then runs
        the process."""
        log = open(os.path.join(self.work, f"{name}.log"), "wb")
        process = subprocess.Popen(self._as_user(args, as_root_first),
                                   env={**self.env, **(env or {})},
                                   cwd=self.work, stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=log, start_new_session=True)
        process.log_path = log.name
        process.name = name
        log.close()
        self.processes.append(process)
        return process

    def run(self, *args, env=None):
        return subprocess.run(self._as_user(args), env={**self.env, **(env or {})}, check=True,
                              cwd=self.work, capture_output=True).stdout

    @staticmethod
    def log(process):
        with open(process.log_path, errors="replace") as f:
            return f.read()

    def close(self):
        for process in reversed(self.processes):
            stop_group(process)
            suite.keep_output(process.name, self.log(process))
        if self.report_path:
            for report in glob.glob(os.path.join(self.reports, "report.*")):
                shutil.copy(report, self.report_path + os.path.basename(report)[len("report"):])
        shutil.rmtree(self.work, ignore_errors=True)


class Sway(Session):
    """sway on its headless backend: one 1920 × 1080 output on a solid `background`, no
    XWayland, so that a client can only show itself the Wayland way; `config_lines` are added
    to its configuration."""

    def start(self, background, config_lines=()):
        config = os.path.join(self.work, "sway.config")
        with open(config, "w") as f:
            f.write("output HEADLESS-1 resolution 1920x1080 position 0 0 "
                    "bg #%02x%02x%02x solid_color\n" % background)
            f.write("xwayland disable\ndefault_border none\ndefault_floating_border none\n")
            f.writelines(line + "\n" for line in config_lines)
        os.chmod(config, 0o644)
        self.compositor = self.spawn(["sway", "-c", config], "sway", {
            "WLR_BACKENDS": "headless", "WLR_RENDERER": "pixman", "WLR_LIBINPUT_NO_DEVICES": "1"})
        self.env["SWAYSOCK"] = poll(lambda: self._alive() and glob.glob(
            os.path.join(self.runtime, "sway-ipc.*.sock")), what="sway's IPC socket")[0]
        self.env["WAYLAND_DISPLAY"] = "wayland-1"
        poll(lambda: self.outputs() and self.screenshot().pixel(0, 0) == background,
             what="sway's output on its background")

    def _alive(self):
        if self.compositor.poll() is not None:
            raise AssertionError(f"sway exited with {self.compositor.returncode}:\n"
                                 + self.log(self.compositor))
        return True

    def message(self, kind, *command):
        return json.loads(self.run("swaymsg", "-r", "-t", kind, *command))

    def outputs(self):
        return self.message("get_outputs")

    def tree(self):
        return self.message("get_tree")

    def screenshot(self, output=None):
        """All outputs, or the one named `output`."""
        where = ["-o", output] if output else []
        return xdisplay.Screenshot(self.run("grim", *where, "-t", "ppm", "-"))


class NestedSway(Sway):
    """sway on sway's Wayland backend, whose two outputs are windows of a headless sway: closing
    such a window removes its output for real (a disabled output is still there), and the
    Wayland backend adds one on request. Everything started, run or asked here goes to the inner
    sway, on whose outputs lies a solid `background`; the outer one is reached only to close an
    output's window."""

    OUTER_BACKGROUND = (0, 0, 0)

    def start(self, background):
        super().start(self.OUTER_BACKGROUND)
        self.outer_env = {"SWAYSOCK": self.env["SWAYSOCK"],
                          "WAYLAND_DISPLAY": self.env["WAYLAND_DISPLAY"]}
        config = os.path.join(self.work, "inner-sway.config")
        with open(config, "w") as f:
            f.write("output * bg #%02x%02x%02x solid_color\n" % background)
            f.write("xwayland disable\n")
        os.chmod(config, 0o644)
        before = set(os.listdir(self.runtime))
        # sway takes SWAYSOCK as the path of its own socket when nothing is there yet.
        ipc = os.path.join(self.runtime, "inner-sway-ipc.sock")
        self.inner = self.spawn(["sway", "-c", config], "inner sway", {
            "WLR_BACKENDS": "wayland", "WLR_WL_OUTPUTS": "2", "WLR_RENDERER": "pixman",
            "WLR_LIBINPUT_NO_DEVICES": "1", "SWAYSOCK": ipc})

        def display():
            if self.inner.poll() is not None:
                raise AssertionError(f"the inner sway exited with {self.inner.returncode}:\n"
                                     + self.log(self.inner))
            added = [name for name in set(os.listdir(self.runtime)) - before
                     if name.startswith("wayland-") and not name.endswith(".lock")]
            return os.path.exists(ipc) and added and added[0]

        self.env.update(SWAYSOCK=ipc, WAYLAND_DISPLAY=poll(display, what="the inner sway"))
        # Both outputs at the size the outer sway tiles them to, on their background.
        poll(lambda: [o["name"] for o in self.outputs()
                      if o["rect"]["height"] == 1080
                      and self.screenshot(o["name"]).pixel(0, 0) == background] ==
             ["WL-1", "WL-2"], what="the inner sway's two outputs on their background")

    def close_output(self, name):
        """Closes the outer window that shows output `name`, which ends that output."""
        self.run("swaymsg", f'[title="^wlroots - {name}$"] kill', env=self.outer_env)
        poll(lambda: name not in [o["name"] for o in self.outputs()],
             what=f"output {name} gone")

    def add_output(self):
        """A new output of the inner sway; returns its name."""
        before = {o["name"] for o in self.outputs()}
        self.run("swaymsg", "create_output")
        return poll(lambda: [o["name"] for o in self.outputs() if o["name"] not in before and
                             o["rect"]["height"] == 1080], what="the added output")[0]


class Weston(Session):
    """weston on its headless backend with XWayland, and no layer-shell."""

    def start(self):
        self.env["WAYLAND_DISPLAY"] = "wayland-velmo"
        self.compositor = self.spawn(["weston", "--backend=headless-backend.so", "--xwayland",
                                      "--socket=wayland-velmo", "--width=1920",
                                      "--height=1080"], "weston",
                                     as_root_first=FRESH_X_SOCKET_DIRECTORY)

        def display():
            if self.compositor.poll() is not None:
                raise AssertionError(f"weston exited with {self.compositor.returncode}:\n"
                                     + self.log(self.compositor))
            m = re.search(r"xserver listening on display (:\d+)", self.log(self.compositor))
            return m and m.group(1)

        self.env["DISPLAY"] = poll(display, what="weston's XWayland display")
