"""Waiting for something to come true, or for processes to end, with a deadline and never a fixed
sleep."""

import os
import signal
import subprocess
import time


def poll(condition, timeout=30.0, what="the condition"):
    """Polls until `condition()` returns something true, and returns that."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError(f"{what}: not within {timeout} s")


def stop_group(process, timeout=10.0):
    """Ends the process group `process` leads: TERM, then KILL after `timeout` seconds."""
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
