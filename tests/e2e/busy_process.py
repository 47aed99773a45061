"""A process of a chosen name that keeps a chosen share of one processor busy.

usage: busy_process.py NAME_IN_HEX DUTY PID_FILE"""

import ctypes
import os
import sys
import time

PR_SET_NAME = 15
PERIOD = 0.1

name, duty, pid_file = bytes.fromhex(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
# The name goes in raw: bytes that are not UTF-8 and control characters included.
ctypes.CDLL(None).prctl(PR_SET_NAME, ctypes.c_char_p(name), 0, 0, 0)
with open(pid_file + ".part", "w") as f:
    f.write(str(os.getpid()))
os.rename(pid_file + ".part", pid_file)

while True:
    # Processor time rather than wall time, so that a busier machine keeps the order of shares.
    wall, used = time.monotonic(), time.process_time()
    while time.process_time() - used < duty * PERIOD and time.monotonic() - wall < PERIOD:
        pass
    time.sleep(max(0.0, PERIOD - (time.monotonic() - wall)))
