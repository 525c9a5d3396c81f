#!/usr/bin/env python3
"""Writes a ZIP of ENTRIES files of SIZE_MIB MiB each, all one byte repeated,
cheaply: one Deflate stream is made once and stored for every entry (a few MB
on disk for gigabytes of content). Not zeros: a writer may skip those as
holes, and the files would not show how much was written.
Usage: filler_zip.py OUT ENTRIES SIZE_MIB"""
import struct
import sys
import zlib

out, entries, size_mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
block = b"*" * (1 << 20)
compressor = zlib.compressobj(1, zlib.DEFLATED, -15)
parts, crc = [], 0
for _ in range(size_mib):
    parts.append(compressor.compress(block))
    crc = zlib.crc32(block, crc)
parts.append(compressor.flush())
data = b"".join(parts)
size = size_mib << 20
zip64 = size >= 0xFFFFFFFF

with open(out, "wb") as f:
    directory = b""
    for i in range(entries):
        name = f"filler/part{i}.bin".encode()
        extra = struct.pack("<HHQQ", 1, 16, size, len(data)) if zip64 else b""
        sizes = (0xFFFFFFFF, 0xFFFFFFFF) if zip64 else (len(data), size)
        offset = f.tell()
        f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 8, 0, 0x21, crc, *sizes, len(name), len(extra)))
        f.write(name + extra + data)
        central_extra = struct.pack("<HHQQQ", 1, 24, size, len(data), offset) if zip64 else b""
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 45, 0, 8, 0, 0x21, crc, *sizes, len(name),
                                 len(central_extra), 0, 0, 0, 0o100644 << 16, 0xFFFFFFFF if zip64 else offset)
        directory += name + central_extra
    start = f.tell()
    f.write(directory)
    f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, entries, entries, len(directory), start, 0))
