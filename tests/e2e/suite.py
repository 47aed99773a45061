"""Running a suite: unittest's runner, and after a failure the output of every program the suite
started (compositor, window manager, terminal, velmo), so that a failure explains itself."""

import os
import sys
import tempfile
import unittest

# The program under test: the staged install CTest names, else the one on PATH.
BINARY = os.environ.get("VELMO_BINARY", "velmo")

_outputs = []
LAST_BYTES = 8000  # of each program's output: the end is what tells why it stopped


def keep_output(name, text):
    """Keeps a program's output, taken when the harness that started it stops it."""
    if text:
        _outputs.append((name, text))


def keep_output_file(name, path):
    try:
        with open(path, errors="replace") as f:
            keep_output(name, f.read())
    except OSError as error:
        keep_output(name, f"(its output could not be read: {error})")


def save_screenshot(shot, name):
    """Saves `shot` (an xdisplay.Screenshot) to a file of its own in $TMPDIR or /tmp, which
    outlives the run, and returns its path for the failure message."""
    fd, path = tempfile.mkstemp(prefix=f"velmo-e2e-{name}.", suffix=".ppm")
    os.close(fd)
    shot.save(path)
    return path


def main():
    program = unittest.main(argv=sys.argv, verbosity=2, exit=False)
    passed = program.result.wasSuccessful()
    if not passed:
        for name, text in _outputs:
            tail = text[-LAST_BYTES:]
            print(f"\n----- output of {name} -----\n{tail}", file=sys.stderr, end="")
            if not tail.endswith("\n"):
                print(file=sys.stderr)
    sys.exit(0 if passed else 1)
