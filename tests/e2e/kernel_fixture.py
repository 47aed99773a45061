"""velmo run inside private mount and PID namespaces, reading fake kernel files the test writes.

The fake files live in a temporary directory on the host and are bind-mounted over the real
ones inside the namespace, so the test rewrites them from outside; rewrites go in place, since a
file renamed over a bind-mounted one would leave the mount showing the old inode."""

import atexit
import ctypes
import os
import select
import shlex
import shutil
import signal
import subprocess
import tempfile
import threading
import time

import machine
from polling import poll
import suite

HERE = os.path.dirname(os.path.abspath(__file__))
DATA_MOUNT = machine.DATA_MOUNT
# Wide enough that the counters keep their number of digits, so each rewrite is one write of
# the same length and a reader never sees a file cut short.
BASE = 10**12


def unavailable_reason(tools=()):
    """Why the namespaces, or the further `tools` a suite runs, are not to be had here, or
    None."""
    if os.geteuid() != 0:
        return "fake kernel files need root for mount and PID namespaces"
    for tool in ("unshare", "nsenter", "mountpoint", *tools):
        if shutil.which(tool) is None:
            return f"{tool} (util-linux) is missing"
    if not os.path.isdir("/media"):
        return "/media is missing, so there is nowhere to mount the data file system"
    return None


def pretty_bytes(count):
    for divisor, unit in ((10**9, "GB"), (10**6, "MB"), (10**3, "KB"), (1, "B")):
        if count >= divisor or divisor == 1:
            return f"{count / divisor:.1f} {unit}"


def disk_figures(status):
    """(label, percent label, fraction used) from a statvfs result."""
    total = status.f_bsize * status.f_blocks
    used = total - status.f_bsize * status.f_bavail
    share = used / total if total else 0.0
    return f"{used / 1e9:.1f}  /  {total / 1e9:.1f} GB", f"{100 * share:.1f}%", share


def proc_stat(processors, machine_all, iowait=None, machine_iowait=0):
    """/proc/stat for processors given as (work, all) tick counts; work is all user time, and
    iowait (per processor, 0 unless given) comes on top of all."""
    iowait = iowait or [0] * len(processors)
    lines = [f"cpu  0 0 0 {machine_all} {machine_iowait} 0 0 0 0 0"]
    lines += [f"cpu{i} {work} 0 0 {all - work} {waited} 0 0 0 0 0"
              for i, ((work, all), waited) in enumerate(zip(processors, iowait))]
    lines += ["intr 0", "ctxt 0", "btime 1700000000", "processes 10", "procs_running 1",
              "procs_blocked 0"]
    return "\n".join(lines) + "\n"


def meminfo(total, free, buffers, cached, reclaimable):
    return (f"MemTotal:       {total} kB\nMemFree:        {free} kB\n"
            f"MemAvailable:   {free} kB\nBuffers:        {buffers} kB\n"
            f"Cached:         {cached} kB\nSwapCached:     0 kB\n"
            f"SReclaimable:   {reclaimable} kB\n")


