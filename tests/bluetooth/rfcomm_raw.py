#!/usr/bin/python3
"""The raw rate of an RFCOMM link: a plain socket pair, no protocol on it.

  rfcomm_raw.py serve BYTES              listens on a channel the kernel assigns,
                                         prints it, sends BYTES to the first peer
  rfcomm_raw.py fetch ADDRESS CHANNEL BYTES
                                         receives BYTES, closes, and prints
                                         "BYTES bytes in SECONDS s"
"""
import socket
import sys
import time


def serve(count):
    listener = socket.socket(socket.AF_BLUETOOTH, socket.SOCK_STREAM, socket.BTPROTO_RFCOMM)
    listener.bind((socket.BDADDR_ANY, 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    listener.settimeout(60)
    peer, _ = listener.accept()
    peer.settimeout(120)
    peer.sendall(bytes(count))
    # Closing first could drop what is still queued: the receiver closes.
    peer.recv(1)
    peer.close()
    return 0


def fetch(address, channel, count):
    link = socket.socket(socket.AF_BLUETOOTH, socket.SOCK_STREAM, socket.BTPROTO_RFCOMM)
    link.settimeout(120)
    link.connect((address, channel))
    room = bytearray(65536)
    total = 0
    started = time.monotonic()
    while total < count:
        got = link.recv_into(room)
        if got == 0:
            break
        total += got
    elapsed = time.monotonic() - started
    link.close()
    print("%d bytes in %.3f s" % (total, elapsed))
    return 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "serve":
        return serve(int(sys.argv[2]))
    if len(sys.argv) == 5 and sys.argv[1] == "fetch":
        return fetch(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
