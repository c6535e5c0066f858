#!/usr/bin/env python3
"""Which C library the reference vectors agree with.

First, the calls: every pow, exp and sin call of tests/data/reference-libm.txt
(the calls behind each record of tests/data/reference.txt) evaluated with this
machine's glibc (through ctypes) and with correctly rounded functions (pow(u,
2) is the rounded product u * u; exp and sin from mpmath at 160 bits, rounded
to nearest); it counts, per record kind, the calls whose result differs from
the reference's and the records that hold one. These are the counts the
reference tests print.

Then the tables: every `table` record recomputed with the arithmetic of
gridding/kernel_table.cpp (Python floats are IEEE doubles, each operation
rounded on its own), with either library, counting the entries that differ
from the reference. sqrt is the correctly rounded instruction everywhere.

    python3 tools/libm_table_check.py
    GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA python3 tools/libm_table_check.py

The second form makes glibc pick its pow and exp for processors without FMA.
Needs mpmath (Debian: python3-mpmath).
"""
import ctypes
import math
import os
import sys

from mpmath import mp, mpf
from mpmath.libmp import round_nearest, to_float

mp.prec = 160
libm = ctypes.CDLL("libm.so.6")
libm.pow.restype = libm.exp.restype = libm.sin.restype = ctypes.c_double
libm.pow.argtypes = [ctypes.c_double, ctypes.c_double]
libm.exp.argtypes = libm.sin.argtypes = [ctypes.c_double]

def rounded(f):
    return lambda a: to_float(f(mpf(a))._mpf_, rnd=round_nearest)


LIBRARIES = {
    "glibc": (lambda u: libm.pow(u, 2.0), libm.exp),
    "correctly rounded": (lambda u: u * u, rounded(mp.exp)),
}
CALLS = {
    "glibc": {"pow": lambda u: libm.pow(u, 2.0), "exp": libm.exp, "sin": libm.sin},
    "correctly rounded": {"pow": lambda u: u * u, "exp": rounded(mp.exp), "sin": rounded(mp.sin)},
}
SMALL = (0.0360768, 0.2659732, 1.2067492, 3.0899424, 3.5156229, 1.0)
LARGE = (-0.01647633, 0.02635537, -0.02057706, 0.00916281, -0.00157565, 0.00225319,
         0.01328592, 0.39894228)


def horner(first, rest, v):
    p = first
    for c in rest:
        p = p * v + c
    return p


def kernel_table(width, beta, square, exp, count=10000):
    step = width / float(2 * count - 2)
    table = []
    for k in range(count):
        u = ((float(k + 1) * 2.0) * step) / width
        t = 1.0 - square(u)
        if not t > 0.0:
            table.append(1.0 / width)
            continue
        x = math.sqrt(t) * beta
        a = abs(x)
        if 3.75 > a:
            y = x / 3.75
            table.append(horner(0.0045813, SMALL, y * y) / width)
        else:
            e = exp(a) / math.sqrt(a)
            table.append((e * horner(0.00392377, LARGE, 3.75 / a)) / width)
    return table


def same(a, b):
    return a == b and math.copysign(1.0, a) == math.copysign(1.0, b) or (a != a and b != b)


def check_calls(path):
    """Per library and record kind: [differing calls, calls, records with one, records]."""
    counts = {name: {} for name in CALLS}
    kind, arguments, seen = None, [], {name: False for name in CALLS}

    def close_record():
        for name in CALLS:
            if kind is not None:
                counts[name][kind][2] += seen[name]
            seen[name] = False

    for line in open(path):
        words = line.split()
        if not words or words[0] == "#":
            continue
        if words[0] == "libm":
            close_record()
            kind = words[2]
            for name in CALLS:
                counts[name].setdefault(kind, [0, 0, 0, 0])[3] += 1
            continue
        fn, side = words[0].split("_")
        values = [float.fromhex(v) for v in words[1:]]
        if side == "in":
            arguments = values
            continue
        for name, functions in CALLS.items():
            bad = sum(not same(functions[fn](a), r) for a, r in zip(arguments, values))
            counts[name][kind][0] += bad
            counts[name][kind][1] += len(values)
            seen[name] = seen[name] or bad > 0
    close_record()
    for name, kinds in counts.items():
        print("calls, %s: %s" % (name, "; ".join(
            "%s %d of %d differ, in %d of %d records" % (k, *v) for k, v in kinds.items())))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "tests", "data", "reference.txt")
    check_calls(path[:-len(".txt")] + "-libm.txt")
    lines = open(path).read().split("\n")
    totals = dict.fromkeys(LIBRARIES, 0)
    for i, line in enumerate(lines):
        if not line.startswith("table "):
            continue
        width, beta = (float.fromhex(v) for v in line.split()[1:3])
        want = [float.fromhex(v) for v in lines[i + 1].split()[1:]]
        row = []
        for name, (square, exp) in LIBRARIES.items():
            got = kernel_table(width, beta, square, exp, len(want))
            bad = [k for k, (g, w) in enumerate(zip(got, want)) if g != w]
            totals[name] += len(bad)
            row.append("%s %d differ%s" % (name, len(bad), " (k = %s)" % bad[:6] if bad else ""))
        print("W=%g beta=%g: %s" % (width, beta, "; ".join(row)))
    print("entries that differ from the reference: %s" % totals)


if __name__ == "__main__":
    main()
