"""The native cents rounding is bit for bit the interpreter's round(x, 2).

The probe module runs the fast rounding and the builtin round over whole
buffers of doubles; every kind of tie is covered: exact binary halves of a
cent (k/8 and their large-magnitude cousins), the doubles nearest to decimal
half-cents and their neighbours on both sides, the edge of the fast range,
tiny and subnormal values, both zeros, infinities and nan, and random bit
patterns over the whole double range."""

from __future__ import annotations

import math
import random
import struct
from array import array

import pytest

probe = pytest.importorskip("_morvane_probe", reason="built only with MORVANE_BUILD_PROBE (scripts/test)")

FAST_LIMIT = 1e13  # beyond it (and for inf/nan) the module asks the interpreter's round


def neighbours(values):
    out = array("d")
    for x in values:
        out.extend((math.nextafter(x, -math.inf), x, math.nextafter(x, math.inf)))
    return out


def with_negatives(values):
    out = array("d", values)
    out.extend(-x for x in values)
    return out


def eighths():
    # Every k/8 in [-50000, 50000]: exact halves of a cent at .125, .375, ...
    return array("d", (k / 8 for k in range(-400_000, 400_001)))


def large_eighths():
    base = [2.0**e for e in range(20, 44)] + [1e12, 9.99e12, FAST_LIMIT - 1024]
    return with_negatives([b + k / 8 for b in base for k in range(-40, 41)])


def decimal_half_cents():
    # The double nearest to each (m + 1/2) / 100, and its two neighbours.
    rng = random.Random(2)
    ms = list(range(-200_000, 200_000)) + [rng.randrange(-(10**15), 10**15) for _ in range(100_000)]
    return neighbours([(m + 0.5) / 100 for m in ms])


def cents_grid():
    # Values already on the grid, and their neighbours: must come back unchanged.
    rng = random.Random(3)
    return neighbours([rng.randrange(-(10**14), 10**14) / 100 for _ in range(150_000)])


def edge_of_fast_range():
    edge = [FAST_LIMIT, 2.0**43, 2.0**52, 2.0**53, 1e15, 1e16, 1.7976931348623157e308]
    return with_negatives(neighbours(edge))


def tiny_and_special():
    tiny = [0.0, 5e-324, 2.2250738585072014e-308, 1e-300, 1e-10, 0.001, 0.004999999999999999, 0.005, 0.015, 0.025]
    values = with_negatives(neighbours(tiny))
    values.extend([math.inf, -math.inf, math.nan, -math.nan])
    return values


def random_bits(count=1_000_000):
    return array("d", random.Random(4).randbytes(8 * count))


def random_magnitudes(count=400_000):
    # Random mantissas at every exponent where cents matter: 2^-12 .. 2^44.
    rng = random.Random(5)
    return array("d", (rng.uniform(1.0, 2.0) * 2.0 ** rng.randrange(-12, 45) * rng.choice((-1, 1)) for _ in range(count)))


SETS = [eighths, large_eighths, decimal_half_cents, cents_grid, edge_of_fast_range, tiny_and_special, random_bits,
        random_magnitudes]


@pytest.mark.parametrize("make", SETS, ids=lambda f: f.__name__)
def test_fast_rounding_is_round_2(make):
    values = make()
    mismatches, fallbacks = probe.compare_round_cents(values)
    assert mismatches == []
    assert fallbacks == sum(1 for x in values if not abs(x) < FAST_LIMIT)


@pytest.mark.parametrize(
    "x, expected",
    [
        (2.125, 2.12),  # exact half: to even
        (2.375, 2.38),
        (2.675, 2.67),  # the double lies below 2.675
        (1.005, 1.0),
        (0.005, 0.01),  # the double lies above 0.005
        (-2.125, -2.12),
        (-0.001, -0.0),
        (0.0, 0.0),
        (-0.0, -0.0),
        (123456789.125, 123456789.12),
        (9999999999999.99, 9999999999999.99),  # at the edge of the fast range
    ],
)
def test_known_values(x, expected):
    ours = probe.round_cents(x)
    assert struct.pack("<d", ours) == struct.pack("<d", expected) == struct.pack("<d", round(x, 2))


@pytest.mark.parametrize("x", [math.inf, -math.inf, math.nan, FAST_LIMIT, -1e300])
def test_left_to_the_interpreter(x):
    assert probe.round_cents(x) is None


def test_probe_counts_what_it_leaves_to_round():
    with pytest.raises(TypeError):
        probe.compare_round_cents(array("f", [1.0]))
    assert probe.compare_round_cents(array("d", [0.125, math.nan, math.inf, 2e13])) == ([], 3)
