#!/usr/bin/python3
"""Reference conversions between sample formats, computed with numpy.

An independent model of the sample-format converters, used as an oracle on
random blocks. The rules it models:

- Integer PCM with V valid bits at the top of its container (fill bits 0),
  little-endian, full scale 2^(V-1) - 1 (symmetric; 64 bits give 2^63 as a
  double); float full scale 1.0.
- A source code c is the arithmetic right shift of the signed container by the
  fill bits. 8-bit containers are unsigned codes centred on 128 (c = u - 128,
  then shifted), in every conversion, as WAV files and drivers carry them.
- y = c / MaxS * MaxT in float64, in that order. A float source converted to
  an integer target is first clipped to [-1, 1].
- Integer targets: y below the most negative code -2^(VT-1) is clamped to it;
  r = round half to even (numpy.rint); for 64 valid bits y >= 2^63 gives
  2^63 - 1; r is shifted left by the target's fill bits.
- Unsigned 8-bit targets from float: i = trunc(y - 0.25 - MaxT), s = i + MaxT,
  code = ((s << fill bits) + 128) mod 256. From integers: r as for every
  integer target, code = ((r << fill bits) + 128) mod 256.
- Float targets: y rounded to the target float.

Generic audio libraries scale by 2^(V-1) and are no oracle for this.

Writes tests/lib/MediaServer/data/converters_oracle.txt: for every case a line
"case <source> <target> <count>", each side written as <kind>:<container
bytes>:<valid bits> (kind pcm or float), then "src <hex>" and "dst <hex>" with
the raw little-endian buffers.
"""
import os

import numpy as np

RNG = np.random.default_rng(20240521)
COUNT = 40

# (source, target): (kind, container bytes, valid bits)
CASES = [
    # integer to float (C, C8)
    (("pcm", 2, 16), ("float", 8, 64)),
    (("pcm", 3, 24), ("float", 8, 64)),
    (("pcm", 4, 32), ("float", 8, 64)),
    (("pcm", 4, 24), ("float", 8, 64)),
    (("pcm", 8, 64), ("float", 8, 64)),
    (("pcm", 8, 48), ("float", 4, 32)),
    (("pcm", 2, 12), ("float", 4, 32)),
    (("pcm", 3, 24), ("float", 4, 32)),
    (("pcm", 1, 8), ("float", 4, 32)),
    (("pcm", 1, 8), ("float", 8, 64)),
    (("pcm", 1, 6), ("float", 8, 64)),
    # float to integer (B, B8)
    (("float", 8, 64), ("pcm", 2, 16)),
    (("float", 8, 64), ("pcm", 3, 24)),
    (("float", 8, 64), ("pcm", 4, 32)),
    (("float", 8, 64), ("pcm", 8, 64)),
    (("float", 8, 64), ("pcm", 1, 8)),
    (("float", 8, 64), ("pcm", 1, 6)),
    (("float", 4, 32), ("pcm", 4, 24)),
    (("float", 4, 32), ("pcm", 2, 16)),
    (("float", 4, 32), ("pcm", 3, 20)),
    (("float", 4, 32), ("pcm", 8, 40)),
    # float to float (D)
    (("float", 8, 64), ("float", 4, 32)),
    (("float", 4, 32), ("float", 8, 64)),
    # integer to integer (A)
    (("pcm", 4, 24), ("pcm", 2, 12)),
    (("pcm", 2, 16), ("pcm", 3, 24)),
    (("pcm", 3, 24), ("pcm", 2, 16)),
    (("pcm", 1, 8), ("pcm", 2, 16)),
    (("pcm", 2, 16), ("pcm", 1, 8)),
    (("pcm", 8, 64), ("pcm", 4, 32)),
    (("pcm", 4, 32), ("pcm", 8, 64)),
    (("pcm", 2, 16), ("pcm", 2, 12)),
    (("pcm", 2, 12), ("pcm", 2, 16)),
    (("pcm", 8, 48), ("pcm", 3, 20)),
    (("pcm", 1, 8), ("pcm", 8, 64)),
    (("pcm", 3, 24), ("pcm", 4, 32)),
    (("pcm", 1, 5), ("pcm", 1, 8)),
    (("pcm", 1, 8), ("pcm", 1, 6)),
    (("pcm", 1, 8), ("pcm", 3, 24)),
    (("pcm", 4, 32), ("pcm", 1, 8)),
    (("pcm", 2, 12), ("pcm", 1, 7)),
]


