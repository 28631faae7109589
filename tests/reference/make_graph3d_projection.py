#!/usr/bin/python3
"""Reference values of the 3-D graph's projection, from a numpy model.

The model builds the view as the product of two rotation matrices (a turn
about the vertical axis by alpha, then a tilt about the horizontal axis by
beta), maps the eight corners of the axis box with matrix products, and fits
the box to a rectangle the way the graph does: equal pixel length for every
grid step and the diagonal as long as the smaller side less 12 pixels, or,
dimetric, Z drawn as an oblique, shortened direction with the range starts at
the central point. The perspective divides by the depth seen from an eye at
R / sin(field of view) from the box centre. The painting order is taken from
a truth table of the view's quadrants.

Writes tests/lib/Graph3D/data/projection_reference.csv, one block per case:
  case;<name>;<alpha>;<beta>;<dimetric>;<perspective>;<fov>;<zoom %>;<L>;<T>;<R>;<B>;
       <x from>;<x to>;<x step>;<y from>;<y to>;<y step>;<z from>;<z to>;<z step>
  matrix;<m0>;...;<m8>
  central;<x>;<y>
  units;<x>;<y>;<z>
  shifts;<x>;<y>;<z>
  perspective;<distance>;<near plane>;<plane ratio>
  order;<paint order name>
  corner;<i>;<x>;<y>;<pixel x>;<pixel y>     corner i: X bound bit 0, Y bit 1, Z bit 2
and lines of the perspective alone:
  perspcase;<R>;<near plane radius>;<fov>;<distance>;<near plane>;<plane ratio>
and the painting order's truth table:
  ordercase;<alpha>;<beta>;<dimetric>;<paint order name>
Floats are written with repr (shortest round trip).
"""

import math
import os

import numpy as np

OUT = os.path.join(os.path.dirname(__file__), "..", "lib", "Graph3D", "data", "projection_reference.csv")

INT_MAX = 2147483647


# The sines and cosines come from the C library (math), which rounds them
# correctly; numpy's vectorised sine may be an ulp off, and the fitting
# floors and ceils values that in the waterfall's view land on whole pixels.
def sin(deg):
    return math.sin(math.radians(deg))


def cos(deg):
    return math.cos(math.radians(deg))


def rotation(alpha_deg, beta_deg):
    ca, sa, cb, sb = cos(alpha_deg), sin(alpha_deg), cos(beta_deg), sin(beta_deg)
    turn = np.array([[ca, 0.0, -sa],
                     [0.0, 1.0, 0.0],
                     [sa, 0.0, ca]])
    tilt = np.array([[1.0, 0.0, 0.0],
                     [0.0, cb, sb],
                     [0.0, -sb, cb]])
    return tilt @ turn


def perspective(radius, near_radius, fov_deg):
    theta = math.radians(fov_deg)
    distance = radius / math.sin(theta)
    near = distance - radius
    if near < 1:
        near += 1
        distance += 1
    return distance, near, near_radius / (near * math.tan(theta))


def in_range(v, lo, hi):
    return lo <= v <= hi


def paint_order(alpha, beta, dimetric):
    # Quadrant flags: p = the view looks from the left half, q = from the front.
    table = ["kyxpppoRLBT", "kyxpppoRLTB", "kyxpppoLRBT", "kyxpppoLRTB"]
    front = in_range(alpha, 0, 90) or in_range(alpha, 270, 360)
    if dimetric:
        p, q = in_range(alpha, 0, 90), (beta < 0 or beta > 180)
    elif 90 < beta < 270:
        p, q = not in_range(alpha, 0, 180), not front
    else:
        p, q = in_range(alpha, 0, 180), front
    return table[2 * int(p) + int(q)]


def to_pixel(v):
    # Halves to even, as the platform rounds; held to +-2147483647.
    if math.isnan(v):
        return INT_MAX
    r = round(v) if abs(v) < 1e300 else (INT_MAX if v > 0 else -INT_MAX)
    return max(-INT_MAX, min(INT_MAX, r))


class Case:
    def __init__(self, name, alpha, beta, dimetric, persp, fov, zoom, rect, ax, ay, az):
        self.name, self.alpha, self.beta, self.dimetric = name, alpha, beta, dimetric
        self.persp, self.fov, self.zoom, self.rect = persp, fov, zoom, rect
        self.axes = [ax, ay, az]


