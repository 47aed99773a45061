#!/usr/bin/python3
"""Whole-program benchmark: velmo beside conky (the peer, bench/conky.conf) and the floor, at a
few numbers of processes. The floor is three programs: the unavoidable reads once a second
(velmo_floor_reads, every /proc/<pid>/stat), the same images painted with the same painters off
screen (velmo_floor_drawing), and a bare GTK 3 window that sets one label a second
(velmo_floor_window); the clock floor puts velmo_floor_reads_clock (each process's CPU-time
clock) in place of the first. Each windowed program has its own Xvfb with its own xcompmgr and
session bus, so its X server's CPU is counted beside its own, and the floor's beside the bare
window's. At each number of processes the extra sleeping processes are started (velmo_sleepers)
and everything runs side by side for a fixed time, twice: with one short-lived process started a
second beside the sleepers, as on a desktop, and on a quiet machine (--runs picks one). At the
first, velmo and a bare window each also run on a display where another bare window is already
shown (memory on a shared display). Prints the programs that failed or crashed, then for each
run the goals with velmo's ratios to the floors, then what each program cost: its own CPU, its X
server's and compositor's, memory, threads, wake-ups and start-up time. Before all that, velmo
and the bare window start in turns, each start on a fresh display (velmo_map_time), for the
median start-up against its goal. After them, velmo and the bare window run once more at about
20,000 processes with one short-lived process a second, each with bench/turn_timer.c preloaded,
for the lengths of their main loops' turns (the longest against its goal).

    bench/programs.py [--build build-bench] [--seconds 120] [--warmup 10]
                      [--processes 300,1000,10000] [--runs churn,quiet] [--serial]
                      [--start-ups 15] [--turns-processes 20000] [--turns-seconds 60]
                      [--json F] [--program NAME=COMMAND ...]
"""

import argparse
import json
import os
import shutil
import signal
import statistics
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
# Seconds between the starts of windowed programs that run side by side.
WINDOWS_APART = 3


