#!/usr/bin/python3
"""Reference fill columns of a curve's filled areas.

A curve's area is filled through a column one pixel wide and as high as the
graph control's client rectangle: row y holds the colour and the opacity of
the fill at client row y. This model builds that column from the area's
parameters the way the drawing documents it, independently of the C++ code:

1. The band list. Entry 0 is the bound (its row, the bound colour); each
   range of the parameters adds an entry whose Y value lies Span beyond the
   previous kept entry (upwards for the area above, downwards otherwise).
   A range whose row equals the previous entry's row is dropped and the next
   range starts from the same entry. With a range kept, the column is as
   high as the client rectangle's bottom and the last row is forced at least
   one row beyond the bound row; with none kept the column is one pixel of
   the curve colour.
2. The colours. Beyond the bound the bound colour; across a band its
   gradient, each byte interpolated linearly between the band's rows and
   rounded (halves to even), clamped to 0..255; a band of one colour paints
   up to, not including, its own row. Rows no band paints stay white.
3. The colour key: white pixels become transparent, all others opaque.
4. The opacity profile: each byte b times f = (100 - t) / 100, f held in
   single precision, the product rounded up. Zero outside the plot; the
   bound side at the fill's Transparency; a fade to 100 across the bands;
   the bound lines (when shown) at min(BoundsTransparency, half the
   neighbouring transparency), w = max(1, round(thickness * 0.7)) rows
   before the last band's row. When the start row of the fade is not before
   its end row the fade is left out: the start side's transparency up to
   the start row, the bound line there when shown, the end side's after it.

Y values become rows through the linear Y axis line of the plot (pixel rows
Bottom .. Top for ylo .. yhi), including the sub-pixel move the line makes
when its range crosses zero, then rounded halves to even.

Writes tests/lib/Graph/data/area_columns.txt: per case a line
  case <name> key=value ...
with the inputs (colours as TColor integers, red in the low byte; ranges as
span:leavecolor pairs), then a line
  column <H> <bound row> <pixel> ...
with H pixels as eight hex digits of the bytes blue, green, red, alpha.
"""

import math
import os

import numpy as np

OUT = os.path.join(os.path.dirname(__file__), "..", "lib", "Graph", "data", "area_columns.txt")

# The test graph: client rectangle 0, 0, 200, 120; plotting rectangle
# (Left, Top, Right, Bottom) inside it.
CLIENT = (0, 0, 200, 120)
GRAPH = (20, 10, 190, 110)

RED = 0x0000FF
ORANGE = 42495  # red 255, green 165, blue 0
NAVY_ISH = 7346457  # red 25, green 25, blue 112
BLUE = 0xFF0000
LIME = 0x00FF00
GREEN = 0x008000
WHITE = 0xFFFFFF
BLACK = 0x000000


def case(name, pos, bound, boundcolor, ranges, transparency=80, boundsvisible=0, boundstransparency=50,
         thickness=3, areatransparency=90, color=RED, background=WHITE, ylo=-4.0, yhi=4.0):
    return dict(name=name, pos=pos, bound=bound, boundcolor=boundcolor, ranges=ranges, transparency=transparency,
                boundsvisible=boundsvisible, boundstransparency=boundstransparency, thickness=thickness,
                areatransparency=areatransparency, color=color, background=background, ylo=ylo, yhi=yhi)