def model(c):
    m = rotation(c.alpha, c.beta)
    left, top, right, bottom = c.rect
    w, h = right - left, bottom - top
    ranges = np.array([[f, t] for f, t, _ in c.axes])
    widths = ranges[:, 1] - ranges[:, 0]
    steps = np.abs(widths / np.array([s for _, _, s in c.axes]))
    radius, near_radius = 1.0, 1.0
    if not c.dimetric:
        central = [w // 2, h // 2]
        e = steps.max()
        g = np.linalg.norm(steps / e)
        s = min((w - 12) / g, (h - 12) / g)
        lengths = s / e * steps
        units = lengths / widths
        shifts = -ranges[:, 0] - widths / 2
        radius = np.linalg.norm(lengths) / 2
        near_radius = min(w, h) / 2
    else:
        zc = abs(steps[2] * sin(c.beta))
        zx, zy = abs(zc * cos(c.alpha)), abs(zc * sin(c.alpha))
        s = min((w - 12) / (steps[0] + zx), (h - 12) / (steps[1] + zy))
        cx = math.floor(((w - 6) - steps[0] * s + (zx * s + 6)) / 2) if c.alpha < 90 else 6
        cy = math.ceil(((h - 6) - math.floor(zy * s) + (steps[1] * s + 6)) / 2) if c.beta < 0 else h - 6
        central = [cx, cy]
        units = np.array([steps[0] * s, steps[1] * s, zc * s]) / widths
        shifts = -ranges[:, 0]
    central = [central[0] + left, central[1] + top]
    enabled = c.persp and not c.dimetric
    dist, near, ratio = (0.0, 0.0, 0.0)
    if enabled:
        dist, near, ratio = perspective(radius, near_radius, c.fov)
    zoom = c.zoom / 100
    corners = []
    for i in range(8):
        p = np.array([ranges[k, (i >> k) & 1] for k in range(3)])
        q = (p + shifts) * units
        if c.dimetric:
            t = q[2] * sin(c.beta)
            u, v = q[0] + t * cos(c.alpha), q[1] + t * sin(c.alpha)
            depth = -q[2] * sin(c.beta)
        else:
            u, v, depth = m @ q
        if enabled:
            f = zoom * ratio * near / (dist - depth)
            x, y = central[0] + u * f, central[1] - v * f
        else:
            x, y = central[0] + zoom * u, central[1] - zoom * v
        corners.append((i, float(x), float(y), to_pixel(x), to_pixel(y)))
    return m, central, units, shifts, (dist, near, ratio), paint_order(c.alpha, c.beta, c.dimetric), corners


CASES = [
    Case("default", 60, -30, False, False, 5, 100, (0, 0, 800, 600), (0, 100, 1), (0, 100, 1), (0, 100, 1)),
    Case("waterfall", 45, -45, True, False, 5, 95, (0, 0, 800, 600), (0, 100, 1), (0, 100, 1), (0, 100, 1)),
    Case("alpha400", 400, -30, False, False, 5, 100, (10, 20, 410, 320),
         (20, 20000, 10), (-60, 0, 10), (0, 5, 0.5)),
    Case("alphaMinus30", -30, -30, False, False, 5, 100, (0, 0, 640, 480), (0, 10, 1), (0, 4, 1), (-5, 5, 2.5)),
    Case("perspective", 30, -20, False, True, 5, 100, (0, 0, 640, 480), (0, 100, 1), (0, 50, 5), (0, 100, 10)),
    Case("perspectiveWide", 130, -60, False, True, 60, 100, (0, 0, 20, 20), (0, 1, 0.1), (0, 1, 0.1), (0, 1, 0.1)),
    Case("dimetricBehind", 120, 30, True, False, 5, 100, (0, 0, 500, 400), (100, 0, 5), (0, 10, 1), (0, 20, 2)),
    Case("dimetricOffset", 45, -45, True, False, 5, 100, (100, 50, 900, 650), (0, 30, 1), (0, 60, 2), (0, 40, 1)),
    Case("tiltedOver", 200, 120, False, False, 5, 150, (0, 0, 300, 300), (0, 8, 1), (0, 6, 1), (0, 4, 1)),
    Case("narrow", 60, -30, False, False, 5, 100, (0, 0, 8, 100), (0, 10, 1), (0, 10, 1), (0, 10, 1)),
    Case("clamped", 60, -30, False, False, 5, 1e12, (0, 0, 800, 600), (0, 100, 1), (0, 100, 1), (0, 100, 1)),
]

PERSPECTIVE_CASES = [(1.0, 1.0, 5.0), (1.0, 1.0, 89.0), (250.0, 300.0, 20.0), (0.5, 2.0, 45.0)]

ORDER_ANGLES_ALPHA = [-30, 0, 45, 90, 135, 180, 225, 270, 315, 360, 400]
ORDER_ANGLES_BETA = [-45, 0, 45, 90, 91, 180, 181, 269, 270, 300]


def fmt(v):
    return repr(float(v))


def main():
    lines = []
    for c in CASES:
        m, central, units, shifts, persp, order, corners = model(c)
        head = [c.name, c.alpha, c.beta, int(c.dimetric), int(c.persp), c.fov, c.zoom, *c.rect]
        for axis in c.axes:
            head.extend(axis)
        lines.append("case;" + ";".join(str(v) if isinstance(v, (int, str)) else fmt(v) for v in head))
        lines.append("matrix;" + ";".join(fmt(v) for v in m.flatten()))
        lines.append("central;%d;%d" % tuple(central))
        lines.append("units;" + ";".join(fmt(v) for v in units))
        lines.append("shifts;" + ";".join(fmt(v) for v in shifts))
        lines.append("perspective;" + ";".join(fmt(v) for v in persp))
        lines.append("order;" + order)
        for i, x, y, px, py in corners:
            lines.append("corner;%d;%s;%s;%d;%d" % (i, fmt(x), fmt(y), px, py))
    for r, nr, fov in PERSPECTIVE_CASES:
        d, n, ratio = perspective(r, nr, fov)
        lines.append("perspcase;" + ";".join(fmt(v) for v in (r, nr, fov, d, n, ratio)))
    for dimetric in (False, True):
        for alpha in ORDER_ANGLES_ALPHA:
            for beta in ORDER_ANGLES_BETA:
                lines.append("ordercase;%d;%d;%d;%s" % (alpha, beta, int(dimetric), paint_order(alpha, beta, dimetric)))
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
