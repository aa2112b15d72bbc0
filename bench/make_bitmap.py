#!/usr/bin/python3
"""Writes a 1-bit BMP of WIDTH x HEIGHT pixels with large black and white blocks, row by row,
so pictures as large as the artwork can be made without holding them in memory."""
import struct
import sys

path, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
row_bytes = (width + 31) // 32 * 4
block = max(8, width // 16)
with open(path, "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", 62 + row_bytes * height, 0, 0, 62))
    f.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, 1, 0, row_bytes * height, 2835, 2835, 2, 2))
    f.write(b"\x00\x00\x00\x00\xff\xff\xff\x00")
    rows = []
    for phase in range(2):
        bits = bytearray(row_bytes)
        for x in range(width):
            if (x // block + phase) % 2:
                bits[x // 8] |= 0x80 >> (x % 8)
        rows.append(bytes(bits))
    for y in range(height):
        f.write(rows[(y // block) % 2])
