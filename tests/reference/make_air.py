#!/usr/bin/python3
"""Reference data of the air-condition tests (tests/lib/DSP/kyxSonyx_AmbienceTest.cpp).

Writes tests/lib/DSP/data/air_reference.txt in the counted form
"<key> <count> <values...>": the grid "t" (degrees C), "h" (relative humidity
in percent) and "p" (kPa), and for each grid point the density of moist air
"density" (kg/m^3) and the speed of sound "speed" (m/s).

Both are evaluated in 40-digit decimal arithmetic straight from the published
equations:

- density: the CIPM-81/91 equation for the density of moist air
  (R. S. Davis, Metrologia 29, 67-70, 1992): saturation vapour pressure,
  enhancement factor, mole fraction of water vapour, compressibility Z and
  rho = p Ma / (Z R T) (1 - xv (1 - Mv/Ma)), with Ma = 28.9635 g/mol,
  Mv = 18.015 g/mol, R = 8.31451 J/(mol K).
- speed: O. Cramer, J. Acoust. Soc. Am. 93 (5), 2510-2516, 1993, eq. (15)
  with its coefficients a0..a15, the water vapour mole fraction from the
  same saturation pressure and enhancement factor, and a carbon-dioxide mole
  fraction of 0.0004.
"""
import decimal
import os
from decimal import Decimal as D

decimal.getcontext().prec = 40

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib", "DSP", "data", "air_reference.txt")

TEMPERATURES = ["-10", "-0.5", "0", "15", "20", "25", "33.3", "45"]
HUMIDITIES = ["0", "37.5", "50", "100"]
PRESSURES = ["87", "95.5", "101.325", "108"]


def saturation_vapour_pressure(T):
    """Pa, T in kelvin."""
    A, B, C, Dd = D("1.2378847e-5"), D("-1.9121316e-2"), D("33.93711047"), D("-6.3431645e3")
    return (A * T * T + B * T + C + Dd / T).exp()


def enhancement(p, t):
    return D("1.00062") + D("3.14e-8") * p + D("5.6e-7") * t * t


def water_mole_fraction(t, h_percent, p):
    T = t + D("273.15")
    return (h_percent / 100) * enhancement(p, t) * saturation_vapour_pressure(T) / p


def density(t, h_percent, p_kpa):
    p = p_kpa * 1000
    T = t + D("273.15")
    xv = water_mole_fraction(t, h_percent, p)
    a0, a1, a2 = D("1.58123e-6"), D("-2.9331e-8"), D("1.1043e-10")
    b0, b1 = D("5.707e-6"), D("-2.051e-8")
    c0, c1 = D("1.9898e-4"), D("-2.376e-6")
    d, e = D("1.83e-11"), D("-0.765e-8")
    Z = (1 - (p / T) * (a0 + a1 * t + a2 * t * t + (b0 + b1 * t) * xv + (c0 + c1 * t) * xv * xv)
         + (p * p) / (T * T) * (d + e * xv * xv))
    Ma, Mv, R = D("28.9635e-3"), D("18.015e-3"), D("8.31451")
    return p * Ma / (Z * R * T) * (1 - xv * (1 - Mv / Ma))


CRAMER = [D(x) for x in ("331.5024", "0.603055", "-0.000528", "51.471935", "0.1495874", "-0.000782",
                         "-1.82e-7", "3.73e-8", "-2.93e-10", "-85.20931", "-0.228525", "5.91e-5",
                         "-2.835149", "-2.15e-13", "29.179762", "0.000486")]


def speed(t, h_percent, p_kpa, xc=D("0.0004")):
    a = CRAMER
    p = p_kpa * 1000
    xw = water_mole_fraction(t, h_percent, p)
    return (a[0] + a[1] * t + a[2] * t * t
            + (a[3] + a[4] * t + a[5] * t * t) * xw
            + (a[6] + a[7] * t + a[8] * t * t) * p
            + (a[9] + a[10] * t + a[11] * t * t) * xc
            + a[12] * xw * xw + a[13] * p * p + a[14] * xc * xc + a[15] * xw * p * xc)


def main():
    rows = [(D(t), D(h), D(p)) for t in TEMPERATURES for h in HUMIDITIES for p in PRESSURES]
    columns = {
        "t": [r[0] for r in rows],
        "h": [r[1] for r in rows],
        "p": [r[2] for r in rows],
        "density": [density(*r) for r in rows],
        "speed": [speed(*r) for r in rows],
    }
    with open(OUT, "w") as f:
        for key in ("t", "h", "p", "density", "speed"):
            values = columns[key]
            f.write("%s %d %s\n" % (key, len(values), " ".join(repr(float(v)) for v in values)))
    # The figures the tests quote, for a look by eye.
    for t, h, p in (("20", "0", "101.325"), ("20", "50", "101.325"), ("25", "100", "101.325")):
        print("density %s C %s %% %s kPa: %.5f" % (t, h, p, float(density(D(t), D(h), D(p)))))
    print("speed 0 C 0 %% 101.325 kPa: %.5f" % float(speed(D(0), D(0), D("101.325"))))


if __name__ == "__main__":
    main()
