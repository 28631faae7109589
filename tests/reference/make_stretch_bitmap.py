#!/usr/bin/python3
"""Reference results of area-averaging bitmap resampling.

Each case is a random 32-bit source image (bytes blue, green, red, alpha)
and the image resampled to another size, every destination pixel being the
area-weighted mean of the source pixels it covers, channel by channel,
rounded half to even. For integer factors that is the mean of a block
(shrinking) or a copy of the pixel (growing); other factors use the exact
overlap of pixel intervals.

Writes tests/lib/Common/data/stretch_bitmap.txt:
  case <name> <source width> <source height> <dest width> <dest height> <tolerance>
  src <raw pixel values 0xAARRGGBB as 8 hex digits, rows top-down>
  dst <...>
"""

import os
from fractions import Fraction

import numpy as np

CASES = [
    # name, source size, destination size, tolerance
    ("halve_4x4", (4, 4), (2, 2), 0),
    ("quarter_8x8", (8, 8), (2, 2), 0),
    ("halve_6x4", (6, 4), (3, 2), 0),
    ("third_9x3", (9, 3), (3, 1), 0),
    ("double_2x2", (2, 2), (4, 4), 0),
    ("triple_3x2", (3, 2), (9, 6), 0),
    ("halve_x_triple_y", (4, 2), (2, 6), 0),
    ("to_one_pixel", (5, 7), (1, 1), 0),
    # Non-integer factors: the running sums of the scale in floating point
    # may move a weight by a rounding error, so one step either way is allowed.
    ("shrink_5x3_to_3x2", (5, 3), (3, 2), 1),
    ("grow_3x2_to_5x3", (3, 2), (5, 3), 1),
]


def block_mean(src, fx, fy):
    h, w, c = src.shape
    return src.reshape(h // fy, fy, w // fx, fx, c).mean(axis=(1, 3))


def overlap_matrix(n_src, n_dst):
    """W[j, c]: length of [c*s, (c+1)*s) inside [j, j+1), s = n_dst / n_src."""
    s = Fraction(n_dst, n_src)
    w = np.zeros((n_dst, n_src))
    for c in range(n_src):
        a, b = c * s, (c + 1) * s
        for j in range(n_dst):
            lo, hi = max(a, j), min(b, j + 1)
            if hi > lo:
                w[j, c] = float(hi - lo)
    return w


def resample(src, dw, dh):
    h, w, _ = src.shape
    if w % dw == 0 and h % dh == 0:
        out = block_mean(src.astype(np.float64), w // dw, h // dh)
    elif dw % w == 0 and dh % h == 0:
        out = np.repeat(np.repeat(src.astype(np.float64), dh // h, axis=0), dw // w, axis=1)
    elif w % dw == 0 and dh % h == 0:
        out = np.repeat(block_mean(src.astype(np.float64), w // dw, 1), dh // h, axis=0)
    else:
        wx, wy = overlap_matrix(w, dw), overlap_matrix(h, dh)
        out = np.einsum("ic,rcx,jr->ijx", wx, src.astype(np.float64), wy).transpose(1, 0, 2)
    return np.round(out).astype(np.uint8)  # np.round: halves to even


def raw(img):
    b, g, r, a = (img[..., k].astype(np.uint32) for k in range(4))
    values = b | (g << 8) | (r << 16) | (a << 24)
    return " ".join("%08X" % v for v in values.ravel())


def main():
    rng = np.random.default_rng(20240611)
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "lib", "Common", "data", "stretch_bitmap.txt")
    with open(path, "w") as out:
        for name, (sw, sh), (dw, dh), tol in CASES:
            src = rng.integers(0, 256, size=(sh, sw, 4), dtype=np.uint16).astype(np.uint8)
            dst = resample(src, dw, dh)
            assert dst.shape == (dh, dw, 4)
            out.write("case %s %d %d %d %d %d\n" % (name, sw, sh, dw, dh, tol))
            out.write("src %s\n" % raw(src))
            out.write("dst %s\n" % raw(dst))


if __name__ == "__main__":
    main()
