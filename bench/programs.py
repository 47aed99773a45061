#!/usr/bin/python3
"""Whole-program benchmark: velmo beside conky (the peer, bench/conky.conf) and the floor, at a
few numbers of processes. The floor is three programs: the unavoidable reads once a second
(velmo_floor_reads), the same images painted with the same painters off screen
(velmo_floor_drawing), and a bare GTK 3 window that sets one label a second
(velmo_floor_window). Each windowed program has its own Xvfb with its own xcompmgr and session
bus. At each number of processes the extra sleeping processes are started (velmo_sleepers) and
everything runs side by side for a fixed time; at the first, a second velmo runs on a display
where another GTK program ran first (memory on a shared display). Prints what each cost: its own
CPU, the CPU it caused in its X server and compositor, memory, threads, wake-ups and start-up
time, and the ratios of velmo to conky and to the floor.

    bench/programs.py [--build build-bench] [--seconds 120] [--warmup 10]
                      [--processes 300,1000,10000] [--serial] [--json F]
                      [--program NAME=COMMAND ...]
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


def run_first(display, program):
    """Runs another GTK program on the display until its window shows, then stops it: GDK's
    first client leaves what it learned of the visuals on the root window for later ones."""
    command, title = program
    first = subprocess.Popen(command, env=display.env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_for(lambda: display.mapped(title) or first.poll() is not None, 30):
            raise RuntimeError("the first GTK program showed no window within 30 s")
    finally:
        first.terminate()
        first.wait()


def measure(name, command, title, seconds, warmup, results, first=None):
    """Runs one program for `seconds`. Without a `title` it has no window: it gets no display,
    and start-up is not measured."""
    display = None
    program = None
    try:
        if title:
            display = Display()
            if first:
                run_first(display, first)
            x_start = cpu_seconds(display.xvfb.pid)
            compositor_start = cpu_seconds(display.compositor.pid)
            bus_start = display.bus_cpu()
        started = time.monotonic()
        log = os.path.join(display.work if display else tempfile.gettempdir(),
                           f"velmo-programs.{name}.log")
        program = subprocess.Popen(command, env=display.env if display else None,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=open(log, "w"))
        if title and not wait_for(lambda: display.mapped(title) or program.poll() is not None,
                                  30):
            raise RuntimeError(f"{name}: no window within 30 s")
        if program.poll() is not None:
            raise RuntimeError(f"{name} exited with status {program.returncode}")
        startup = time.monotonic() - started
        # A short run still gets a steady-state part.
        warmup = min(warmup, max(1.0, (seconds - startup) / 3))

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
                tasks = threads(program.pid)
                warm = dict(time=now, rss=rss, anon=anon, cpu=cpu_seconds(program.pid),
                            run=run_time(program.pid), switches=sum(t[2] for t in tasks),
                            voluntary=sum(t[3] for t in tasks))
            time.sleep(min(1.0, max(0.0, end - time.monotonic())))
        if program.poll() is not None:
            raise RuntimeError(f"{name} exited early with status {program.returncode}")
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
        x_cpu = cpu_seconds(display.xvfb.pid) - x_start if display else 0.0
        compositor_cpu = (cpu_seconds(display.compositor.pid) - compositor_start
                          if display else 0.0)
        switches = sum(t[2] for t in tasks)
        voluntary = sum(t[3] for t in tasks)
        rss, anon = kib(values, "VmRSS"), kib(values, "RssAnon")
        steady = now - warm["time"]
        results[name] = {
            "seconds": now - started,
            "cpu_s": cpu,
            "cpu_steady_s_per_min": (cpu - warm["cpu"]) / steady * 60,
            "cpu_steady_ms_per_s": (run - warm["run"]) / steady * 1000,
            "x_server_cpu_s": x_cpu,
            "compositor_cpu_s": compositor_cpu,
            "total_cpu_s": cpu + x_cpu + compositor_cpu,
            "session_bus_cpu_s": display.bus_cpu() - bus_start if display else 0.0,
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
            # Sleeps of its own; the rest are preemptions, which a loaded machine adds.
            "voluntary_wakeups_per_s": (voluntary - warm["voluntary"]) / steady,
            "startup_s": startup if title else None,
            "rss_samples": samples,
        }
    except Exception as error:  # reported with the others, so one failure spoils no run
        results[name] = {"error": str(error)}
    finally:
        if program and program.poll() is None:
            program.terminate()
            try:
                program.wait(5)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
        if display:
            display.close()


ROWS = [
    ("CPU s (whole run)", "cpu_s", "{:.2f}"),
    ("CPU ms/s after warm-up", "cpu_steady_ms_per_s", "{:.2f}"),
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
    ("of which voluntary (sleeps)", "voluntary_wakeups_per_s", "{:.2f}"),
    ("start-up s (exec to mapped)", "startup_s", "{:.3f}"),
]

# The floor: what any program showing these figures must spend, as three programs.
FLOOR = ("reads", "drawing", "window")


def ratio(a, b):
    return "{:.2f}".format(a / b) if b else "-"


def figure(results, name, key):
    return results.get(name, {}).get(key)


def floor_cpu(results):
    parts = [figure(results, name, "cpu_steady_ms_per_s") for name in FLOOR]
    return None if None in parts else sum(parts)


def table(results, names):
    """Every figure of every program of one run."""
    lines = ["| figure | " + " | ".join(names) + " | velmo / conky | velmo / window |",
             "|---|" + "---:|" * (len(names) + 2)]
    velmo = results.get("velmo", {})
    for label, key, form in ROWS:
        cells = [form.format(figure(results, n, key)) if figure(results, n, key) is not None
                 else "-" for n in names]
        ratios = [ratio(velmo[key], results[other][key])
                  if velmo.get(key) is not None and results.get(other, {}).get(key) is not None
                  else "-" for other in ("conky", "window")]
        lines.append(f"| {label} | " + " | ".join(cells + ratios) + " |")
    for name in names:
        if "thread_names" in results.get(name, {}):
            lines.append(f"\n{name} threads: " + ", ".join(results[name]["thread_names"]))
        if "error" in results.get(name, {}):
            lines.append(f"\n{name} FAILED: " + results[name]["error"])
    return "\n".join(lines)


def summary(runs):
    """The steady CPU of each program at each number of processes, and velmo's ratios."""
    lines = ["| processes | velmo | conky | floor: reads | floor: drawing | bare GTK window "
             "| floor | velmo ÷ floor | velmo ÷ conky |",
             "|---|" + "---:|" * 8]
    for run in runs:
        results = run["results"]
        cells = [figure(results, n, "cpu_steady_ms_per_s")
                 for n in ("velmo", "conky") + FLOOR]
        floor = floor_cpu(results)
        shown = ["{:.2f}".format(c) if c is not None else "-" for c in cells + [floor]]
        velmo, conky = cells[0], cells[1]
        lines.append(f"| ~{run['processes']:,} | " + " | ".join(shown) + " | "
                     + (ratio(velmo, floor) if velmo is not None and floor else "-") + " | "
                     + (ratio(velmo, conky) if velmo is not None and conky else "-") + " |")
    return "\n".join(lines)


