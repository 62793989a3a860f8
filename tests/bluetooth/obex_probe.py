#!/usr/bin/python3
"""Connects to an OBEX File Transfer service over RFCOMM and asks for a
session, as a peer's first step; optionally runs a command while the link is
up (to look at it from outside).

  obex_probe.py ADDRESS CHANNEL [--then COMMAND]

Prints "served" and exits 0 when CONNECT is answered Success (0xA0); prints
why and exits 1 otherwise (the link refused, dropped, or another answer).
"""
import argparse
import socket
import subprocess
import sys

FTP_TARGET = bytes.fromhex("F9EC7BC4953C11D2984E525400DC9E09")


def connect_request():
    target = bytes([0x46]) + (3 + len(FTP_TARGET)).to_bytes(2, "big") + FTP_TARGET
    body = bytes([0x10, 0x00]) + (0x2000).to_bytes(2, "big") + target
    return bytes([0x80]) + (3 + len(body)).to_bytes(2, "big") + body


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("address")
    parser.add_argument("channel", type=int)
    parser.add_argument("--then")
    args = parser.parse_args()
    link = socket.socket(socket.AF_BLUETOOTH, socket.SOCK_STREAM, socket.BTPROTO_RFCOMM)
    link.settimeout(30)
    try:
        link.connect((args.address, args.channel))
        link.sendall(connect_request())
        answer = link.recv(3)
    except OSError as error:
        print("refused: %s" % error)
        return 1
    if len(answer) < 1:
        print("refused: the link closed before an answer")
        return 1
    if answer[0] != 0xA0:
        print("refused: CONNECT answered 0x%02X" % answer[0])
        return 1
    print("served")
    status = 0
    if args.then:
        status = subprocess.run(args.then, shell=True, timeout=30).returncode
    link.close()
    return status


if __name__ == "__main__":
    sys.exit(main())