class KernelTree:
    """The fake files: proc/{stat,meminfo,uptime}, sys/class/{net,hwmon,thermal}."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="velmo-kernel.")
        for directory in ("proc", "pids", "sys/class/net", "sys/class/hwmon",
                          "sys/class/thermal"):
            os.makedirs(self.path(directory), exist_ok=True)

    def path(self, relative):
        return os.path.join(self.root, relative)

    def write(self, relative, text):
        path = self.path(relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = text.encode() if isinstance(text, str) else text
        with open(path, "r+b" if os.path.exists(path) else "wb") as f:
            f.write(data)
            f.truncate()

    def remove(self, relative):
        path = self.path(relative)
        if os.path.isdir(path):
            shutil.rmtree(path)
        else:
            os.remove(path)

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Namespace:
    """velmo inside the namespaces. `helpers` are (name bytes, duty) of busy processes to start
    next to it; `alone` makes velmo itself process 1, the only process there; `sleepers` idle
    processes start before velmo, which runs with `descriptor_limit` as its soft and hard limit
    of open files when one is given. `data_fs` names a FUSE file system of this directory to
    mount at the data mount point before velmo starts; it is given the tree's data_fs directory
    to be controlled through."""

    def __init__(self, tree, binary, data_size=None, helpers=(), alone=False, data_fs=None,
                 sleepers=0, descriptor_limit=None):
        self.tree = tree
        self.helpers = list(helpers)
        tree.write("helpers", "".join(f"{name.hex()} {duty}\n" for name, duty in self.helpers))
        if data_fs:
            os.makedirs(tree.path("data_fs"), exist_ok=True)
        if sleepers or descriptor_limit:
            binary = self._launcher(binary, sleepers, descriptor_limit)
        env = dict(os.environ, VELMO_FAKE_ROOT=tree.root, VELMO_BINARY=binary,
                   VELMO_E2E_DIR=HERE, VELMO_DATA_MOUNT=DATA_MOUNT, VELMO_DATA_SIZE=data_size or "",
                   VELMO_DATA_FS=data_fs or "")
        if alone:
            env["VELMO_ALONE"] = "1"
        self._start(["--mount", "--pid"], "in_namespace.sh", env)

    def _start(self, namespaces, script, env):
        """Runs `script` of this directory as process 1 of fresh `namespaces`."""
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            ["unshare", *namespaces, "--fork", "--mount-proc", "--propagation", "private",
             "--kill-child", "/bin/sh", os.path.join(HERE, script)],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.log,
            start_new_session=True, preexec_fn=_die_with_parent)
        atexit.register(self.stop)
        self._init = None

    def _launcher(self, binary, sleepers, descriptor_limit):
        lines = ["#!/bin/sh",
                 f"i=0; while [ $i -lt {sleepers} ]; do sleep infinity & i=$((i + 1)); done"]
        if descriptor_limit:
            lines.append(f"ulimit -n {descriptor_limit}")
        lines.append(f"exec {shlex.quote(binary)}")
        self.tree.write("launch", "\n".join(lines) + "\n")
        os.chmod(self.tree.path("launch"), 0o755)
        return self.tree.path("launch")

    def poll(self):
        return self.process.poll()

    def errors(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    @property
    def init_pid(self):
        """The host's pid of process 1 of the namespace."""
        if self._init is None:
            with open(f"/proc/{self.process.pid}/task/{self.process.pid}/children") as f:
                self._init = int(f.read().split()[0])
        return self._init

    def inside(self, path):
        """`path` as the namespace sees it, reached from the host."""
        return f"/proc/{self.init_pid}/root{path}"

    def velmo_pid(self, timeout=10.0):
        """The host's pid of velmo, a child of process 1 of the namespace."""
        def started():
            if self.poll() is not None:
                raise AssertionError(f"velmo did not start: {self.errors()}")
            with open(f"/proc/{self.init_pid}/task/{self.init_pid}/children") as f:
                for pid in f.read().split():
                    try:
                        with open(f"/proc/{pid}/comm") as comm:
                            if comm.read() == "velmo\n":
                                return int(pid)
                    except OSError:
                        continue
            return None

        return poll(started, timeout, lambda: f"velmo did not start: {self.errors()}", 0.05)

    def run_inside(self, *command, namespace="-m"):
        """Runs `command` in the namespace's mount namespace, or the one `namespace` names."""
        subprocess.run(["nsenter", "-t", str(self.init_pid), namespace, *command], check=True,
                       capture_output=True)

    def helper_pids(self, timeout=10.0):
        """The pids the helpers have in the namespace, by name."""
        paths = {name: self.tree.path(f"pids/{name.hex()}") for name, _ in self.helpers}

        def written():
            if self.poll() is not None:
                raise AssertionError(f"helpers did not start: {self.errors()}")
            return all(os.path.exists(p) for p in paths.values())

        poll(written, timeout, lambda: f"helpers did not start: {self.errors()}", 0.05)
        pids = {}
        for name, path in paths.items():
            with open(path) as f:
                pids[name] = int(f.read())
        return pids

    def stop(self):
        """Ends every process of the namespace, and with them its mounts."""
        if self.process.returncode is None:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait()
        # Process 1 of the namespace dying takes the rest with it; wait until they are gone.
        try:
            poll(lambda: not _group_alive(self.process.pid), 10,
                 "the namespace's processes gone", 0.05)
        finally:
            if not self.log.closed:
                suite.keep_output("velmo in its namespaces", self.errors())
                self.log.close()


