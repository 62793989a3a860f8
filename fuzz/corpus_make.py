#!/usr/bin/env python3
"""Writes the seed corpus of the engine fuzz target: well-formed exchanges
that a stock client makes, one file each, packets back to back."""
import os
import struct

TARGET = bytes.fromhex("F9EC7BC4953C11D2984E525400DC9E09")
CONNECTION_ID = b"\xCB" + struct.pack(">I", 100)


def packet(opcode, body=b""):
    return bytes([opcode]) + struct.pack(">H", 3 + len(body)) + body


def header(hid, data):
    return bytes([hid]) + struct.pack(">H", 3 + len(data)) + data


def name(text):
    return header(0x01, text.encode("utf-16-be") + b"\0\0")


def connect():
    return packet(0x80, b"\x10\x00\x40\x00" + header(0x46, TARGET))


def setpath(folder=None, flags=0x02):
    # flags 0x02: do not create; 0x00 creates; 0x03 goes up.
    return packet(0x85, bytes([flags, 0]) + CONNECTION_ID + (name(folder) if folder is not None else b""))


def listing(more=4):
    first = packet(0x83, CONNECTION_ID + header(0x42, b"x-obex/folder-listing\0"))
    return first + packet(0x83, CONNECTION_ID) * more


def get(file, more=3):
    return packet(0x83, CONNECTION_ID + name(file)) + packet(0x83, CONNECTION_ID) * more


def put(file, pieces):
    """A PUT of the pieces, one Body per packet, End of Body in the last."""
    out = b""
    total = sum(len(p) for p in pieces)
    for index, piece in enumerate(pieces):
        last = index == len(pieces) - 1
        headers = CONNECTION_ID
        if index == 0:
            headers += name(file) + b"\xC3" + struct.pack(">I", total)
        headers += header(0x49 if last else 0x48, piece)
        out += packet(0x82 if last else 0x02, headers)
    return out


def delete(file):
    return packet(0x82, CONNECTION_ID + name(file))


def abort():
    return packet(0xFF, CONNECTION_ID)


def disconnect():
    return packet(0x81, CONNECTION_ID)


SEEDS = {
    "connect": connect(),
    "listing": connect() + listing(),
    "setpath-listing": connect() + setpath("Docs") + listing() + setpath(None, 0x03) + listing(),
    "put-small": connect() + put("n.txt", [b"hello"]) + listing(),
    "put-pieces": connect() + put("m.bin", [b"x" * 1000, b"y" * 2000, b"z" * 500]),
    "put-replace": connect() + put("a.txt", [b"new content"]) + get("a.txt"),
    "put-empty": connect() + put("empty.txt", [b""]),
    "put-folder": connect() + setpath("New", 0x00) + put("in.txt", [b"inside"]) + setpath(None, 0x03) + listing(),
    "get-file": connect() + setpath("Docs") + get("b.txt"),
    "delete": connect() + delete("a.txt") + setpath("Docs") + delete("Sub") + listing(),
    "abort": connect() + put("cut.bin", [b"p" * 300, b"q"])[:-11] + abort() + listing(),
    "disconnect": connect() + setpath("Docs") + disconnect() + listing(),
    "oversized": connect() + packet(0x02, CONNECTION_ID + name("o.bin") + header(0x48, b"o" * 100))
    + bytes([0x02, 0x40, 0x01]) + b"\0" * (0x4001 - 3) + abort(),
}


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(folder, exist_ok=True)
    for seed, data in SEEDS.items():
        with open(os.path.join(folder, seed), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
