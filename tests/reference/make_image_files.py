#!/usr/bin/env python3
"""Small PNG and BMP files written by hand from their file formats, with the
pixels they hold, for the picture loading tests.

Writes into tests/platform/qt/data:
  rgba_5x3.png  8-bit RGBA (colour type 6), alpha 0, 1, 128, 254, 255 and others
  rgb_4x3.png   8-bit RGB (colour type 2), no alpha channel
  bgr_5x3.bmp   24-bit BMP, rows bottom-up, each padded to 4 bytes
  image_pixels.tsv  file, x, y, then the pixel as 0xAARRGGBB with straight
                    colours (alpha 255 where the file has no alpha), and
                    whether the file carries alpha
"""
import os
import random
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "platform", "qt", "data")


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, rows, alpha):
    colour_type = 6 if alpha else 2
    raw = b"".join(b"\x00" + bytes(v for px in row for v in (px[:4] if alpha else px[:3])) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bmp(width, height, rows):
    stride = (width * 3 + 3) // 4 * 4
    pixels = b""
    for row in reversed(rows):  # bottom-up
        line = b"".join(bytes((b, g, r)) for (r, g, b, _a) in row)
        pixels += line + b"\x00" * (stride - len(line))
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(header) + len(pixels), 0, 0, 14 + len(header)) + header + pixels


def main():
    rng = random.Random(40)
    alphas = [0, 1, 128, 254, 255]
    rgba = [[(rng.randrange(256), rng.randrange(256), rng.randrange(256), alphas[(x + y) % 5]) for x in range(5)]
            for y in range(3)]
    rgb = [[(rng.randrange(256), rng.randrange(256), rng.randrange(256), 255) for x in range(4)] for y in range(3)]
    bgr = [[(rng.randrange(256), rng.randrange(256), rng.randrange(256), 255) for x in range(5)] for y in range(3)]
    files = [("rgba_5x3.png", png(5, 3, rgba, True), rgba, 1), ("rgb_4x3.png", png(4, 3, rgb, False), rgb, 0),
             ("bgr_5x3.bmp", bmp(5, 3, bgr), bgr, 0)]
    os.makedirs(OUT, exist_ok=True)
    lines = []
    for name, data, rows, has_alpha in files:
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
        for y, row in enumerate(rows):
            for x, (r, g, b, a) in enumerate(row):
                lines.append(f"{name}\t{x}\t{y}\t0x{a:02X}{r:02X}{g:02X}{b:02X}\t{has_alpha}")
    with open(os.path.join(OUT, "image_pixels.tsv"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
