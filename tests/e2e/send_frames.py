"""Sends raw Ethernet frames of exactly the given number of bytes out of network interfaces, so
that the sender's transmitted and its veth peer's received counters grow by that much.

    send_frames.py [--every SECONDS] INTERFACE BYTES [INTERFACE BYTES ...]

With --every it sends the same again each SECONDS until it is killed."""

import socket
import sys
import time

HEADER = 14  # destination, source, EtherType
LARGEST = HEADER + 1500
# The local experimental EtherType: no protocol of the receiving side takes it.
ETHERTYPE = b"\x88\xb5"


def frame_sizes(total):
    count = -(-total // LARGEST)
    return [total // count + (1 if i < total % count else 0) for i in range(count)]


def send(sockets, counts):
    for name, total in counts:
        for size in frame_sizes(total):
            frame = b"\xff" * 6 + b"\x02" + b"\x00" * 5 + ETHERTYPE
            sockets[name].send(frame + b"\x00" * (size - HEADER))


def main(args):
    every = None
    if args[:1] == ["--every"]:
        every, args = float(args[1]), args[2:]
    counts = [(args[i], int(args[i + 1])) for i in range(0, len(args), 2)]
    if any(total < HEADER for _, total in counts):
        sys.exit(f"each interface needs at least {HEADER} bytes")
    sockets = {}
    for name, _ in counts:
        sockets[name] = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
        sockets[name].bind((name, 0))
    send(sockets, counts)
    while every is not None:
        time.sleep(every)
        send(sockets, counts)


if __name__ == "__main__":
    main(sys.argv[1:])
