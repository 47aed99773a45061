"""Waiting for something to come true, or for processes to end, with a deadline and never a fixed
sleep."""

import os
import signal
import subprocess
import time


def poll(condition, timeout=30.0, what="the condition", interval=0.1):
    """Polls every `interval` seconds until `condition()` returns something true, and returns
    that. `what` names the condition in the failure; a callable is asked for it then, so that
    the message can say what was seen last."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            break
        time.sleep(interval)
    raise AssertionError(f"{what() if callable(what) else what}: not within {timeout:.1f} s")


def stop_group(process, timeout=10.0):
    """Ends the process group `process` leads: TERM, then KILL after `timeout` seconds."""
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