def cpu_seconds(pid):
    """utime + stime of the process, its threads and its reaped children, in seconds."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    # Fields after the name start at (3) state: (14) utime is index 11.
    return sum(int(fields[i]) for i in (11, 12, 13, 14)) / TICK


def run_time(pid):
    """Time on a processor of every live thread of the process, in seconds, with the
    scheduler's nanosecond precision (utime and stime count whole clock ticks)."""
    total = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0.0
    for tid in tasks:
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except (OSError, IndexError, ValueError):
            pass
    return total / 1e9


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
    """Name, context switches (voluntary + involuntary) and voluntary ones of each thread."""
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
        voluntary = int(values.get("voluntary_ctxt_switches", 0))
        switches = voluntary + int(values.get("nonvoluntary_ctxt_switches", 0))
        result.append((int(tid), name, switches, voluntary))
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

    def mapped(self, title, count=1):
        """Whether `count` viewable windows bear the name (GDK's hidden leader window bears the
        same name, so only a viewable one counts)."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                               env=self.env, capture_output=True, text=True)
        return found.returncode == 0 and len(found.stdout.split()) >= count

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


def run_first(display, program):
    """Starts another GTK program on the display and waits until its window shows; it keeps
    running beside the measured one, as on a desktop with other windows. GDK's first client
    leaves what it learned of the visuals on the root window for later ones."""
    command, title = program
    first = display._start(command, stderr=subprocess.DEVNULL)
    if not wait_for(lambda: display.mapped(title) or first.poll() is not None, 30):
        raise RuntimeError("the first GTK program showed no window within 30 s")
    if first.poll() is not None:
        raise RuntimeError(f"the first GTK program exited with status {first.returncode}")
    return title


class Schedule:
    """The one steady part that every program of a run is measured over: from `warmup` seconds
    after the last of them is up (its window mapped) for `seconds` - `warmup`. The programs start
    a few seconds apart; measured each from its own start, each had the others' start-ups (X
    servers, buses, an xdotool every 10 ms until a window maps) in a different share of its
    steady part, and velmo, started first, the largest."""

    def __init__(self, programs, seconds, warmup):
        self._pending = programs
        self._lock = threading.Lock()
        self._seconds, self._warmup = seconds, warmup
        self.start = self.end = None

    def up(self):
        """Called once for each program: when it is up, or has failed."""
        with self._lock:
            self._pending -= 1
            if self._pending == 0:
                self.start = time.monotonic() + self._warmup
                self.end = self.start + max(1.0, self._seconds - self._warmup)


class FixedSchedule(Schedule):
    """A steady part fixed before the programs start, from `start` for `seconds`: a program's
    turn timer is told it at its start."""

    def __init__(self, start, seconds):
        self.start, self.end = start, start + seconds

    def up(self):
        pass


def timed(env, timer, turns_file, schedule):
    """The program's environment with the turn timer (bench/turn_timer.c) preloaded and told the
    steady part."""
    preloaded = " ".join(p for p in (timer, env.get("LD_PRELOAD")) if p)
    return dict(env, LD_PRELOAD=preloaded, VELMO_TURNS_FILE=turns_file,
                VELMO_TURNS_FROM=repr(schedule.start), VELMO_TURNS_UNTIL=repr(schedule.end),
                VELMO_TURNS_OVER_MS=str(TURN_GOAL_MS))


def read_turns(turns_file):
    """The turn timer's figures: it writes them at the first turn after the steady part, and
    the program wakes at least once a second."""
    if not wait_for(lambda: os.path.exists(turns_file), 5, 0.1):
        return {"error": "the turn timer wrote no figures"}
    try:
        with open(turns_file) as f:
            return json.load(f)
    except (OSError, ValueError) as error:
        return {"error": f"the turn timer's figures are unreadable: {error}"}


class Ended(RuntimeError):
    """A program that ended by itself: `crash` names the signal that killed it, if one did."""

    def __init__(self, name, program, started, when):
        code = program.returncode
        self.crash = signal.Signals(-code).name if code < 0 else None
        how = f"crashed ({self.crash})" if self.crash else f"exited with status {code}"
        super().__init__(f"{name} {how} {when}, {time.monotonic() - started:.0f} s after its "
                         "start")


def last_words(log, lines=3):
    """The last lines a program wrote to its standard error, a line repeated counted once."""
    try:
        with open(log, errors="replace") as f:
            said = []
            for line in (line.strip() for line in f):
                if line and (not said or said[-1] != line):
                    said.append(line)
            return " / ".join(said[-lines:])
    except OSError:
        return ""


def measure(name, command, title, schedule, results, first=None, timer=None):
    """Runs one program until the `schedule`'s steady part is over. Without a `title` it has no
    window: it gets no display, and start-up is not measured. With a `timer` (the turn timer's
    library) the lengths of its main loop's turns over the steady part, which must be known at
    its start, are measured too."""
    display = None
    program = None
    log = None
    up = False
    turns_dir = tempfile.mkdtemp(prefix="velmo-turns.") if timer else None
    try:
        windows = 1
        if title:
            display = Display()
            if first and run_first(display, first) == title:
                windows = 2
            x_start = cpu_seconds(display.xvfb.pid)
            compositor_start = cpu_seconds(display.compositor.pid)
            bus_start = display.bus_cpu()
        started = time.monotonic()
        log = os.path.join(display.work if display else tempfile.gettempdir(),
                           f"velmo-programs.{name}.log")
        env = display.env if display else dict(os.environ)
        turns_file = os.path.join(turns_dir, "turns.json") if timer else None
        if timer:
            env = timed(env, timer, turns_file, schedule)
        program = subprocess.Popen(command, env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=open(log, "w"))
        if title and not wait_for(
                lambda: display.mapped(title, windows) or program.poll() is not None, 30):
            raise RuntimeError(f"{name}: no window within 30 s")
        if program.poll() is not None:
            raise Ended(name, program, started, "before its window mapped")
        startup = time.monotonic() - started
        schedule.up()
        up = True

        peak_rss = peak_anon = 0
        warm = None
        samples = []
        while schedule.end is None or time.monotonic() < schedule.end:
            if program.poll() is not None:
                raise Ended(name, program, started,
                            "in the warm-up" if warm is None else "in the steady part")
            values = status(program.pid)
            rss, anon = kib(values, "VmRSS"), kib(values, "RssAnon")
            peak_rss, peak_anon = max(peak_rss, rss), max(peak_anon, anon)
            now = time.monotonic()
            samples.append((now - started, rss, anon))
            if warm is None and schedule.start is not None and now >= schedule.start:
                tasks = threads(program.pid)
                warm = dict(time=now, rss=rss, anon=anon, cpu=cpu_seconds(program.pid),
                            run=run_time(program.pid), switches=sum(t[2] for t in tasks),
                            voluntary=sum(t[3] for t in tasks),
                            x_run=run_time(display.xvfb.pid) if display else 0.0)
            next_mark = schedule.start if warm is None else schedule.end
            time.sleep(1.0 if next_mark is None else
                       min(1.0, max(0.0, next_mark - time.monotonic())))
        if program.poll() is not None:
            raise Ended(name, program, started, "at the end of the steady part")
        if warm is None:
            raise RuntimeError(f"{name}: the run ended before the warm-up did")
        now = time.monotonic()
        values = status(program.pid)
        tasks = threads(program.pid)
        main_thread = next((t[1] for t in tasks if t[0] == program.pid), "")
        own = [t[1] for t in tasks
               if t[0] != program.pid and not t[1].startswith(LIBRARY_THREADS)]
        cpu = cpu_seconds(program.pid)
        run = run_time(program.pid)
        x_run = run_time(display.xvfb.pid) if display else 0.0
        x_cpu = cpu_seconds(display.xvfb.pid) - x_start if display else 0.0
        compositor_cpu = (cpu_seconds(display.compositor.pid) - compositor_start
                          if display else 0.0)
        switches = sum(t[2] for t in tasks)
        voluntary = sum(t[3] for t in tasks)
        rss, anon = kib(values, "VmRSS"), kib(values, "RssAnon")
        steady = now - warm["time"]
        # The heap rises with each frame and falls when velmo gives freed frames back, so one
        # sample says little: the mean over the steady part is the figure to compare.
        steady_samples = [(r, a) for t, r, a in samples if t >= warm["time"] - started]
        mean_rss = sum(r for r, _ in steady_samples) / len(steady_samples)
        mean_anon = sum(a for _, a in steady_samples) / len(steady_samples)
        # After the figures above, so that they cover the steady part alone.
        turns = read_turns(turns_file) if timer else None
        results[name] = {
            "seconds": now - started,
            "cpu_s": cpu,
            "cpu_steady_s_per_min": (cpu - warm["cpu"]) / steady * 60,
            "cpu_steady_ms_per_s": (run - warm["run"]) / steady * 1000,
            # The X server is the program's own (its own Xvfb): all it does is for this client
            # and the compositor that shows it.
            "x_server_steady_ms_per_s": (x_run - warm["x_run"]) / steady * 1000,
            "with_x_steady_ms_per_s": (run - warm["run"] + x_run - warm["x_run"]) / steady * 1000,
            "x_server_cpu_s": x_cpu,
            "compositor_cpu_s": compositor_cpu,
            "total_cpu_s": cpu + x_cpu + compositor_cpu,
            "session_bus_cpu_s": display.bus_cpu() - bus_start if display else 0.0,
            "peak_rss_kib": max(peak_rss, kib(values, "VmHWM")),
            "final_rss_kib": rss,
            "peak_rss_anon_kib": max(peak_anon, anon),
            "final_rss_anon_kib": anon,
            "mean_rss_kib": mean_rss,
            "mean_rss_anon_kib": mean_anon,
            "rss_growth_after_warmup_kib": rss - warm["rss"],
            "rss_anon_growth_after_warmup_kib": anon - warm["anon"],
            "threads": len(tasks),
            "thread_names": [main_thread] + sorted(t[1] for t in tasks if t[0] != program.pid),
            "threads_not_glib": len(own),
            "wakeups_per_s": (switches - warm["switches"]) / steady,
            # Sleeps of its own; the rest are preemptions, which a loaded machine adds.
            "voluntary_wakeups_per_s": (voluntary - warm["voluntary"]) / steady,
            "startup_s": startup if title else None,
            "rss_samples": samples,
            "rss_shmem_kib": kib(values, "RssShmem"),
            "rss_file_kib": kib(values, "RssFile"),
        }
        if timer:
            results[name]["turns"] = turns
    except Exception as error:  # reported with the others, so one failure spoils no run
        results[name] = {"error": str(error)}
        if isinstance(error, Ended) and error.crash:
            results[name]["crashed"] = error.crash
        words = last_words(log) if log else ""
        if words:
            results[name]["last_words"] = words
    finally:
        if not up:
            schedule.up()
        if program and program.poll() is None:
            program.terminate()
            try:
                program.wait(5)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
        if display:
            display.close()
        if turns_dir:
            shutil.rmtree(turns_dir, ignore_errors=True)


ROWS = [
    ("CPU s (whole run)", "cpu_s", "{:.2f}"),
    ("CPU ms/s after warm-up", "cpu_steady_ms_per_s", "{:.2f}"),
    ("X server CPU ms/s after warm-up", "x_server_steady_ms_per_s", "{:.2f}"),
    ("client + X server ms/s after warm-up", "with_x_steady_ms_per_s", "{:.2f}"),
    ("X server CPU s", "x_server_cpu_s", "{:.2f}"),
    ("compositor CPU s", "compositor_cpu_s", "{:.2f}"),
    ("client + X + compositor CPU s", "total_cpu_s", "{:.2f}"),
    ("session bus (+ a11y bus) CPU s", "session_bus_cpu_s", "{:.2f}"),
    ("peak RSS KiB", "peak_rss_kib", "{:.0f}"),
    ("final RSS KiB", "final_rss_kib", "{:.0f}"),
    ("peak RssAnon KiB", "peak_rss_anon_kib", "{:.0f}"),
    ("final RssAnon KiB", "final_rss_anon_kib", "{:.0f}"),
    ("mean RSS after warm-up KiB", "mean_rss_kib", "{:.0f}"),
    ("mean RssAnon after warm-up KiB", "mean_rss_anon_kib", "{:.0f}"),
    ("final RssShmem KiB", "rss_shmem_kib", "{:.0f}"),
    ("final RssFile KiB", "rss_file_kib", "{:.0f}"),
    ("RSS growth after warm-up KiB", "rss_growth_after_warmup_kib", "{:.0f}"),
    ("RssAnon growth after warm-up KiB", "rss_anon_growth_after_warmup_kib", "{:.0f}"),
    ("threads", "threads", "{:.0f}"),
    ("threads besides main and GLib/GTK's", "threads_not_glib", "{:.0f}"),
    ("wake-ups/s after warm-up", "wakeups_per_s", "{:.2f}"),
    ("of which voluntary (sleeps)", "voluntary_wakeups_per_s", "{:.2f}"),
    ("start-up s (exec to mapped)", "startup_s", "{:.3f}"),
]

# The floor: what any program showing these figures must spend, as three programs. Today's reads
# every /proc/<pid>/stat; the clock floor takes each process's CPU-time clock instead.
FLOOR = ("reads", "drawing", "window")
CLOCK_FLOOR = ("reads clock", "drawing", "window")
# Only the bare window has a display among the floor programs: its X server is the floor's.
FLOOR_DISPLAY = "window"
# The goals, read off one run: velmo's steady CPU at most this share of today's floor from this
# many processes up (with one short-lived process a second, and on a quiet machine), at most
# this share of the clock floor from this many processes up with the short-lived ones, velmo
# plus its X server at most the floor's programs plus the bare window's X server, at most this
# many voluntary wake-ups a second, and on a shared display at most this much more RSS than a
# bare window.
CPU_GOALS = {"churn": ((5000, 0.3), (650, 0.4), (0, 0.6)),
             "quiet": ((5000, 0.5), (650, 0.9), (0, 1.0))}
CLOCK_GOALS = {"churn": ((5000, 1.0),), "quiet": ()}
WAKEUPS_GOAL = 3.0
SHARED_RSS_GOAL_KIB = 2048
STARTUP_GOAL = 1.3
# No main-loop turn longer than this, in milliseconds, at TURNS_PROCESSES processes with one
# short-lived process a second, over a steady part of at most TURNS_SECONDS.
TURN_GOAL_MS = 20.0
TURNS_PROCESSES = 20000
TURNS_SECONDS = 60.0
TURNS_RUN = "one short-lived process a second, main-loop turns timed"
# What the machine does beside the programs and the sleepers in each kind of run.
RUNS = {"churn": "one short-lived process a second", "quiet": "nothing else: a quiet machine"}


def goal_at(goals, processes):
    return next((share for at_least, share in goals if processes >= at_least), None)


def failure(results, name):
    """How a program of the run failed ("crashed (SIGSEGV)", "failed"), or None."""
    result = results.get(name, {})
    if "crashed" in result:
        return f"crashed ({result['crashed']})"
    return "failed" if "error" in result else None


def ratio(a, b):
    return "{:.2f}".format(a / b) if a is not None and b else "-"


def figure(results, name, key):
    return results.get(name, {}).get(key)


def floor_cpu(results, floor=FLOOR):
    parts = [figure(results, name, "cpu_steady_ms_per_s") for name in floor]
    return None if None in parts else sum(parts)


def floor_with_x(results, floor=FLOOR):
    programs = floor_cpu(results, floor)
    x = figure(results, FLOOR_DISPLAY, "x_server_steady_ms_per_s")
    return None if programs is None or x is None else programs + x


def shown(value, form="{:.2f}"):
    return "-" if value is None else form.format(value)


def table(results, names):
    """Every figure of every program of one run."""
    lines = ["| figure | " + " | ".join(names) + " | velmo / conky | velmo / window |",
             "|---|" + "---:|" * (len(names) + 2)]
    velmo = results.get("velmo", {})
    for label, key, form in ROWS:
        cells = [form.format(figure(results, n, key)) if figure(results, n, key) is not None
                 else failure(results, n) or "-" for n in names]
        ratios = [ratio(velmo[key], results[other][key])
                  if velmo.get(key) is not None and results.get(other, {}).get(key) is not None
                  else "-" for other in ("conky", "window")]
        lines.append(f"| {label} | " + " | ".join(cells + ratios) + " |")
    for name in names:
        if "thread_names" in results.get(name, {}):
            lines.append(f"\n{name} threads: " + ", ".join(results[name]["thread_names"]))
        if "error" in results.get(name, {}):
            lines.append(f"\n{name} FAILED: " + results[name]["error"])
            if "last_words" in results[name]:
                lines.append(f"{name}'s last words on its standard error: "
                             + results[name]["last_words"])
    return "\n".join(lines)


def summary(runs, extra=()):
    """The steady CPU of each program at each number of processes, with the X server of each
    program's own display beside it, and the floors with and without the bare window's X server."""
    columns = [("velmo", "cpu_steady_ms_per_s"), ("velmo's X", "x_server_steady_ms_per_s"),
               ("conky", "cpu_steady_ms_per_s"), ("conky's X", "x_server_steady_ms_per_s"),
               ("reads", "cpu_steady_ms_per_s"), ("reads clock", "cpu_steady_ms_per_s"),
               ("drawing", "cpu_steady_ms_per_s"), ("window", "cpu_steady_ms_per_s"),
               ("window's X", "x_server_steady_ms_per_s")]
    lines = ["| processes | velmo | velmo's X | velmo + X | conky | conky's X | reads | "
             "reads clock | drawing | bare window | bare window's X | floor | floor + X | "
             "clock floor | clock floor + X |"
             + "".join(f" {n} | {n} + X |" for n in extra),
             "|---|" + "---:|" * (14 + 2 * len(extra))]
    for run in runs:
        results = run["results"]

        def of(programs, value):
            """The figure, or which of the programs it comes from failed, and how."""
            failed = next((n for n in programs if failure(results, n)), None)
            return (shown(value) if value is not None or not failed
                    else f"{failed} {failure(results, failed)}")

        cells = {label: of([label.split("'")[0]], figure(results, label.split("'")[0], key))
                 for label, key in columns}
        row = [cells["velmo"], cells["velmo's X"],
               of(["velmo"], figure(results, "velmo", "with_x_steady_ms_per_s")),
               cells["conky"], cells["conky's X"], cells["reads"], cells["reads clock"],
               cells["drawing"], cells["window"], cells["window's X"],
               of(FLOOR, floor_cpu(results)), of(FLOOR, floor_with_x(results)),
               of(CLOCK_FLOOR, floor_cpu(results, CLOCK_FLOOR)),
               of(CLOCK_FLOOR, floor_with_x(results, CLOCK_FLOOR))]
        for name in extra:
            row += [of([name], figure(results, name, "cpu_steady_ms_per_s")),
                    of([name], figure(results, name, "with_x_steady_ms_per_s"))]
        lines.append(f"| ~{run['processes']:,} | " + " | ".join(row) + " |")
    return "\n".join(lines)


def met(value, limit):
    return "-" if value is None else ("yes" if value <= limit else "**no**")


def goals(runs):
    """velmo's ratios to the floors and conky at each number of processes, each beside its goal."""
    lines = ["| processes | velmo ÷ floor | goal | met | (velmo + X) ÷ (floor + X) | met | "
             "velmo ÷ clock floor | goal | met | (velmo + X) ÷ (clock floor + X) | velmo ÷ conky | "
             "(velmo + X) ÷ (conky + X) | voluntary wake-ups/s | met |",
             "|---|" + "---:|" * 13]
    for run in runs:
        results = run["results"]
        velmo = figure(results, "velmo", "cpu_steady_ms_per_s")
        velmo_x = figure(results, "velmo", "with_x_steady_ms_per_s")
        conky = figure(results, "conky", "cpu_steady_ms_per_s")
        conky_x = figure(results, "conky", "with_x_steady_ms_per_s")
        floor, floor_x = floor_cpu(results), floor_with_x(results)
        clock, clock_x = floor_cpu(results, CLOCK_FLOOR), floor_with_x(results, CLOCK_FLOOR)
        goal = goal_at(CPU_GOALS[run["mode"]], run["target"])
        clock_goal = goal_at(CLOCK_GOALS[run["mode"]], run["target"])
        to_floor = velmo / floor if velmo is not None and floor else None
        to_clock = velmo / clock if velmo is not None and clock else None
        with_x = velmo_x / floor_x if velmo_x is not None and floor_x else None
        wakeups = figure(results, "velmo", "voluntary_wakeups_per_s")
        to_conky = failure(results, "conky") or ratio(velmo, conky)
        to_conky_x = failure(results, "conky") or ratio(velmo_x, conky_x)
        lines.append(f"| ~{run['processes']:,} | {shown(to_floor)} | ≤ {goal:.1f} | "
                     f"{met(to_floor, goal)} | {shown(with_x)} | {met(with_x, 1.0)} | "
                     f"{shown(to_clock)} | "
                     + (f"≤ {clock_goal:.1f} | {met(to_clock, clock_goal)} | " if clock_goal
                        else "- | - | ")
                     + f"{ratio(velmo_x, clock_x)} | {to_conky} | {to_conky_x} | "
                     f"{shown(wakeups)} | {met(wakeups, WAKEUPS_GOAL)} |")
    return "\n".join(lines)


