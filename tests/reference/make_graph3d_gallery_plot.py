#!/usr/bin/python3
"""The 3-D plot picture of kyx-graph3d-gallery, from its definition alone.

The gallery's plot is 400 x 300 pixels over X references 0 and 400, Z
references 0 and 300 and the [X][Z] matrix ((0, 0), (400, 400)): the surface
interpolated linearly between the two X rows is Y = X, whatever Z. Pixel
column j samples X = j (400 units over 400 pixels), so every pixel of column
j shows Y = j, coloured with red = floor(255 j / 400), green 0 and blue
255 - red.

Writes tests/lib/Graph3D/data/plot.png, an 8-bit RGB PNG without alpha,
with nothing but the standard library (zlib for the image data).
"""

import os
import struct
import zlib

WIDTH, HEIGHT = 400, 300


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    row = bytearray([0])  # filter type None
    for j in range(WIDTH):
        red = (255 * j) // 400
        row += bytes((red, 0, 255 - red))
    raw = bytes(row) * HEIGHT
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib", "Graph3D", "data", "plot.png")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
