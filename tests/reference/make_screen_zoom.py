#!/usr/bin/python3
"""Reference zooms that suit a screen: the zoom at which a window of
242 mm x 204 mm fits the shorter side of the work area, limited to a third
of the longer side holding 120 mm, before any snapping to steps.

Writes tests/app/Sources/data/screen_zoom_reference.txt in exact rational
arithmetic (fractions), independent of the program's floating point.

Run with Debian's python3:
    /usr/bin/python3 tests/reference/make_screen_zoom.py

The toolkit's conversion at 100 %:
    pixels per mm = dpi / 25.4 rounded to four decimals (halves away from 0)
    px(mm)        = mm x pixels per mm, rounded (halves to even)
The zoom in percent:
    a    = min(width, height) / max(px(242), px(204))
    b    = max(width, height) / 3 / px(120)
    zoom = min(a, b) x 100, limited to 50 .. 300

File layout, one case a line, the zoom as Python repr of the nearest double:
    <width> <height> <dpi> <zoom>
"""
import math
import os
from fractions import Fraction

CASES = (
    # width, height, dpi
    (1920, 1040, 96),   # a binds: 1040 / 915
    (1920, 1080, 96),
    (1080, 1880, 96),   # portrait
    (1200, 1000, 96),   # b binds: a third of 1200 holds less than 120 mm
    (3440, 1400, 96),
    (1920, 1040, 120),
    (2560, 1400, 144),
    (1280, 400, 96),    # below 50: limited
    (7680, 4320, 96),   # above 300: limited
)


def pixels_per_mm(dpi):
    exact = Fraction(dpi * 100000000, 254000)
    return Fraction(math.floor(exact + Fraction(1, 2)), 10000)


def px(mm, dpi):
    return round(mm * pixels_per_mm(dpi))  # Fraction rounds halves to even


def zoom(width, height, dpi):
    a = Fraction(min(width, height), max(px(242, dpi), px(204, dpi)))
    b = Fraction(max(width, height), 3 * px(120, dpi))
    return min(max(min(a, b) * 100, Fraction(50)), Fraction(300))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "app", "Sources", "data", "screen_zoom_reference.txt")
    with open(out, "w", encoding="ascii") as f:
        for width, height, dpi in CASES:
            f.write(f"{width} {height} {dpi} {float(zoom(width, height, dpi))!r}\n")


if __name__ == "__main__":
    main()