def turns_table(run):
    """The lengths of the main loop's turns of each program of the turns run, the longest beside
    its goal, and when velmo's longest turns began."""
    lines = ["| program | turns | a second | longest ms | p99 ms | p99.9 ms | "
             f"over {TURN_GOAL_MS:.0f} ms | goal: longest ≤ {TURN_GOAL_MS:.0f} ms | "
             "busy ms/s | CPU ms/s |",
             "|---|" + "---:|" * 9]
    notes = []
    for name in run["names"]:
        result = run["results"].get(name, {})
        turns = result.get("turns") or {}
        label = "bare window" if name == "window" else name
        if failure(run["results"], name) or "error" in turns or "turns" not in turns:
            lines.append(f"| {label} | " + " | ".join(
                [failure(run["results"], name) or "no figures"] + ["-"] * 8) + " |")
            if "error" in turns:
                notes.append(f"{label}: {turns['error']}")
            continue
        seconds = run["steady_s"]
        per_second = turns["turns"] / seconds if seconds else None
        busy = turns["busy_ms"] / seconds if seconds else None
        lines.append(f"| {label} | {turns['turns']} | {shown(per_second)} | "
                     f"{turns['longest_ms']:.2f} | {turns['p99_ms']:.2f} | "
                     f"{turns['p999_ms']:.2f} | {turns['over']} | "
                     f"{met(turns['longest_ms'], TURN_GOAL_MS)} | {shown(busy)} | "
                     f"{shown(result.get('cpu_steady_ms_per_s'))} |")
        if not turns.get("complete"):
            notes.append(f"{label}: the program ended before the steady part did")
        if name == "velmo" and turns.get("longest"):
            notes.append(f"{label}'s longest turns (ms, at s into the steady part): " + ", ".join(
                f"{length:.1f} at {at:.1f}" for at, length in turns["longest"]))
    return "\n".join(lines + ([""] + notes if notes else []))


