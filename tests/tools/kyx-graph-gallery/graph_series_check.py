#!/usr/bin/env python3
"""Checks the curve that kyx-graph-gallery --series drew against its data.

    /usr/bin/python3 graph_series_check.py SERIES_FILE SCENE_DIR

SERIES_FILE holds little-endian float64 pairs (x, y); SCENE_DIR is the
tool's output folder (scene.json and scene_<dpi>.png).

The check, independent of the graph's code:
- the bottom and left axes are linear and their ranges are the data's
  extent widened by 5 % on each side; each axis's mapping (FBoundFrom,
  FCoordBoundFrom, FRatio from scene.json) puts the range's ends on the
  edges of the plotting rectangle within a pixel;
- the points become pixels through those mappings, rounded half to even;
  the polyline through them is rasterised with its end points included;
- in every pixel column of the plotting rectangle, each pixel of that
  polyline has a pixel of the curve's colour within the pen's reach
  (half the pen width plus one pixel, Chebyshev distance), and each pixel
  of the curve's colour anywhere in the picture lies within that reach of
  the polyline.
The pen is the curve's "pen_pt" points at the picture's dpi (a point is a
pixel of a 96-dpi screen).

Exit codes: 0 the curve matches, 1 it does not (the columns that differ on
standard output), 2 bad arguments or files, 77 numpy is missing.
"""
import json
import os
import struct
import sys
import zlib

try:
    import numpy as np
except ImportError as error:  # the test skips on this code
    print(f"numpy is missing ({error}): the curve's pixels cannot be checked")
    sys.exit(77)


def fail_usage(message):
    print(message, file=sys.stderr)
    sys.exit(2)


