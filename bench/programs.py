#!/usr/bin/python3
"""Whole-program benchmark: velmo beside conky (the peer, bench/conky.conf) and a bare GTK 3
window that sets one label a second (velmo_floor_window), each on its own Xvfb with its own
xcompmgr and session bus, for a fixed time. Prints what each cost: its own CPU, the CPU it
caused in its X server and compositor, memory, threads, wake-ups and start-up time, and the
ratios of velmo to the other two.

    bench/programs.py [--build build-bench] [--seconds 120] [--warmup 10] [--serial] [--json F]
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
TICK = os.sysconf("SC_CLK_TCK")
PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024
# Threads that GLib, GIO and GTK start on their own; any other would be ours.
LIBRARY_THREADS = ("gmain", "gdbus", "dconf worker", "pool-", "gvfs")


def cpu_seconds(pid):
    """utime + stime of the process, its threads and its reaped children, in seconds."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    # Fields after the name start at (3) state: (14) utime is index 11.
    return sum(int(fields[i]) for i in (11, 12, 13, 14)) / TICK


def status(pid):
    values = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                values[key] = value.strip()
    except OSError:
        pass
    return values


def kib(values, key):
    return int(values.get(key, "0 kB").split()[0])


def threads(pid):
    """Name and context switches (voluntary + involuntary) of each thread."""
    result = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return result
    for tid in tasks:
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        values = status(f"{pid}/task/{tid}")
        switches = int(values.get("voluntary_ctxt_switches", 0)) + int(
            values.get("nonvoluntary_ctxt_switches", 0))
        result.append((int(tid), name, switches))
    return result


