#!/usr/bin/env python3
"""Writes a RAR archive of the files given, stored (no RAR writer is free to
install): RAR 4 or RAR 5 blocks, each with its checksum, for libarchive's
readers. Usage: stored_rar.py OUT 4|5 NAME=CONTENT..."""
import struct
import sys
import zlib

UNIX_FILE = 0o100644


def rar4(files):
    def block(kind, flags, body, data=b""):
        head = struct.pack("<BHH", kind, flags, 7 + len(body)) + body
        return struct.pack("<H", zlib.crc32(head) & 0xFFFF) + head + data

    out = b"Rar!\x1a\x07\x00" + block(0x73, 0, bytes(6))
    for name, data in files:
        raw = name.encode()
        # Sizes, host (Unix), CRC, time, version 2.0, method "store", name size, mode.
        body = struct.pack("<IIBIIBBHI", len(data), len(data), 3, zlib.crc32(data), 0, 20, 0x30, len(raw), UNIX_FILE)
        out += block(0x74, 0x8000, body + raw, data)  # 0x8000: a data area follows
    return out + block(0x7B, 0x4000, b"")


def rar5(files):
    def number(value):
        out = b""
        while True:
            byte, value = value & 0x7F, value >> 7
            out += bytes([byte | (0x80 if value else 0)])
            if not value:
                return out

    def block(fields, data=b""):
        size = number(len(fields))
        return struct.pack("<I", zlib.crc32(size + fields)) + size + fields + data

    out = b"Rar!\x1a\x07\x01\x00" + block(number(1) + number(0) + number(0))
    for name, data in files:
        raw = name.encode()
        # File flags (CRC present), size, mode, CRC, compression (stored), host (Unix), name.
        file = number(0x0004) + number(len(data)) + number(UNIX_FILE) + struct.pack("<I", zlib.crc32(data))
        file += number(0) + number(1) + number(len(raw)) + raw
        out += block(number(2) + number(0x0002) + number(len(data)) + file, data)  # 0x0002: a data area
    return out + block(number(5) + number(0) + number(0))


out, version = sys.argv[1], sys.argv[2]
files = [(name, content.encode()) for name, content in (arg.split("=", 1) for arg in sys.argv[3:])]
with open(out, "wb") as archive:
    archive.write(rar4(files) if version == "4" else rar5(files))