def png_read(path):
    """The picture as rows x columns x RGB (8-bit, not interlaced)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail_usage(f"{path}: not a PNG file")
    pos = 8
    idat = []
    width = height = None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", chunk)
            if depth != 8 or color not in (2, 6) or interlace != 0:
                fail_usage(f"{path}: only 8-bit RGB or RGBA pictures without interlacing are read")
            channels = 3 if color == 2 else 4
        elif kind == b"IDAT":
            idat.append(chunk)
        elif kind == b"IEND":
            break
    raw = zlib.decompress(b"".join(idat))
    stride = width * channels
    out = np.zeros((height, stride), dtype=np.uint8)
    previous = np.zeros(stride, dtype=np.int32)
    for row in range(height):
        start = row * (stride + 1)
        kind = raw[start]
        line = np.frombuffer(raw, dtype=np.uint8, count=stride, offset=start + 1).astype(np.int32)
        if kind == 0:
            cur = line
        elif kind == 2:
            cur = (line + previous) & 0xFF
        elif kind in (1, 3, 4):
            cur = line.copy()
            prev = previous.tolist()
            cur_list = cur.tolist()
            for i in range(stride):
                a = cur_list[i - channels] if i >= channels else 0
                b = prev[i]
                if kind == 1:
                    p = a
                elif kind == 3:
                    p = (a + b) >> 1
                else:
                    c = prev[i - channels] if i >= channels else 0
                    pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                    p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                cur_list[i] = (cur_list[i] + p) & 0xFF
            cur = np.array(cur_list, dtype=np.int32)
        else:
            fail_usage(f"{path}: unknown row filter {kind}")
        out[row] = cur
        previous = cur
    return out.reshape(height, width, channels)[:, :, :3]


def rasterise(px, py):
    """The pixels of the polyline through the integer points, end points
    included: each segment stepped along its longer extent."""
    xs, ys = [px[:1]], [py[:1]]
    for x0, y0, x1, y1 in zip(px[:-1], py[:-1], px[1:], py[1:]):
        n = int(max(abs(x1 - x0), abs(y1 - y0)))
        if n == 0:
            continue
        t = np.arange(1, n + 1) / n
        xs.append(np.rint(x0 + t * (x1 - x0)).astype(np.int64))
        ys.append(np.rint(y0 + t * (y1 - y0)).astype(np.int64))
    return np.concatenate(xs), np.concatenate(ys)


def dilate(mask, reach):
    out = mask.copy()
    h, w = mask.shape
    for dy in range(-reach, reach + 1):
        for dx in range(-reach, reach + 1):
            src = mask[max(0, -dy):h - max(0, dy), max(0, -dx):w - max(0, dx)]
            out[max(0, dy):h - max(0, -dy), max(0, dx):w - max(0, -dx)] |= src
    return out


def main():
    if len(sys.argv) != 3:
        fail_usage(__doc__.strip().splitlines()[2].strip())
    series_path, scene_dir = sys.argv[1], sys.argv[2]
    raw = np.fromfile(series_path, dtype="<f8")
    if raw.size == 0 or raw.size % 2:
        fail_usage(f"{series_path}: not a file of (x, y) pairs")
    x, y = raw[0::2], raw[1::2]
    with open(os.path.join(scene_dir, "scene.json"), encoding="utf-8") as f:
        scene = json.load(f)
    picture = png_read(os.path.join(scene_dir, f"scene_{scene['dpi']}.png"))
    left, top, right, bottom = scene["graphRect"]
    if len(scene["curves"]) != 1:
        fail_usage(f"the scene has {len(scene['curves'])} curves, not one")
    curve = scene["curves"][0]
    axis_x, axis_y = scene["axes"][curve["axisX"]], scene["axes"][curve["axisY"]]

    problems = []
    # The axes: linear, fitted with 5 % margins, mapped onto the rectangle.
    for name, axis, values, coord_from, coord_to in (("x", axis_x, x, left, right), ("y", axis_y, y, bottom, top)):
        lo, hi = values.min(), values.max()
        margin = (hi - lo) * 0.05 if hi > lo else (abs(lo) * 0.05 if lo != 0 else 1.0)
        if axis["type"] != "linear" or not axis["valid"]:
            problems.append(f"axis {name}: {axis['type']}, valid {axis['valid']}")
            continue
        for key, want in (("rangeFrom", lo - margin), ("rangeTo", hi + margin)):
            if abs(axis[key] - want) > 1e-9 * max(1.0, abs(want)):
                problems.append(f"axis {name}: {key} {axis[key]!r}, the data give {want!r}")
        for value, want in ((axis["rangeFrom"], coord_from), (axis["rangeTo"], coord_to)):
            coord = axis["FCoordBoundFrom"] + (value - axis["FBoundFrom"]) * axis["FRatio"]
            if abs(coord - want) > 1.0:
                problems.append(f"axis {name}: {value!r} maps to pixel {coord:.3f}, the edge is {want}")

    # The points in pixels, as the graph rounds them (half to even).
    order = np.argsort(x, kind="stable")
    px = np.rint(axis_x["FCoordBoundFrom"] + (x[order] - axis_x["FBoundFrom"]) * axis_x["FRatio"]).astype(np.int64)
    py = np.rint(axis_y["FCoordBoundFrom"] + (y[order] - axis_y["FBoundFrom"]) * axis_y["FRatio"]).astype(np.int64)
    rx, ry = rasterise(px, py)
    height, width = picture.shape[:2]
    expected = np.zeros((height, width), dtype=bool)
    inside = (rx >= 0) & (rx < width) & (ry >= 0) & (ry < height)
    expected[ry[inside], rx[inside]] = True

    pen_px = max(1, int(np.rint(curve["pen_pt"] * scene["dpi"] / 96.0)))
    reach = pen_px // 2 + 1
    actual = np.all(picture == np.array(curve["color"], dtype=np.uint8), axis=2)
    missing = expected & ~dilate(actual, reach)
    stray = actual & ~dilate(expected, reach)
    # Only the plotting rectangle's columns are the curve's.
    columns = range(left, right + 1)
    bad = []
    for c in columns:
        m, s = np.nonzero(missing[:, c])[0], np.nonzero(stray[:, c])[0]
        if m.size or s.size:
            e, a = np.nonzero(expected[:, c])[0], np.nonzero(actual[:, c])[0]
            bad.append(f"column {c}: expected rows {e.min() if e.size else '-'}..{e.max() if e.size else '-'}, "
                       f"curve rows {a.min() if a.size else '-'}..{a.max() if a.size else '-'}, "
                       f"{m.size} missing, {s.size} stray")
    outside = stray.copy()
    outside[:, left:right + 1] = False
    if outside.any():
        problems.append(f"{int(outside.sum())} curve pixels outside the plotting columns")
    if not actual.any():
        problems.append(f"no pixel of the curve's colour {curve['color']}")
    problems += bad
    checked = sum(1 for c in columns if expected[:, c].any())
    if problems:
        print(f"{len(bad)} of {checked} columns differ (pen {pen_px} px, reach {reach} px):")
        for p in problems[:40]:
            print("  " + p)
        return 1
    print(f"ok: {checked} columns, {int(expected.sum())} polyline pixels, {int(actual.sum())} curve pixels, "
          f"pen {pen_px} px, reach {reach} px")
    return 0


if __name__ == "__main__":
    sys.exit(main())
