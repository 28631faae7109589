#!/usr/bin/python3
"""Times scipy.signal.resample_poly on the signal of bench/kyxMathUtils_ResampleBench.cpp:
10 s of two tones from 44.1 kHz to 48 kHz (up 160, down 147), with scipy's own
default filter and with the program's filter (firwin, Kaiser beta = pi * 2.5007...,
128 * 160 + 1 taps). Prints the median of several runs in milliseconds."""
import math
import timeit

import numpy as np
import scipy
import scipy.signal as ss

fs = 44100
t = np.arange(10 * fs) / fs
x = np.sin(2 * np.pi * 1000 * t) + 0.5 * np.cos(2 * np.pi * 5000 * t + 0.3)
h = ss.firwin(128 * 160 + 1, 0.5 / 160, window=("kaiser", math.pi * 2.5007061278370966), fs=1.0)


def median_ms(fn, runs=15):
    times = timeit.repeat(fn, number=1, repeat=runs)
    return 1000 * sorted(times)[len(times) // 2]


print("scipy %s, numpy %s" % (scipy.__version__, np.__version__))
print("resample_poly default filter:   %.1f ms" % median_ms(lambda: ss.resample_poly(x, 160, 147)))
print("resample_poly program's filter: %.1f ms" % median_ms(lambda: ss.resample_poly(x, 160, 147, window=h)))
print("upfirdn program's filter:       %.1f ms" % median_ms(lambda: ss.upfirdn(h, x, 160, 147)))