def failures(runs):
    """Every program that failed in the runs, and how: a peer that crashed is no figure left
    out."""
    lines = []
    for run in runs:
        for name, result in run["results"].items():
            if "error" in result:
                words = result.get("last_words")
                lines.append(f"- at ~{run['processes']:,} processes, "
                             f"{RUNS.get(run['mode'], TURNS_RUN)}: "
                             f"{result['error']}"
                             + (f"; its last words: {words}" if words else ""))
    return "\n".join(lines)


def wakeups(runs, names):
    """Context switches a second, all and (in brackets) voluntary ones only."""
    lines = ["| processes | " + " | ".join(names) + " |", "|---|" + "---:|" * len(names)]
    for run in runs:
        cells = []
        for n in names:
            every = figure(run["results"], n, "wakeups_per_s")
            own = figure(run["results"], n, "voluntary_wakeups_per_s")
            cells.append(failure(run["results"], n) or "-" if every is None
                         else f"{every:.2f} ({own:.2f})")
        lines.append(f"| ~{run['processes']:,} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


MEMORY = [("velmo", "velmo"), ("window", "bare window"), ("conky", "conky"),
          ("velmo, shared display", "velmo, shared"),
          ("window, shared display", "bare window, shared")]


def memory(results, before=None):
    """Resident memory on a fresh display (the program is its display's first GTK client) and on
    a shared one (another GTK program's window is already there), and velmo's excess over the bare
    window on the shared one beside its goal."""
    names = [(n, label) for n, label in MEMORY if n in results] + (
        [(before, before)] if before in results else [])
    lines = ["| KiB | " + " | ".join(label for _, label in names) + " |",
             "|---|" + "---:|" * len(names)]
    for label, key in (("mean RSS", "mean_rss_kib"), ("mean RssAnon", "mean_rss_anon_kib"),
                       ("final RSS", "final_rss_kib"), ("final RssAnon", "final_rss_anon_kib"),
                       ("final RssShmem", "rss_shmem_kib"), ("final RssFile", "rss_file_kib"),
                       ("peak RSS", "peak_rss_kib")):
        lines.append(f"| {label} | " + " | ".join(shown(figure(results, n, key), "{:.0f}")
                                                  for n, _ in names) + " |")
    velmo = figure(results, "velmo, shared display", "mean_rss_kib")
    window = figure(results, "window, shared display", "mean_rss_kib")
    excess = velmo - window if velmo is not None and window is not None else None
    lines.append(f"\nShared display: velmo's mean RSS over the bare window's "
                 f"{shown(excess, '{:+.0f}')} KiB (goal ≤ +{SHARED_RSS_GOAL_KIB} KiB: "
                 f"{met(excess, SHARED_RSS_GOAL_KIB)}).")
    fresh = figure(results, "velmo", "mean_rss_kib")
    old = figure(results, before, "mean_rss_kib") if before else None
    if fresh is not None and old is not None:
        lines.append(f"Fresh display: velmo's mean RSS {fresh:.0f} KiB against {before}'s "
                     f"{old:.0f} KiB ({met(fresh, old)}).")
    return "\n".join(lines)


def process_count():
    return sum(1 for entry in os.listdir("/proc") if entry.isdigit())


class Sleepers:
    """Extra sleeping processes that bring the machine to about `target` processes while the
    programs run (the programs themselves and their displays are counted in), and with `churn`
    one short-lived process a second beside them."""

    def __init__(self, command, target, expected_own, churn):
        self.process = None
        self.before = process_count()
        count = max(0, target - self.before - expected_own)
        if count == 0 and not churn:
            return
        self.process = subprocess.Popen(command + (["--churn"] if churn else []) + [str(count)],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        if not self.process.stdout.readline():
            raise RuntimeError("velmo_sleepers did not start its processes")

    def close(self):
        if self.process:
            self.process.terminate()
            self.process.wait()
            # The children die with it; wait until they are gone from /proc (thousands take
            # seconds), or the next run would start fewer of its own.
            time.sleep(1)
            wait_for(lambda: process_count() <= self.before + 50, 60, 0.5)


def start_ups(map_time, programs, rounds):
    """Milliseconds from exec to a mapped window, each start on a fresh display of its own, the
    programs taking turns so that the machine's load falls on each alike."""
    times = {name: [] for name, _ in programs}
    for _ in range(rounds):
        for name, command in programs:
            display = Display()
            try:
                done = subprocess.run([map_time, *command], env=display.env, capture_output=True,
                                      text=True, timeout=30)
                if done.returncode == 0 and done.stdout.strip():
                    times[name].append(float(done.stdout))
            except subprocess.TimeoutExpired:
                pass
            finally:
                display.close()
    return times


def start_up_table(times, rounds):
    lines = ["| program | median ms | fastest | slowest | starts |", "|---|---:|---:|---:|---:|"]
    for name, samples in times.items():
        lines.append(f"| {name} | " + (f"{statistics.median(samples):.1f} | {min(samples):.1f} | "
                                       f"{max(samples):.1f}" if samples else "- | - | -")
                     + f" | {len(samples)} of {rounds} |")
    velmo, window = times["velmo"], times["window"]
    share = (statistics.median(velmo) / statistics.median(window)
             if velmo and window else None)
    lines.append(f"\nvelmo ÷ bare window: {shown(share)} (goal ≤ {STARTUP_GOAL:.1f}: "
                 f"{met(share, STARTUP_GOAL)})")
    return "\n".join(lines)


def run_side_by_side(programs, args, schedule=None, timer=None):
    """Runs the programs side by side (or one after the other) over one steady part: by default
    from `args.warmup` after the last window maps; `schedule(count)` fixes one for `count`
    programs before they start, as a `timer` needs."""
    if schedule is None:
        schedule = lambda count: Schedule(count, args.seconds, args.warmup)
    results = {}
    counts = []
    done = threading.Event()

    def count_processes():
        while not done.wait(1):
            counts.append(process_count())

    counter = threading.Thread(target=count_processes)
    counter.start()
    try:
        if args.serial:
            for name, command, title, first in programs:
                measure(name, command, title, schedule(1), results, first, timer)
        else:
            steady = schedule(len(programs))
            runners = []
            for name, command, title, first in programs:
                runner = threading.Thread(target=measure, args=(
                    name, command, title, steady, results, first, timer))
                runner.start()
                runners.append(runner)
                # Start-ups apart, so that they do not compete with one another.
                time.sleep(WINDOWS_APART if title else 0.2)
            for runner in runners:
                runner.join()
    finally:
        done.set()
        counter.join()
    return results, (sum(counts) // len(counts) if counts else process_count())


def turns_run(programs, sleepers, timer, args):
    """The windowed programs side by side at about `args.turns_processes` processes with one
    short-lived process a second, each with the turn timer, over one steady part fixed before
    they start: `args.warmup` after the last one's start, for `args.turns_seconds` or the runs'
    steady part if that is shorter."""
    steady = max(1.0, min(args.turns_seconds, args.seconds - args.warmup))
    run = {"mode": "turns", "target": args.turns_processes, "steady_s": steady,
           "names": [p[0] for p in programs]}
    try:
        sleeping = Sleepers([sleepers], args.turns_processes, 5 * len(programs), True)
    except RuntimeError as error:
        with open("/proc/sys/kernel/pid_max") as f:
            pid_max = f.read().strip()
        run.update(processes=process_count(), results={
            name: {"error": f"{error} (pid_max {pid_max})"} for name in run["names"]})
        return run

    def fixed(count):
        return FixedSchedule(time.monotonic() + WINDOWS_APART * (count - 1) + args.warmup, steady)

    try:
        results, count = run_side_by_side(programs, args, fixed, timer)
    finally:
        sleeping.close()
    run.update(processes=count, results=results)
    return run


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(REPO, "build-bench"))
    parser.add_argument("--seconds", type=float, default=120,
                        help="warm-up and steady part, from when the last window maps")
    parser.add_argument("--warmup", type=float, default=10,
                        help="seconds after the last window maps before steady-state figures "
                             "start")
    parser.add_argument("--processes", default="300,1000,10000",
                        help="numbers of processes to measure at, comma-separated")
    parser.add_argument("--runs", default="churn,quiet",
                        help="which runs to make at each number of processes, comma-separated: "
                             "churn (one short-lived process a second beside the sleepers, as "
                             "on a desktop) and quiet (the sleepers alone)")
    parser.add_argument("--serial", action="store_true",
                        help="one program after the other rather than side by side")
    parser.add_argument("--program", action="append", default=[], metavar="NAME=COMMAND",
                        help="one more windowed program to run beside the others (its window "
                             "bears NAME); for comparing builds")
    parser.add_argument("--start-ups", type=int, default=15, metavar="N",
                        help="start velmo and the bare window N times each, every start on a "
                             "fresh display, for the start-up figures (0: none)")
    parser.add_argument("--turns-processes", type=int, default=TURNS_PROCESSES, metavar="N",
                        help="time the main loop's turns of velmo and the bare window at about N "
                             "processes with one short-lived process a second (0: not)")
    parser.add_argument("--turns-seconds", type=float, default=TURNS_SECONDS, metavar="S",
                        help="the steady part of that run, at most the runs' (--seconds less "
                             "--warmup)")
    parser.add_argument("--json", help="also write every figure (and RSS samples) here")
    args = parser.parse_args()

    def built(*path):
        binary = os.path.join(args.build, *path)
        if not os.access(binary, os.X_OK):
            sys.exit(f"{binary} is missing: build with cmake --build {args.build}")
        return binary

    velmo = built("src", "velmo")
    window = built("bench", "velmo_floor_window")
    reads = built("bench", "velmo_floor_reads")
    reads_clock = built("bench", "velmo_floor_reads_clock")
    drawing = built("bench", "velmo_floor_drawing")
    sleepers = built("bench", "velmo_sleepers")
    map_time = built("bench", "velmo_map_time")
    timer = built("bench", "libvelmo_turn_timer.so") if args.turns_processes > 0 else None
    conky = shutil.which("conky")
    if not conky:
        sys.exit("conky is missing: scripts/install-deps installs it")
    programs = [
        ("velmo", [velmo], "velmo", None),
        ("conky", [conky, "-c", os.path.join(HERE, "conky.conf")], "conky-peer", None),
        ("reads", [reads], None, None),
        ("reads clock", [reads_clock], None, None),
        ("drawing", [drawing], None, None),
        ("window", [window], "velmo-floor", None),
    ]
    for extra in args.program:
        name, _, command = extra.partition("=")
        programs.append((name, command.split(), "velmo", None))
    before = args.program[0].partition("=")[0] if args.program else None
    # A bare window is already on the shared display when each of these starts.
    shared = [("velmo, shared display", [velmo], "velmo", ([window], "velmo-floor")),
              ("window, shared display", [window], "velmo-floor", ([window], "velmo-floor"))]
    targets = [int(t) for t in args.processes.split(",") if t.strip()]
    modes = [m.strip() for m in args.runs.split(",") if m.strip()]
    if not modes or any(m not in RUNS for m in modes):
        sys.exit(f"--runs takes {' and '.join(RUNS)}, comma-separated")

    # Before the sleepers, on an otherwise quiet machine.
    startup_times = (start_ups(map_time, [("velmo", [velmo]), ("window", [window])],
                               args.start_ups) if args.start_ups > 0 else None)
    runs = []
    for mode in modes:
        for index, target in enumerate(targets):
            # Memory on a shared display once: it does not depend on the number of processes.
            batch = programs + (shared if index == 0 and mode == modes[0] else [])
            # Each display brings an Xvfb, a compositor, a session bus and what it activates,
            # and a shared one its first window.
            own = 5 * len(batch) + sum(1 for *_, first in batch if first)
            sleeping = Sleepers([sleepers], target, own, mode == "churn")
            try:
                results, count = run_side_by_side(batch, args)
            finally:
                sleeping.close()
            runs.append({"mode": mode, "target": target, "processes": count,
                         "results": results, "names": [p[0] for p in batch]})
    turns = None
    if timer:
        windowed = [p for p in programs if p[2] and p[0] != "conky"]
        turns = turns_run(windowed, sleepers, timer, args)
    every_run = runs + ([turns] if turns else [])

    print(f"{args.seconds:.0f} s each, {'one after the other' if args.serial else 'side by side'}"
          f", steady state from {args.warmup:.0f} s after the last window maps"
          f" ({'its own' if args.serial else 'the same'} for every program)"
          f"; load average at the end {os.getloadavg()[0]:.1f}\n")
    failed_anywhere = failures(every_run)
    if failed_anywhere:
        print("FAILED, and so missing from the tables (a crashed peer included):\n")
        print(failed_anywhere + "\n")
    extra = [p[0] for p in programs[len(programs) - len(args.program):]] if args.program else []
    for mode in modes:
        of_mode = [run for run in runs if run["mode"] == mode]
        if not of_mode:
            continue
        print(f"## Beside the sleepers: {RUNS[mode]}\n")
        print("Goals (floor: reads + drawing + bare window; clock floor: reads clock + drawing + "
              "bare window; + X: and the bare window's X server; velmo + X: velmo and its X "
              "server):\n")
        print(goals(of_mode))
        print("\nSteady CPU, ms per second (X: the X server of the program's own display):\n")
        print(summary(of_mode, extra))
        print("\nWake-ups per second (voluntary ones in brackets):\n")
        print(wakeups(of_mode, [p[0] for p in programs]))
        print()
    if runs:
        print(f"Memory at the first number of processes ({RUNS[modes[0]]}):\n")
        print(memory(runs[0]["results"], before))
    if startup_times:
        print(f"\nStart-up, exec to a mapped window (median of {args.start_ups} starts each, "
              "every one on a fresh display, taking turns):\n")
        print(start_up_table(startup_times, args.start_ups))
    if turns:
        print(f"\n## Main-loop turns at ~{turns['processes']:,} processes, one short-lived "
              "process a second\n")
        print(f"Side by side, each program on its own display with the turn timer preloaded "
              f"(bench/turn_timer.c), over {turns['steady_s']:.0f} s from {args.warmup:.0f} s "
              "after the last start. A turn: from one return of the poll that GLib's main loop "
              "waits in, on the main thread, to its next call; busy: the turns' sum.\n")
        print(turns_table(turns))
    for run in every_run:
        print(f"\n### ~{run['processes']:,} processes, {RUNS.get(run['mode'], TURNS_RUN)}\n")
        print(table(run["results"], run["names"]))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(every_run, f, indent=1)
    # conky, the peer, crashes now and then on a machine whose processes come and go quickly
    # (in its `top`); that is reported above, at the top and in its cells, and spoils none of
    # velmo's figures.
    failed = any("error" in r for run in every_run for name, r in run["results"].items()
                 if name != "conky")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
