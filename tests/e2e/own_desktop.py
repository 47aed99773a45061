"""A desktop of a suite's own: an X server, a window manager and a compositing manager, for the
suites that need what the shared virtual display lacks. Each process runs in its own process
group, which is ended whole when the desktop stops."""

import os
import subprocess
import tempfile

import suite
from polling import poll, stop_group
import xdisplay

# The dummy driver's one output starts at the first mode; the second output can be plugged in.
XORG_CONFIG = """\
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 128000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
  Modeline "1920x1080" 148.50 1920 2008 2052 2200 1080 1084 1089 1125
  Modeline "1280x1024" 108.00 1280 1328 1440 1688 1024 1025 1028 1066
  Modeline "1366x768" 85.50 1366 1436 1579 1792 768 771 777 798
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "1920x1080" "1280x1024"
  EndSubSection
EndSection
"""

XORG_DUMMY_DRIVER = "/usr/lib/xorg/modules/drivers/dummy_drv.so"


def succeeds(*args):
    return subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


class Desktop:
    """`server` is "xvfb" (of `size`) or "xorg-dummy" (needs root); `window_manager` "openbox",
    "xfwm4", "metacity" or "marco" (with their own compositors), "fvwm3", "jwm", "awesome", "i3",
    "icewm", "fluxbox" or None. While it runs, os.environ["DISPLAY"] names it."""

    def __init__(self, server="xvfb", window_manager=None, size="1920x1080"):
        self.server = server
        self.size = size
        self.window_manager = window_manager
        self.work = tempfile.TemporaryDirectory(prefix="velmo-desktop.")
        self.processes = []
        self.saved_display = os.environ.get("DISPLAY")

    def _spawn(self, args, name, **kwargs):
        with open(os.path.join(self.work.name, name + ".log"), "wb") as log:
            process = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT,
                                       start_new_session=True, **kwargs)
        process.name = name
        self.processes.append(process)
        return process

    def log(self, name):
        with open(os.path.join(self.work.name, name + ".log"), errors="replace") as f:
            return f.read()

    def logs(self):
        """The output of every program the desktop started, each under its name."""
        names = sorted(f[:-4] for f in os.listdir(self.work.name) if f.endswith(".log"))
        return "".join(f"\n--- {name}:\n{self.log(name)}" for name in names)

    def _env(self):
        # A home of its own: fluxbox writes its configuration there on its first start.
        return dict(os.environ, HOME=self.work.name,
                    XDG_CONFIG_HOME=os.path.join(self.work.name, "config"),
                    XDG_CACHE_HOME=os.path.join(self.work.name, "cache"))

    def start_program(self, args, name):
        """Starts a program of the desktop (a file manager drawing it, say), stopped with it; its
        output goes to `log(name)`."""
        return self._spawn(args, name, env=self._env())

    def start(self):
        try:
            self._start_server()
            env = self._env()
            if self.window_manager in ("xfwm4", "metacity", "marco"):
                # These composite themselves.
                self._spawn(self._window_manager_command(), self.window_manager, env=env)
                self._wait_for_window_manager()
            elif self.window_manager:
                self._spawn(self._window_manager_command(), self.window_manager, env=env)
                self._wait_for_window_manager()
                self._start_compositor()
            else:
                self._start_compositor()
        except BaseException:
            self.stop()
            raise
        return self

    def _window_manager_command(self):
        def config(name, text):
            path = os.path.join(self.work.name, name)
            with open(path, "w") as f:
                f.write(text)
            return path
        if self.window_manager == "openbox":
            return ["openbox", "--sm-disable"]
        if self.window_manager == "xfwm4":
            return ["xfwm4", "--compositor=on", "--sm-client-disable"]
        if self.window_manager == "metacity":
            return ["metacity", "--compositor=xrender", "--sm-disable"]
        if self.window_manager == "marco":
            return ["marco", "--composite", "--sm-disable"]
        # These with Debian's default configurations, as a new user meets them.
        if self.window_manager in ("fvwm3", "jwm", "awesome", "icewm", "fluxbox"):
            return [self.window_manager]
        if self.window_manager == "i3":
            return ["i3", "-c", config("i3.config", "# i3 config file (v4)\n")]
        raise ValueError(f"no window manager {self.window_manager}")

    def _start_server(self):
        read_end, write_end = os.pipe()
        if self.server == "xorg-dummy":
            config = os.path.join(self.work.name, "xorg.conf")
            with open(config, "w") as f:
                f.write(XORG_CONFIG)
            os.mkdir(os.path.join(self.work.name, "xorg.conf.d"))
            args = ["Xorg", "-displayfd", str(write_end), "-config", config,
                    "-configdir", os.path.join(self.work.name, "xorg.conf.d"),
                    "-logfile", os.path.join(self.work.name, "Xorg.0.log"),
                    "-noreset", "-nolisten", "tcp", "-novtswitch", "-sharevts",
                    "+extension", "Composite"]
        else:
            args = ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.size + "x24",
                    "+extension", "Composite", "-nolisten", "tcp", "-noreset"]
        self._spawn(args, "server", pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            raise AssertionError("the X server did not start:\n" + self.log("server"))
        os.environ["DISPLAY"] = ":" + number
        poll(lambda: succeeds("xdpyinfo"), what="the X server answering")

    def _wait_for_window_manager(self):
        def managed():
            out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                 capture_output=True, text=True).stdout
            return "window id" in out
        poll(managed, what=f"{self.window_manager} managing the screen")

    def _start_compositor(self):
        compositor = self._spawn(["xcompmgr"], "xcompmgr")

        # xcompmgr takes the screen's compositing manager selection when it composites; one
        # that cannot run ends at once.
        def compositing():
            if compositor.poll() is not None:
                raise AssertionError("xcompmgr ended:\n" + self.log("xcompmgr"))
            return xdisplay.selection_owner("_NET_WM_CM_S0")

        poll(compositing, what="xcompmgr compositing the screen")

    def stop(self):
        for process in reversed(self.processes):
            stop_group(process, 5)
            suite.keep_output(process.name, self.log(process.name))
        self.processes = []
        if self.saved_display is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = self.saved_display
        self.work.cleanup()


def clients(name):
    """Ids of the viewable windows called `name` that the window manager manages (it may have
    reparented them into frames, out of the root window's children)."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"],
                         capture_output=True, text=True).stdout
    return [hex(int(line)) for line in out.split()]


def wait_for_client(name, process, timeout=20.0):
    def found():
        if process.poll() is not None:
            raise AssertionError(f"{name} exited with {process.returncode} before mapping")
        return clients(name)
    return poll(found, timeout, f"a {name} window")[0]
