#!/usr/bin/python3
"""Reference heights of the 3-D plot's top view over an uneven grid.

The plot samples pixel (j, k) of a W x H picture at x = x0 + j (x_last - x0) / W
and z = z0 + k (z_last - z0) / H and interpolates the grid linearly in X and
in Z. The model here is scipy's RegularGridInterpolator (method "linear")
over the same grid, an implementation independent of the plot's formula.

Writes tests/lib/Plots/data/plot_bilinear.csv:
  refx;<values>            the X references, ascending
  refz;<values>            the Z references, ascending
  row;<values>             one line per X reference: Y over the Z references
  size;<W>;<H>
  pixel;<j>;<k>;<y>        the expected height of every pixel
Grid values are multiples of 1/8, exact in single precision.
"""

import os

import numpy as np
from scipy.interpolate import RegularGridInterpolator

OUT = os.path.join(os.path.dirname(__file__), "..", "lib", "Plots", "data", "plot_bilinear.csv")

REF_X = [0.0, 1.0, 3.0, 6.5, 10.0]
REF_Z = [-2.0, 0.0, 0.5, 4.0]
SURFACE = np.array([
    [0.0, 1.5, -2.25, 4.0],
    [3.125, -1.0, 0.5, 2.0],
    [-4.5, 2.75, 1.0, -0.375],
    [1.0, 1.0, 3.5, -3.0],
    [2.5, -0.5, 0.0, 4.875],
])
WIDTH, HEIGHT = 37, 23


def main():
    model = RegularGridInterpolator((REF_X, REF_Z), SURFACE, method="linear")
    dx = (REF_X[-1] - REF_X[0]) / WIDTH
    dz = (REF_Z[-1] - REF_Z[0]) / HEIGHT
    lines = ["refx;" + ";".join(repr(v) for v in REF_X), "refz;" + ";".join(repr(v) for v in REF_Z)]
    lines += ["row;" + ";".join(repr(float(v)) for v in row) for row in SURFACE]
    lines.append("size;%d;%d" % (WIDTH, HEIGHT))
    for j in range(WIDTH):
        for k in range(HEIGHT):
            x = REF_X[0] + j * dx
            z = REF_Z[0] + k * dz
            y = float(model([[x, z]])[0])
            lines.append("pixel;%d;%d;%.17g" % (j, k, y))
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