def _die_with_parent():
    # Should the test itself be killed (a timeout), unshare follows it, and --kill-child takes
    # the namespace down with unshare.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def _group_alive(pgid):
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat", "rb") as f:
                    fields = f.read().rsplit(b")", 1)[1].split()
            except OSError:
                continue
            if int(fields[2]) == pgid and fields[0] != b"Z":
                return True
    return False


class _Inotify:
    IN_OPEN = 0x20

    def __init__(self, path):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or self.libc.inotify_add_watch(self.fd, path.encode(), self.IN_OPEN) < 0:
            raise OSError(ctypes.get_errno(), "inotify")

    def wait(self, timeout):
        """True when the file was opened within `timeout` seconds."""
        readable, _, _ = select.select([self.fd], [], [], max(0.0, timeout))
        if not readable:
            return False
        try:
            os.read(self.fd, 65536)
        except BlockingIOError:
            return False
        return True

    def close(self):
        os.close(self.fd)


class Ticker(threading.Thread):
    """Advances the counters by exactly one step per velmo tick.

    velmo reads /proc/stat at every tick; 0.3 s after each read, the ticker writes the
    next step of every counter. So each tick sees exactly one step, whatever the phase of
    velmo's timers, and a look taken between a write and the next tick sees every step but the
    last one written."""

    def __init__(self, tree, loads, traffic, memory, falling_iowait=None):
        """loads: per processor, the work ticks of each 100; traffic: {(interface, "rx"|"tx"):
        cycle of byte steps}; memory: the meminfo() arguments; falling_iowait: {processor: ticks
        its iowait goes down by at each step}, as the kernel's iowait may, on top of its 100."""
        super().__init__(daemon=True)
        self.tree = tree
        self.loads = list(loads)
        self.traffic = {key: list(cycle) for key, cycle in traffic.items()}
        self.memory = tuple(memory)
        self.counters = {key: BASE for key in traffic}
        self.work = [BASE for _ in loads]
        self.all = [BASE for _ in loads]
        self.machine = BASE
        self.falling_iowait = dict(falling_iowait or {})
        # Far enough above BASE to keep its number of digits while it falls.
        self.iowait = [5 * BASE if i in self.falling_iowait else 0 for i in range(len(loads))]
        self.pending_removals = []
        self.removed = set()
        self.log = []  # per write: what velmo is sent at the tick after it
        self.ticks = []  # monotonic times of the reads seen
        self.condition = threading.Condition()
        self.stopping = False
        self.error = None
        tree.write("proc/stat", "")
        self._stat = os.open(tree.path("proc/stat"), os.O_RDWR)
        tree.write("proc/meminfo", meminfo(*self.memory))
        self._write_stat()
        for (interface, direction), value in self.counters.items():
            tree.write(f"sys/class/net/{interface}/statistics/{direction}_bytes", f"{value}\n")

    # --- changes the test asks for, taking effect at the next write

    def change_memory(self, *memory):
        with self.condition:
            self.memory = tuple(memory)

    def remove_interface(self, interface):
        with self.condition:
            self.pending_removals.append(interface)

    # --- looking between ticks

    def between_ticks(self, look, attempts=6):
        """Runs look() after a write and before the next tick; returns (its result, the steps
        velmo has shown so far, newest first)."""
        for _ in range(attempts):
            with self.condition:
                writes = len(self.log)
                if not self.condition.wait_for(
                        lambda: len(self.log) > writes or self.error, timeout=10):
                    raise AssertionError("velmo stopped reading /proc/stat")
                if self.error:
                    raise self.error
                shown = list(reversed(self.log[:-1]))
                ticks = len(self.ticks)
                # The kernel queues an open made during the look here as it happens, however
                # late the ticker's thread would see it.
                opened = _Inotify(self.tree.path("proc/stat"))
            try:
                result = look()
                read_meanwhile = opened.wait(0)
            finally:
                opened.close()
            with self.condition:
                if len(self.ticks) == ticks and not read_meanwhile:
                    return result, shown
        raise AssertionError("no look fitted between two ticks")

    def wait_for_writes(self, count, timeout=120):
        with self.condition:
            if not self.condition.wait_for(lambda: len(self.log) >= count or self.error,
                                           timeout=timeout):
                raise AssertionError(f"only {len(self.log)} of {count} ticks")
            if self.error:
                raise self.error

    # --- the thread

    def run(self):
        watch = _Inotify(self.tree.path("proc/stat"))
        try:
            while not self.stopping:
                if not watch.wait(0.2):
                    continue
                tick = time.monotonic()
                with self.condition:
                    self.ticks.append(tick)
                # The CPU and process panels read it within milliseconds of each other.
                write_at = tick + 0.3
                while (left := write_at - time.monotonic()) > 0:
                    watch.wait(left)
                with self.condition:
                    self._step()
                    self.condition.notify_all()
        except Exception as error:  # reported to the waiting test
            with self.condition:
                self.error = error
                self.condition.notify_all()
        finally:
            watch.close()

    def _write_stat(self):
        text = proc_stat(list(zip(self.work, self.all)), self.machine, self.iowait,
                         sum(self.iowait)).encode()
        os.pwrite(self._stat, text, 0)
        os.ftruncate(self._stat, len(text))

    def _step(self):
        step = len(self.log)
        for interface in self.pending_removals:
            self.tree.remove(f"sys/class/net/{interface}")
            self.removed.add(interface)
        self.pending_removals = []
        sent = {}
        for key, cycle in self.traffic.items():
            interface, direction = key
            if interface in self.removed:
                sent[key] = 0  # an unreadable counter reads as 0, below the last one
                continue
            sent[key] = cycle[step % len(cycle)]
            self.counters[key] += sent[key]
            self.tree.write(f"sys/class/net/{interface}/statistics/{direction}_bytes",
                            f"{self.counters[key]}\n")
        for i, load in enumerate(self.loads):
            self.work[i] += load
            self.all[i] += 100
            self.iowait[i] -= self.falling_iowait.get(i, 0)
        # The process panel scales by the machine line: 100 ticks per processor per tick.
        self.machine += 100 * len(self.loads)
        self._write_stat()
        self.tree.write("proc/meminfo", meminfo(*self.memory))
        self.log.append({"loads": list(self.loads), "traffic": sent, "memory": self.memory})

    def stop(self):
        self.stopping = True
        if self.is_alive():
            self.join(5)
        os.close(self._stat)


class NetworkNamespace(Namespace):
    """velmo as process 1 of fresh network, mount and PID namespaces (in_network_namespace.sh),
    with the veth `pairs` (interface, peer) there from the start; `flood` as VELMO_FLOOD."""

    def __init__(self, binary, pairs, mounts=(), flood=""):
        self.helpers = []
        env = dict(os.environ, VELMO_BINARY=binary, VELMO_E2E_DIR=HERE,
                   VELMO_PAIRS="\n".join(" ".join(pair) for pair in pairs),
                   VELMO_MOUNTS="\n".join(" ".join(mount) for mount in mounts),
                   VELMO_FLOOD=flood)
        self._start(["--net", "--mount", "--pid"], "in_network_namespace.sh", env)

    def send_frames(self, *counts):
        """Sends (interface, bytes) once each, from inside the namespace."""
        self.run_inside("/usr/bin/python3", os.path.join(HERE, "send_frames.py"),
                        *[str(c) for pair in counts for c in pair], namespace="-n")

    def ip(self, *args):
        self.run_inside("ip", *args, namespace="-n")