CASES = [
    case("below_defaults", "below", 1.0, RED, [(0.5, ORANGE)]),
    case("above_defaults", "above", -1.0, NAVY_ISH, [(0.5, BLUE)]),
    case("two_bands", "below", 1.0, RED, [(0.5, ORANGE), (1.5, LIME)], ylo=-3.0, yhi=5.0),
    case("bounds_thickness1", "below", 1.0, RED, [(2.0, ORANGE)], boundsvisible=1, boundstransparency=30,
         thickness=1),
    case("bounds_thickness3", "below", 1.0, RED, [(2.0, ORANGE)], boundsvisible=1, boundstransparency=30,
         thickness=3),
    case("bounds_thickness5", "below", 1.0, RED, [(2.0, ORANGE)], boundsvisible=1, boundstransparency=50,
         thickness=5),
    case("above_bounds_thickness3", "above", -1.0, NAVY_ISH, [(2.0, BLUE)], boundsvisible=1,
         boundstransparency=30, thickness=3),
    case("subrow_band_dropped", "below", 1.0, RED, [(0.03, LIME), (0.54, ORANGE)]),
    case("all_bands_dropped", "below", 1.0, RED, [(0.03, LIME)], color=GREEN, areatransparency=90),
    case("white_band", "below", 1.0, RED, [(0.5, WHITE)], background=BLACK),
    # The band leads towards the bound: its row is moved beyond the bound and
    # its gradient is read outside its own rows.
    case("negative_span", "below", 1.0, RED, [(-0.5, ORANGE)]),
    # The last band ends within w rows of the bound: the fade's start row is
    # its end row (w 1), or after it (w 4).
    case("band_within_bound_lines_equal", "below", 1.0, RED, [(0.1, ORANGE)], boundsvisible=1,
         boundstransparency=30, thickness=1),
    case("band_within_bound_lines_after", "below", 1.0, RED, [(0.1, ORANGE)], boundsvisible=1,
         boundstransparency=30, thickness=5),
]


def sign(x):
    return (x > 0) - (x < 0)


def y_mapping(ylo, yhi):
    """The Y axis line's data-to-pixel map (a linear axis)."""
    coord_from, coord_to = float(GRAPH[3]), float(GRAPH[1])
    ratio = (coord_to - coord_from) / (yhi - ylo)
    if sign(ylo) == sign(yhi):
        bound_from = ylo
    else:
        b = 0.0
        if abs(ylo + yhi) > 1e-15:
            b = min(abs(ylo), abs(yhi))
        c = 0.0
        if b > 0:
            multiples = abs(yhi - ylo) / b
            if multiples - math.floor(multiples) < 1e-15:
                c = float(np.rint((ylo + yhi) / 2 / b)) * b
        d = float(np.rint(coord_from + (c - ylo) * ratio))
        bound_from = (coord_from - d) / ratio + c

    def row(v):
        coord = coord_from + (v - bound_from) * ratio
        if math.isnan(coord):
            return 0
        coord = min(max(coord, -2147483647.0), 2147483647.0)
        return int(np.rint(coord))

    return row


def rgb_bytes(color):
    return [(color >> shift) & 0xFF for shift in (0, 8, 16, 24)]


def gradient_at(grad, r):
    """Each byte of the two colours blended linearly at row r, clamped."""
    cstart, cfinish, rstart, rfinish = grad
    if cstart == cfinish:
        return cstart
    span = rfinish - rstart
    if span == 0:
        span = r
    offset = r - rstart
    result = 0
    for k, (s, f) in enumerate(zip(rgb_bytes(cstart), rgb_bytes(cfinish))):
        value = float(s) - (float(s) - float(f)) * offset / span
        byte = int(np.rint(value))
        byte = min(max(byte, 0), 255)
        result |= byte << (8 * k)
    return result


def band_list(c, row):
    above = c["pos"] == "above"
    bound_row = row(c["bound"])
    entries = [dict(leave=c["bound"], coord=bound_row, grad=(c["boundcolor"], c["boundcolor"], bound_row, bound_row))]
    for span, leave_color in c["ranges"]:
        prev = entries[-1]
        leave = prev["leave"] + span if above else prev["leave"] - span
        coord = row(leave)
        if coord == prev["coord"]:
            continue
        entries.append(dict(leave=leave, coord=coord, grad=(prev["grad"][1], leave_color, prev["grad"][3], coord)))
    if len(entries) > 1:
        height = CLIENT[3]
        base = entries[0]["grad"][0]
        if above:
            entries[-1]["coord"] = min(entries[-1]["coord"], bound_row - 1)
        else:
            entries[-1]["coord"] = max(entries[-1]["coord"], bound_row + 1)
    else:
        height = 1
        base = c["color"]
        entries[0]["coord"] = GRAPH[1] if above else GRAPH[3]
        entries[0]["grad"] = (base, base, entries[0]["coord"], entries[0]["coord"])
    return entries, height, base, bound_row