def descendants(pid):
    """Every live process below `pid`."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, stack = [], [pid]
    while stack:
        for child in children.get(stack.pop(), []):
            found.append(child)
            stack.append(child)
    return found


def wait_for(predicate, seconds, step=0.01):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return False


class Display:
    """A private Xvfb with its own compositing manager and session bus."""

    def __init__(self):
        self.work = tempfile.mkdtemp(prefix="velmo-programs.")
        self.processes = []
        self.bus = None
        try:
            self._open()
        except BaseException:
            self.close()
            raise

    def _open(self):
        read_end, write_end = os.pipe()
        self.xvfb = self._start(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24",
             "+extension", "Composite", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stderr=open(os.path.join(self.work, "xvfb.log"), "w"))
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read_end)
        runtime = os.path.join(self.work, "runtime")
        os.mkdir(runtime, 0o700)
        bus = os.path.join(self.work, "session-bus")
        self.env = dict(os.environ, DISPLAY=":" + number.decode().strip(),
                        XDG_RUNTIME_DIR=runtime, GSETTINGS_BACKEND="memory",
                        DBUS_SESSION_BUS_ADDRESS="unix:path=" + bus, HOME=self.work)
        if not wait_for(lambda: subprocess.run(["xdpyinfo"], env=self.env,
                                               capture_output=True).returncode == 0, 10, 0.1):
            raise RuntimeError("display does not answer")
        self.bus = self._start(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                "--address=unix:path=" + bus], stderr=subprocess.DEVNULL)
        if not wait_for(lambda: os.path.exists(bus), 10):
            raise RuntimeError("session bus did not start")
        self.compositor = self._start(["xcompmgr"], stderr=subprocess.DEVNULL)
        time.sleep(0.3)
        if self.compositor.poll() is not None:
            raise RuntimeError("xcompmgr did not start")

    def _start(self, command, **kwargs):
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   env=getattr(self, "env", None), **kwargs)
        self.processes.append(process)
        return process

    def mapped(self, title):
        # GDK's hidden leader window bears the same name, so only a viewable one counts.
        return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                              env=self.env, capture_output=True).returncode == 0

    def bus_cpu(self):
        return sum(cpu_seconds(pid) for pid in [self.bus.pid] + descendants(self.bus.pid))

    def close(self):
        # What the session bus activated (the accessibility bus) goes first, by pid.
        for pid in reversed(descendants(self.bus.pid) if self.bus else []):
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for process in reversed(self.processes):
            process.terminate()
        for process in self.processes:
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(self.work, ignore_errors=True)


def measure(name, command, title, seconds, warmup, results):
    display = None
    try:
        display = Display()
        x_start = cpu_seconds(display.xvfb.pid)
        compositor_start = cpu_seconds(display.compositor.pid)
        bus_start = display.bus_cpu()
        started = time.monotonic()
        program = subprocess.Popen(command, env=display.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL,
                                   stderr=open(os.path.join(display.work, name + ".log"), "w"))
        if not wait_for(lambda: display.mapped(title) or program.poll() is not None, 30):
            raise RuntimeError(f"{name}: no window within 30 s")
        if program.poll() is not None:
            raise RuntimeError(f"{name} exited with status {program.returncode}")
        startup = time.monotonic() - started

        peak_rss = peak_anon = 0
        warm = None
        samples = []
        end = started + seconds
        while time.monotonic() < end:
            values = status(program.pid)
            rss, anon = kib(values, "VmRSS"), kib(values, "RssAnon")
            peak_rss, peak_anon = max(peak_rss, rss), max(peak_anon, anon)
            now = time.monotonic()
            samples.append((now - started, rss, anon))
            if warm is None and now - started >= startup + warmup:
                warm = dict(time=now, rss=rss, anon=anon, cpu=cpu_seconds(program.pid),
                            switches=sum(t[2] for t in threads(program.pid)))
            time.sleep(min(1.0, max(0.0, end - time.monotonic())))
        if program.poll() is not None:
            raise RuntimeError(f"{name} exited early with status {program.returncode}")
        now = time.monotonic()
        values = status(program.pid)
        tasks = threads(program.pid)
        main_thread = next((t[1] for t in tasks if t[0] == program.pid), "")
        own = [t[1] for t in tasks
               if t[0] != program.pid and not t[1].startswith(LIBRARY_THREADS)]
        cpu = cpu_seconds(program.pid)
        x_cpu = cpu_seconds(display.xvfb.pid) - x_start
        compositor_cpu = cpu_seconds(display.compositor.pid) - compositor_start
        switches = sum(t[2] for t in tasks)
        rss, anon = kib(values, "VmRSS"), kib(values, "RssAnon")
        steady = now - warm["time"]
        results[name] = {
            "seconds": now - started,
            "cpu_s": cpu,
            "cpu_steady_s_per_min": (cpu - warm["cpu"]) / steady * 60,
            "x_server_cpu_s": x_cpu,
            "compositor_cpu_s": compositor_cpu,
            "total_cpu_s": cpu + x_cpu + compositor_cpu,
            "session_bus_cpu_s": display.bus_cpu() - bus_start,
            "peak_rss_kib": max(peak_rss, kib(values, "VmHWM")),
            "final_rss_kib": rss,
            "peak_rss_anon_kib": max(peak_anon, anon),
            "final_rss_anon_kib": anon,
            "rss_growth_after_warmup_kib": rss - warm["rss"],
            "rss_anon_growth_after_warmup_kib": anon - warm["anon"],
            "threads": len(tasks),
            "thread_names": [main_thread] + sorted(t[1] for t in tasks if t[0] != program.pid),
            "threads_not_glib": len(own),
            "wakeups_per_s": (switches - warm["switches"]) / steady,
            "startup_s": startup,
            "rss_samples": samples,
        }
        program.terminate()
        try:
            program.wait(5)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()
    except Exception as error:  # reported with the others, so one failure spoils no run
        results[name] = {"error": str(error)}
    finally:
        if display:
            display.close()


ROWS = [
    ("CPU s (whole run)", "cpu_s", "{:.2f}"),
    ("CPU s/min after warm-up", "cpu_steady_s_per_min", "{:.3f}"),
    ("X server CPU s", "x_server_cpu_s", "{:.2f}"),
    ("compositor CPU s", "compositor_cpu_s", "{:.2f}"),
    ("client + X + compositor CPU s", "total_cpu_s", "{:.2f}"),
    ("session bus (+ a11y bus) CPU s", "session_bus_cpu_s", "{:.2f}"),
    ("peak RSS KiB", "peak_rss_kib", "{:.0f}"),
    ("final RSS KiB", "final_rss_kib", "{:.0f}"),
    ("peak RssAnon KiB", "peak_rss_anon_kib", "{:.0f}"),
    ("final RssAnon KiB", "final_rss_anon_kib", "{:.0f}"),
    ("RSS growth after warm-up KiB", "rss_growth_after_warmup_kib", "{:.0f}"),
    ("RssAnon growth after warm-up KiB", "rss_anon_growth_after_warmup_kib", "{:.0f}"),
    ("threads", "threads", "{:.0f}"),
    ("threads besides main and GLib/GTK's", "threads_not_glib", "{:.0f}"),
    ("wake-ups/s after warm-up", "wakeups_per_s", "{:.2f}"),
    ("start-up s (exec to mapped)", "startup_s", "{:.3f}"),
]


def ratio(a, b):
    return "{:.2f}".format(a / b) if b else "-"


def table(results, names):
    lines = ["| figure | " + " | ".join(names) + " | velmo / conky | velmo / floor |",
             "|---|" + "---:|" * (len(names) + 2)]
    velmo = results.get("velmo", {})
    for label, key, form in ROWS:
        cells = [form.format(results[n][key]) if key in results.get(n, {}) else "-"
                 for n in names]
        ratios = [ratio(velmo[key], results[other][key])
                  if key in velmo and key in results.get(other, {}) else "-"
                  for other in ("conky", "floor")]
        lines.append(f"| {label} | " + " | ".join(cells + ratios) + " |")
    for name in names:
        if "thread_names" in results.get(name, {}):
            lines.append(f"\n{name} threads: " + ", ".join(results[name]["thread_names"]))
        if "error" in results.get(name, {}):
            lines.append(f"\n{name} FAILED: " + results[name]["error"])
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(REPO, "build-bench"))
    parser.add_argument("--seconds", type=float, default=120)
    parser.add_argument("--warmup", type=float, default=10,
                        help="seconds after the window maps before steady-state figures start")
    parser.add_argument("--serial", action="store_true",
                        help="one program after the other rather than side by side")
    parser.add_argument("--json", help="also write every figure (and RSS samples) here")
    args = parser.parse_args()

    velmo = os.path.join(args.build, "src", "velmo")
    floor = os.path.join(args.build, "bench", "velmo_floor_window")
    conky = shutil.which("conky")
    for path in (velmo, floor):
        if not os.access(path, os.X_OK):
            sys.exit(f"{path} is missing: build with cmake --build {args.build}")
    if not conky:
        sys.exit("conky is missing: scripts/install-deps installs it")
    programs = [
        ("velmo", [velmo], "velmo"),
        ("conky", [conky, "-c", os.path.join(HERE, "conky.conf")], "conky-peer"),
        ("floor", [floor], "velmo-floor"),
    ]
    results = {}
    if args.serial:
        for name, command, title in programs:
            measure(name, command, title, args.seconds, args.warmup, results)
    else:
        runners = []
        for name, command, title in programs:
            runner = threading.Thread(target=measure, args=(name, command, title, args.seconds,
                                                            args.warmup, results))
            runner.start()
            runners.append(runner)
            # Start-ups apart, so that they do not compete with one another.
            time.sleep(3)
        for runner in runners:
            runner.join()

    names = [name for name, _, _ in programs]
    print(f"{args.seconds:.0f} s each, {'one after the other' if args.serial else 'side by side'}"
          f", steady state from {args.warmup:.0f} s after the window maps\n")
    print(table(results, names))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    sys.exit(1 if any("error" in r for r in results.values()) else 0)


if __name__ == "__main__":
    main()
