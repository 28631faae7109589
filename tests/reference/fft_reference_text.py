"""What the spectrum reference scripts share: numbers written as Python repr
(round-trip exact), the FFT size they zero-pad to, and the writing of their
file under tests/app/Sources/data."""
import os


def fmt(values):
    return " ".join(repr(float(v)) for v in values)


def pow2_at_least(length):
    """The smallest power of two (at least 2) not below length."""
    n = 2
    while n < length:
        n *= 2
    return n


def data_write(name, lines):
    """Writes lines, each ended by a newline, to tests/app/Sources/data/name."""
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "app", "Sources", "data", name)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