def column(c):
    row = y_mapping(c["ylo"], c["yhi"])
    entries, height, base, bound_row = band_list(c, row)
    colors = [WHITE] * height

    def paint(r, color):
        if 0 <= r < height:
            colors[r] = color

    if height >= 2:
        p = -1 if entries[0]["coord"] < entries[1]["coord"] else height
        for e in entries:
            coord = e["coord"]
            if e["grad"][0] != e["grad"][1]:
                for r in range(max(min(p, coord), 0), min(max(p, coord), height - 1) + 1):
                    paint(r, gradient_at(e["grad"], r))
            elif p < coord:
                for r in range(p, coord):
                    paint(r, e["grad"][0])
            else:
                for r in range(coord + 1, p + 1):
                    paint(r, e["grad"][0])
            p = coord
    else:
        colors = [base] * height

    # Colour key: white goes, everything else opaque. Bytes blue, green, red, alpha.
    pixels = np.zeros((height, 4), dtype=np.int64)
    for r, color in enumerate(colors):
        if color & 0xFFFFFF != WHITE:
            red, green, blue = rgb_bytes(color)[:3]
            pixels[r] = (blue, green, red, 255)

    # The transparency of every row; None for fully transparent rows.
    trans = [None] * height
    if height == 1 or len(entries) == 1:
        trans = [float(c["areatransparency"])] * height
    else:
        top, bottom = GRAPH[1], GRAPH[3]
        bv = bool(c["boundsvisible"])
        bt = float(c["boundstransparency"])
        w = max(1, int(np.rint(c["thickness"] * 0.7))) if bv else 0
        last = entries[-1]["coord"]
        if last < bound_row:
            s, ts, e, te = last + w, 100.0, bound_row, float(c["transparency"])
        else:
            s, ts, e, te = bound_row, float(c["transparency"]), last - w, 100.0

        def put(r, t):
            if 0 <= r < height:
                trans[r] = t

        R = min(max(s, top), bottom)
        E = min(max(e, top), bottom)
        for r in range(top, R):
            put(r, ts)
        if bv and s == R:
            put(R, min(bt, ts * 0.5))
            R += 1
        if s < e:
            for r in range(R, E + 1):
                put(r, ts + (te - ts) * (r - s) / (e - s))
            if bv and e == E and R + 1 < E:
                E += 1
                put(E, min(bt, te * 0.5))
        else:
            E = R - 1
        for r in range(E + 1, bottom + 1):
            put(r, te)

    out = []
    for r in range(height):
        t = trans[r]
        if t is None:
            px = (0, 0, 0, 0)
        else:
            f = float(np.float32((100.0 - t) / 100.0))
            px = tuple(int(math.ceil(int(b) * f)) for b in pixels[r])
        assert all(0 <= b <= 255 for b in px)
        out.append("%02x%02x%02x%02x" % px)
    return height, bound_row, out


def main():
    lines = []
    for c in CASES:
        height, bound_row, pixels = column(c)
        ranges = ",".join("%r:%d" % (span, color) for span, color in c["ranges"])
        lines.append("case %s pos=%s bound=%r boundcolor=%d transparency=%d boundsvisible=%d boundstransparency=%d "
                     "thickness=%d areatransparency=%d color=%d background=%d ylo=%r yhi=%r ranges=%s"
                     % (c["name"], c["pos"], c["bound"], c["boundcolor"], c["transparency"], c["boundsvisible"],
                        c["boundstransparency"], c["thickness"], c["areatransparency"], c["color"],
                        c["background"], c["ylo"], c["yhi"], ranges))
        lines.append("column %d %d %s" % (height, bound_row, " ".join(pixels)))
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
