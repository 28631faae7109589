#!/usr/bin/python3
"""Reference drawing of the 3-D graph's axis planes, from a Python model.

The model paints the walls of the axis box the way the surface does before
its patches: the faces that pass the back-face test (white, black outline),
the guide lines of every axis with their scale and label points, the label
candidates of the outer edges tried in the 1-2-5 order of their reference
values, kept, dropped or (the value 0) replacing the last kept label, the
ticks, and the gray grid polylines across the painted walls. Text is measured
as the recording canvas of the tests measures it: 6 pixels per character,
10 pixels high. The projection is the numpy model of
make_graph3d_projection.py.

Every axis delivers its grid values through its line event: the multiples of
10 in its range; a label's text is the reference value's default text and a
suffix. The cases pick value sets whose 1-2-5 order has no ties.

Writes tests/lib/Graph3D/data/axis_planes_reference.csv, one block per case:
  config;<name>;<alpha>;<beta>;<dimetric>;<zoom %>;<L>;<T>;<R>;<B>;
         <x from>;<x to>;<x step>;<y ...>;<z ...>;
         <reference shift x>;<y>;<z>;<empty-text reference x>;<y>;<z> ("nan": none);
         <perspective>;<field of view>;<text suffix>
  polygon;<x>;<y>;...          a painted face, corners in drawing order
  text;<text>;<x>;<y>          a label, its top-left corner, in drawing order
  line;<x1>;<y1>;<x2>;<y2>     ticks and grid segments, in drawing order
  stats;<axis>;<kept>;<overlapping>;<blocked by an earlier edge>;<empty>;<replaced>
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from make_graph3d_projection import Case, Fit, to_pixel  # noqa: E402

OUT = os.path.join(os.path.dirname(__file__), "..", "lib", "Graph3D", "data", "axis_planes_reference.csv")

CHAR_WIDTH = 6
TEXT_HEIGHT = 10

CYCLE = [0, 1, 3, 2]
CYCLE_NEXT = {0: 1, 1: 3, 3: 2, 2: 0}
CYCLE_PREV = {0: 2, 1: 0, 3: 1, 2: 3}

# The order of the leading digits among values of one significant digit.
MANTISSA_RANK = {1: 0, 5: 1, 2: 2, 3: 3, 7: 4, 4: 5, 6: 6, 8: 7, 9: 8}


def next_axis(k):
    return (k + 1) % 3


def priority(v):
    """Larger decades first; one significant digit first (1, 5, 2, 3, 7, ...)."""
    if abs(v) <= 1e-18:
        return (0,)
    e = math.floor(math.log10(abs(v)))
    p = 10.0 ** e
    lead = math.floor(abs(v) / p + 1e-9)
    rest = abs(v) - lead * p
    if abs(rest) < 1e-9 * p:
        return (1, -e, 0, MANTISSA_RANK[lead], v)
    return (1, -e, 1, rest, v)


def default_text(v):
    # The test values are whole numbers below 1000: their default text is
    # the plain number.
    assert v == int(v) and abs(v) < 1000
    return str(int(v))


def meets(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


def segments_crossing(a1, a2, b1, b2):
    den = (b2[1] - b1[1]) * (a2[0] - a1[0]) - (b2[0] - b1[0]) * (a2[1] - a1[1])
    if den == 0:
        return None
    ua = ((b2[0] - b1[0]) * (a1[1] - b1[1]) - (b2[1] - b1[1]) * (a1[0] - b1[0])) / den
    ub = ((a2[0] - a1[0]) * (a1[1] - b1[1]) - (a2[1] - a1[1]) * (a1[0] - b1[0])) / den
    if ua < 0 or ua > 1 or ub < 0 or ub > 1:
        return None
    return (a1[0] + (a2[0] - a1[0]) * ua, a1[1] + (a2[1] - a1[1]) * ua)


def rect_crossing(tl, br, p1, p2):
    tr, bl = (br[0], tl[1]), (tl[0], br[1])
    for a, b in ((tl, bl), (tl, tr), (tr, br), (bl, br)):  # left, top, right, bottom
        c = segments_crossing(a, b, p1, p2)
        if c is not None:
            return c
    return None


class Config:
    def __init__(self, name, case, shifts=(0, 0, 0), empties=(None, None, None), suffix=""):
        self.name, self.case, self.shifts, self.empties = name, case, shifts, empties
        self.suffix = suffix
        # Test only: compare with every label of an earlier edge, to find
        # cases where looking at three of them decides differently.
        self.all_earlier = False

    def values(self, k):
        lo, hi = sorted(self.case.axes[k][:2])
        return [10.0 * i for i in range(math.ceil(lo / 10), math.floor(hi / 10) + 1)]

    def text(self, k, ref):
        return "" if self.empties[k] == ref else default_text(ref) + self.suffix


class Painter:
    def __init__(self, cfg):
        self.cfg = cfg
        self.fit = Fit(cfg.case)
        self.calls = []
        self.stats = []
        self.pen = (0, 0)
        self.rng = [list(map(float, cfg.case.axes[k][:2])) for k in range(3)]
        self.mid = [(r[0] + r[1]) / 2 for r in self.rng]
        self.axes = [None, None, None]
        self.guides = [[{"count": 0, "scale": [], "label": []} for _ in range(4)] for _ in range(3)]

    def corner(self, bits):
        return [self.rng[k][(bits >> k) & 1] for k in range(3)]

    def line_to(self, p):
        self.calls.append(("line", self.pen[0], self.pen[1], p[0], p[1]))
        self.pen = p

    def paint(self):
        for n in range(3):
            for b in (0, 1):
                self.face(n, b)
        for k in range(3):
            self.scales(k)

    def face(self, n, b):
        a1 = next_axis(n)
        a2 = next_axis(a1)
        c0 = 7 if b else 0
        c1 = c0 ^ ((1 << a2) if b == 0 else (1 << a1))
        c2 = c0 ^ ((1 << a1) if b == 0 else (1 << a2))
        c3 = c0 ^ (1 << a1) ^ (1 << a2)
        p0, p1, p2 = (self.fit.pixel(self.corner(c)) for c in (c0, c1, c2))
        if (p1[0] - p0[0]) * (p2[1] - p0[1]) - (p1[1] - p0[1]) * (p2[0] - p0[0]) < 0:
            return
        self.calls.append(("polygon", [self.fit.pixel(self.corner(c)) for c in (c0, c1, c3, c2)]))
        self.collect(a1, a2, n, b)
        self.collect(a2, a1, n, b)

    def collect(self, a, o, n, b):
        if self.axes[a] is None:
            values = self.cfg.values(a)
            refs = [v + self.cfg.shifts[a] for v in values]
            order = sorted(range(len(refs)), key=lambda i: priority(refs[i]))
            self.axes[a] = (values, refs, order)
        values = self.axes[a][0]
        base = [0.0, 0.0, 0.0]
        base[n] = 0.05 * (self.rng[n][b] - self.mid[n])
        for ob in (0, 1):
            bits_next, bits_after = (b, ob) if next_axis(a) == n else (ob, b)
            g = bits_next | (bits_after << 1)
            line = self.guides[a][g]
            if not line["scale"]:
                offset = list(base)
                offset[o] = 0.6 * 0.05 * (self.rng[o][ob] - self.mid[o])
                edge = [0.0, 0.0, 0.0]
                edge[n], edge[o] = self.rng[n][b], self.rng[o][ob]
                for v in values:
                    p = list(edge)
                    p[a] = v
                    line["scale"].append(self.fit.point(p))
                    line["label"].append(self.fit.point([p[k] + offset[k] for k in range(3)]))
            line["count"] += 1

    def label(self, k, line, i):
        values, refs, _ = self.axes[k]
        text = self.cfg.text(k, refs[i])
        if text == "":
            return None
        w, h = CHAR_WIDTH * len(text), TEXT_HEIGHT
        p, q = line["scale"][i], line["label"][i]
        dx, dy = q[0] - p[0], q[1] - p[1]
        length = math.sqrt(dx * dx + dy * dy)
        if length > 0:
            f = 0.4 * h / length
            dx, dy = dx * f, dy * f
        else:
            dx, dy = float((dx > 0) - (dx < 0)), float((dy > 0) - (dy < 0))
        end = (p[0] + dx, p[1] + dy)
        dl = math.sqrt(dx * dx + dy * dy)
        if not dl > 0:
            return None
        ux, uy = dx / dl, dy / dl
        hx, hy = w / 2, h / 2
        hn = math.sqrt(hx * hx + hy * hy)
        tl = (math.floor(end[0]) + math.floor(ux * hn - hx), math.floor(end[1]) + math.floor(uy * hn - hy))
        br = (tl[0] + w, tl[1] + h)
        centre = (tl[0] + hx, tl[1] + hy)
        c = rect_crossing(tl, br, p, centre)
        if c is not None:
            sx, sy = end[0] + ux * 3 - c[0], end[1] + uy * 3 - c[1]
            tl, br = (tl[0] + sx, tl[1] + sy), (br[0] + sx, br[1] + sy)
        rect = (math.floor(tl[0]), math.floor(tl[1]), math.floor(br[0]), math.floor(br[1]))
        return {"index": i, "text": text, "rect": rect, "from": p, "to": end}

    def scales(self, k):
        guides = self.guides[k]
        entries, label_lines = [], []
        for g in CYCLE:
            if guides[g]["count"] == 0:
                continue
            fwd = guides[CYCLE_NEXT[g]]["count"] > 0
            bwd = guides[CYCLE_PREV[g]]["count"] > 0
            if guides[g]["count"] == 1:
                label_lines.append((len(entries), []))
                if guides[CYCLE_PREV[g]]["count"] > 1:
                    fwd = False
                else:
                    bwd = False
            entries.append((g, fwd, bwd))
        if len(entries) < 2:
            return
        values, _, order = self.axes[k]
        kept_n = overlapping = blocked_n = empty = replaced = 0
        for j, (entry, kept) in enumerate(label_lines):
            line = guides[entries[entry][0]]
            for i in order:
                cand = self.label(k, line, i)
                if cand is None:
                    empty += 1
                    continue
                earlier = [lab for _, labs in label_lines[:j]
                           for lab in (labs if self.cfg.all_earlier else
                                       ([labs[0]] if labs else []) + ([labs[1]] if len(labs) > 1 else []) +
                                       ([labs[-1]] if labs else []))]
                if any(meets(cand["rect"], e["rect"]) for e in earlier):
                    blocked_n += 1
                    continue
                if not kept or not any(meets(cand["rect"], e["rect"]) for e in kept):
                    kept.append(cand)
                elif len(kept) >= 2 and values[i] == 0 and not meets(cand["rect"], kept[0]["rect"]):
                    kept[-1] = cand
                    replaced += 1
                else:
                    overlapping += 1
        for _, kept in label_lines:
            kept_n += len(kept)
            for lab in kept:
                self.calls.append(("text", lab["text"], lab["rect"][0], lab["rect"][1]))
                self.pen = (to_pixel(lab["from"][0]), to_pixel(lab["from"][1]))
                self.line_to((to_pixel(lab["to"][0]), to_pixel(lab["to"][1])))
        for i in range(len(values)):
            def at(e):
                x, y = guides[e[0]]["scale"][i]
                return (to_pixel(x), to_pixel(y))
            if entries[0][1]:
                self.pen = at(entries[0])
            for e in entries[1:]:
                if e[2]:
                    self.line_to(at(e))
                elif e[1]:
                    self.pen = at(e)
            if entries[-1][1]:
                self.line_to(at(entries[0]))
        self.stats.append((k, kept_n, overlapping, blocked_n, empty, replaced))


AXES_100 = ((0, 100, 10), (0, 50, 10), (0, 100, 10))

CONFIGS = [
    Config("default", Case("default", 60, -30, False, False, 5, 100, (0, 0, 400, 300), *AXES_100)),
    Config("waterfall", Case("waterfall", 45, -45, True, False, 5, 95, (0, 0, 400, 300), *AXES_100)),
    # Small: labels collide. X is ranked by value + 20, so that its 0 comes
    # late and may replace a kept label; Z's reference 30 has no text.
    Config("crowded", Case("crowded", 60, -30, False, False, 5, 100, (0, 0, 150, 110),
                           (0, 100, 10), (0, 90, 10), (0, 100, 10)),
           shifts=(20, 0, 0), empties=(None, None, 30.0)),
    Config("edgeOn", Case("edgeOn", 0, -30, False, False, 5, 100, (20, 10, 380, 290), *AXES_100)),
    # Long texts on a long X axis beside short Y and Z: the labels of X's two
    # outer edges collide, and looking at three labels of the earlier edge
    # keeps some that a look at all of them would drop.
    Config("blocked", Case("blocked", 60, -30, False, False, 5, 100, (0, 0, 300, 200),
                           (0, 200, 10), (0, 10, 10), (0, 10, 10)), suffix="xxxxxxxxxx"),
    # Close to the box in perspective the walls behind, beside and below are
    # all painted: Z lies in four of them (no edge for labels, a closed grid
    # loop), and tilted, X in three.
    Config("perspective", Case("perspective", 10, 0, False, True, 60, 100, (0, 0, 300, 200), *AXES_100)),
    Config("perspectiveTilted", Case("perspectiveTilted", 0, -10, False, True, 5, 100, (0, 0, 300, 200),
                                     *AXES_100)),
    Config("fromBelow", Case("fromBelow", 150, 25, False, False, 5, 100, (0, 0, 300, 300),
                             (0, 80, 10), (0, 40, 10), (0, 60, 10))),
]


def main():
    lines = []
    for cfg in CONFIGS:
        c = cfg.case
        head = [cfg.name, c.alpha, c.beta, int(c.dimetric), c.zoom, *c.rect]
        for axis in c.axes:
            head.extend(axis)
        head.extend(cfg.shifts)
        head.extend("nan" if e is None else e for e in cfg.empties)
        head.extend((int(c.persp), c.fov, cfg.suffix))
        lines.append("config;" + ";".join(str(v) for v in head))
        painter = Painter(cfg)
        painter.paint()
        for call in painter.calls:
            if call[0] == "polygon":
                lines.append("polygon;" + ";".join("%d;%d" % p for p in call[1]))
            elif call[0] == "text":
                lines.append("text;%s;%d;%d" % call[1:])
            else:
                lines.append("line;%d;%d;%d;%d" % call[1:])
        for s in painter.stats:
            lines.append("stats;%d;%d;%d;%d;%d;%d" % s)
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