def wakeups(runs, names):
    """Context switches a second, all and (in brackets) voluntary ones only."""
    lines = ["| processes | " + " | ".join(names) + " |", "|---|" + "---:|" * len(names)]
    for run in runs:
        cells = []
        for n in names:
            every = figure(run["results"], n, "wakeups_per_s")
            own = figure(run["results"], n, "voluntary_wakeups_per_s")
            cells.append("-" if every is None else f"{every:.2f} ({own:.2f})")
        lines.append(f"| ~{run['processes']:,} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


def memory(results, names):
    lines = ["| KiB | " + " | ".join(names) + " |", "|---|" + "---:|" * len(names)]
    for label, key in (("RSS", "final_rss_kib"), ("RssAnon", "final_rss_anon_kib"),
                       ("peak RSS", "peak_rss_kib")):
        cells = [figure(results, n, key) for n in names]
        lines.append(f"| {label} | "
                     + " | ".join("{:.0f}".format(c) if c is not None else "-" for c in cells)
                     + " |")
    return "\n".join(lines)


def process_count():
    return sum(1 for entry in os.listdir("/proc") if entry.isdigit())


class Sleepers:
    """Extra sleeping processes that bring the machine to about `target` processes while the
    programs run (the programs themselves and their displays are counted in)."""

    def __init__(self, command, target, expected_own):
        self.process = None
        count = target - process_count() - expected_own
        if count <= 0:
            return
        self.process = subprocess.Popen(command + [str(count)], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE)
        if not self.process.stdout.readline():
            raise RuntimeError("velmo_sleepers did not start its processes")

    def close(self):
        if self.process:
            self.process.terminate()
            self.process.wait()
            # The children die with it; wait until they are gone from /proc.
            time.sleep(1)


def run_side_by_side(programs, args):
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
                measure(name, command, title, args.seconds, args.warmup, results, first)
        else:
            runners = []
            for name, command, title, first in programs:
                runner = threading.Thread(target=measure, args=(
                    name, command, title, args.seconds, args.warmup, results, first))
                runner.start()
                runners.append(runner)
                # Start-ups apart, so that they do not compete with one another.
                time.sleep(3 if title else 0.2)
            for runner in runners:
                runner.join()
    finally:
        done.set()
        counter.join()
    return results, (sum(counts) // len(counts) if counts else process_count())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(REPO, "build-bench"))
    parser.add_argument("--seconds", type=float, default=120)
    parser.add_argument("--warmup", type=float, default=10,
                        help="seconds after the window maps before steady-state figures start")
    parser.add_argument("--processes", default="300,1000,10000",
                        help="numbers of processes to measure at, comma-separated")
    parser.add_argument("--serial", action="store_true",
                        help="one program after the other rather than side by side")
    parser.add_argument("--program", action="append", default=[], metavar="NAME=COMMAND",
                        help="one more windowed program to run beside the others (its window "
                             "bears NAME); for comparing builds")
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
    drawing = built("bench", "velmo_floor_drawing")
    sleepers = built("bench", "velmo_sleepers")
    conky = shutil.which("conky")
    if not conky:
        sys.exit("conky is missing: scripts/install-deps installs it")
    programs = [
        ("velmo", [velmo], "velmo", None),
        ("conky", [conky, "-c", os.path.join(HERE, "conky.conf")], "conky-peer", None),
        ("reads", [reads], None, None),
        ("drawing", [drawing], None, None),
        ("window", [window], "velmo-floor", None),
    ]
    for extra in args.program:
        name, _, command = extra.partition("=")
        programs.append((name, command.split(), "velmo", None))
    shared = ("velmo, shared display", [velmo], "velmo", ([window], "velmo-floor"))
    targets = [int(t) for t in args.processes.split(",") if t.strip()]

    runs = []
    for index, target in enumerate(targets):
        # Memory on a shared display once: it does not depend on the number of processes.
        batch = programs + ([shared] if index == 0 else [])
        # Each display brings an Xvfb, a compositor, a session bus and what it activates.
        sleeping = Sleepers([sleepers], target, 5 * len(batch))
        try:
            results, count = run_side_by_side(batch, args)
        finally:
            sleeping.close()
        runs.append({"target": target, "processes": count, "results": results,
                     "names": [p[0] for p in batch]})

    print(f"{args.seconds:.0f} s each, {'one after the other' if args.serial else 'side by side'}"
          f", steady state from {args.warmup:.0f} s after the window maps"
          f"; load average at the end {os.getloadavg()[0]:.1f}\n")
    print("Steady CPU, ms per second:\n")
    print(summary(runs))
    print("\nWake-ups per second (voluntary ones in brackets):\n")
    print(wakeups(runs, [p[0] for p in programs]))
    print("\nMemory (fresh display: the program is the first GTK client of its display):\n")
    print(memory(runs[0]["results"], ["velmo", "velmo, shared display", "window", "conky"]))
    for run in runs:
        print(f"\n### ~{run['processes']:,} processes\n")
        print(table(run["results"], run["names"]))
    if args.json:
        with open(args.json, "w") as f:
            json.dump(runs, f, indent=1)
    failed = any("error" in r for run in runs for r in run["results"].values())
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
