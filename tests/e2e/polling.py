"""Waiting for something to come true, with a deadline and never a fixed sleep."""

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
