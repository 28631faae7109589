#!/usr/bin/python3
"""Reference counts of the surface's patch tree.

An independent model of the recursive subdivision of a surface over the
X x Z rectangle of its axes. A patch is four corners on the surface
(left = X range start side, top = Z range start side); it is split into
four when it spans more than one X or Z grid step, or when, relative to the
Y step, its edges are not flat, opposite edges slope in opposite directions
by more than a quarter step ("bent"), or the surface at the patch centre or
the edge midpoints lies more than a step away from a neighbouring corner
("deviating"); never at or beyond the maximum depth. A patch that passes all
tests is a counted leaf.

Painting with a resolution of 1 pixel paints every patch without children.
When every projected patch is tiny (all points on one pixel, as before the
projection is fitted) and the resolution is larger, a patch of depth 5 or
more is painted whole, so the painted patches are the childless ones above
depth 5 and every patch at depth 5.

Writes tests/lib/Graph3D/data/surface_patches.csv:
  surface;x0;x1;sx;z0;z1;sz;sy;levelmax;count;leafs;displayed;displayed_collapsed
"""

import os

OUT = os.path.join(os.path.dirname(__file__), "..", "lib", "Graph3D", "data", "surface_patches.csv")

SURFACES = {
    "plane": lambda x, z: 0.25 * x + 0.5 * z,
    "paraboloid": lambda x, z: (x * x + z * z) / 4,
    "saddle": lambda x, z: x * z / 3,
}

# (x0, x1, sx, z0, z1, sz, sy)
GRIDS = [
    (-4.0, 4.0, 1.0, -4.0, 4.0, 1.0, 1.0),
    (-3.0, 5.0, 2.0, 0.0, 6.0, 1.5, 0.5),
    (4.0, -4.0, 1.0, -2.5, 2.5, 0.5, 2.0),
    (-1.0, 1.0, 0.5, -1.0, 1.0, 0.5, 0.125),
]


def sign(v):
    return (v > 0) - (v < 0)


class Model:
    def __init__(self, f, sx, sz, sy, levelmax):
        self.f = f
        self.sx, self.sz, self.sy = sx, sz, sy
        self.levelmax = levelmax
        self.count = 0
        self.leafs = 0
        self.displayed = 0
        self.collapsed = 0

    def point(self, x, z):
        return (x, self.f(x, z), z)

    # corners: dict with keys lt, lb, rt, rb of (x, y, z)
    def patch(self, level, c):
        self.count += 1
        lt, lb, rt, rb = c["lt"], c["lb"], c["rt"], c["rb"]
        cx = lt[0] + (rt[0] - lt[0]) / 2
        cz = lt[2] + (lb[2] - lt[2]) / 2
        centre = self.point(cx, cz)
        children = self.split(level, c, centre)
        if children is None:
            self.displayed += 1
            if level <= 5:
                self.collapsed += 1
        else:
            if level == 5:
                self.collapsed += 1
                # Painted whole; its subtree is still counted above.
                saved = self.collapsed
                for child in children:
                    self.patch(level + 1, child)
                self.collapsed = saved
            else:
                for child in children:
                    self.patch(level + 1, child)

    def split(self, level, c, centre):
        if level + 1 >= self.levelmax:
            return None
        lt, lb, rt, rb = c["lt"], c["lb"], c["rt"], c["rb"]
        fine = self.sx >= abs(rt[0] - lt[0]) and self.sz >= abs(lt[2] - lb[2])
        ml = self.point(lt[0], centre[2])
        mr = self.point(rt[0], centre[2])
        mt = self.point(centre[0], lt[2])
        mb = self.point(centre[0], lb[2])
        if fine:
            s = self.sy
            LT, LB, RT, RB = lt[1], lb[1], rt[1], rb[1]
            d_l, d_r, d_t, d_b = LB - LT, RB - RT, RT - LT, RB - LB
            if all(abs(d) < s for d in (d_l, d_r, d_t, d_b)):
                q = s / 4
                bent = (sign(d_t) != sign(d_b) and abs(d_t) > q and abs(d_b) > q) or (
                    sign(d_l) != sign(d_r) and abs(d_l) > q and abs(d_r) > q)
                pairs = [(LT, ml), (LB, ml), (RT, mr), (RB, mr), (LT, mt), (RT, mt), (LB, mb), (RB, mb),
                         (LT, centre), (RT, centre), (LB, centre), (RB, centre)]
                deviating = any(abs(a - m[1]) > s for a, m in pairs)
                if not bent and not deviating:
                    self.leafs += 1
                    return None
        # Children in the order of creation; painting order does not change
        # the counts.
        return [
            {"lb": ml, "lt": lt, "rb": centre, "rt": mt},
            {"lb": lb, "lt": ml, "rb": mb, "rt": centre},
            {"lb": centre, "lt": mt, "rb": mr, "rt": rt},
            {"lb": mb, "lt": centre, "rb": rb, "rt": mr},
        ]


def run(f, grid, levelmax):
    x0, x1, sx, z0, z1, sz, sy = grid
    m = Model(f, sx, sz, sy, levelmax)
    root = {"lt": m.point(x0, z0), "lb": m.point(x0, z1), "rt": m.point(x1, z0), "rb": m.point(x1, z1)}
    m.patch(0, root)
    return m


def main():
    rows = []
    for name, f in SURFACES.items():
        for grid in GRIDS:
            for levelmax in range(1, 9):
                m = run(f, grid, levelmax)
                rows.append(";".join([name] + ["%r" % v for v in grid] +
                                     [str(levelmax), str(m.count), str(m.leafs), str(m.displayed),
                                      str(m.collapsed)]))
    with open(OUT, "w") as out:
        out.write("surface;x0;x1;sx;z0;z1;sz;sy;levelmax;count;leafs;displayed;displayed_collapsed\n")
        out.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