def full_scale(kind, valid):
    if kind == "float":
        return 1.0
    return 2.0 * float(np.uint64(1) << np.uint64(valid - 2)) - 1.0


def unsigned8(side):
    """8-bit integer containers are unsigned codes."""
    return side[0] == "pcm" and side[1] == 1


def random_codes(valid, n):
    lo, hi = -(1 << (valid - 1)), (1 << (valid - 1)) - 1
    edges = [lo, lo + 1, -1, 0, 1, hi - 1, hi]
    rest = [int(v) for v in RNG.integers(lo, hi, size=n - len(edges), endpoint=True, dtype=np.int64)]
    codes = edges + rest
    RNG.shuffle(codes)
    return codes


def random_floats(n, target):
    values = [1.0, -1.0, 0.0, 0.5, -0.5, 1.5, -3.0]
    if target[0] == "pcm":
        # Values whose scaled value lies on a tie between two codes.
        max_t = full_scale("pcm", target[2])
        values += [(k + 0.5) / max_t for k in (0, 1, 2, -1, -2, 100)]
    else:
        values += [0.1, 1e30, -1e-30, float("inf"), float("-inf")]
    values += [float(v) for v in RNG.uniform(-1.2, 1.2, size=n - len(values))]
    RNG.shuffle(values)
    return values


def encode_pcm(codes, size, valid, as_unsigned):
    shift = 8 * size - valid
    out = bytearray()
    for c in codes:
        word = c << shift
        if as_unsigned:
            word = (word + 128) & 0xFF
        out += (word & ((1 << (8 * size)) - 1)).to_bytes(size, "little")
    return bytes(out)


def decode_pcm(data, size, valid, as_unsigned):
    shift = 8 * size - valid
    codes = []
    for i in range(0, len(data), size):
        word = int.from_bytes(data[i:i + size], "little", signed=not as_unsigned)
        if as_unsigned:
            word -= 128  # centred on 128
        codes.append(word >> shift)
    return codes


def float_dtype(size):
    return np.dtype("<f4") if size == 4 else np.dtype("<f8")


def convert(source, target, data):
    s_kind, s_size, s_valid = source
    t_kind, t_size, t_valid = target
    max_s = full_scale(s_kind, s_valid)
    max_t = full_scale(t_kind, t_valid)
    if s_kind == "pcm":
        codes = decode_pcm(data, s_size, s_valid, unsigned8(source))
        values = [np.float64(c) for c in codes]
    else:
        values = [np.float64(v) for v in np.frombuffer(data, float_dtype(s_size))]
        if t_kind == "pcm":
            values = [np.float64(min(max(v, -1.0), 1.0)) for v in values]
    ys = [v / np.float64(max_s) * np.float64(max_t) for v in values]

    out = bytearray()
    shift = 8 * t_size - t_valid
    for y in ys:
        if t_kind == "float":
            out += np.array([y], float_dtype(t_size)).tobytes()
        elif unsigned8(target) and s_kind == "float":
            i = int(np.trunc(y - np.float64(0.25) - np.float64(max_t)))
            s = i + int(max_t)
            out += bytes([((s << shift) + 128) & 0xFF])
        else:
            low = -(1 << (t_valid - 1))
            if y < low:
                y = np.float64(low)
            if t_valid == 64 and y >= 2.0 ** 63:
                r = (1 << 63) - 1
            else:
                r = int(np.rint(y))
            word = r << shift
            if unsigned8(target):
                word += 128
            word &= (1 << (8 * t_size)) - 1
            out += word.to_bytes(t_size, "little")
    return bytes(out)


def side_text(side):
    return "%s:%d:%d" % side


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "..", "lib", "MediaServer", "data", "converters_oracle.txt")
    lines = ["# made by tests/reference/make_converters.py"]
    for source, target in CASES:
        if source[0] == "pcm":
            data = encode_pcm(random_codes(source[2], COUNT), source[1], source[2],
                              unsigned8(source))
        else:
            data = np.array(random_floats(COUNT, target), float_dtype(source[1])).tobytes()
        result = convert(source, target, data)
        lines.append("case %s %s %d" % (side_text(source), side_text(target), COUNT))
        lines.append("src " + data.hex())
        lines.append("dst " + result.hex())
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
