"""The exact solver's Fourier transform (through the probe module) against
the plain sum that defines it."""

import cmath
import random

import pytest

probe = pytest.importorskip("_morvane_probe", reason="built only with MORVANE_BUILD_PROBE (scripts/test)")


def dft(values, sign):
    n = len(values)
    return [sum(v * cmath.exp(sign * 2j * cmath.pi * k * t / n) for t, v in enumerate(values)) for k in range(n)]


@pytest.mark.parametrize("n", [1, 2, 4, 8, 64, 256])
def test_forward_and_inverse_are_the_plain_sums(n):
    rng = random.Random(n)
    values = [complex(rng.uniform(-1, 1), rng.uniform(-1, 1)) for _ in range(n)]
    forward = probe.fourier(values, False)
    for ours, plain in zip(forward, dft(values, -1)):
        assert abs(ours - plain) < 1e-12 * n
    back = probe.fourier(forward, True)
    for ours, original in zip(back, values):
        assert abs(ours - original) < 1e-13 * n
    for ours, plain in zip(probe.fourier(values, True), dft(values, 1)):
        assert abs(ours - plain / n) < 1e-13 * n


def test_a_shifted_impulse_is_a_pure_phase():
    # What the preconditioner relies on: a shift of the balance is a phase
    # per frequency, a cyclic one wrapping round the period.
    n = 16
    for shift in (0, 1, 5, 15):
        spectrum = probe.fourier([1.0 if t == shift else 0.0 for t in range(n)], False)
        for k, value in enumerate(spectrum):
            assert abs(value - cmath.exp(-2j * cmath.pi * k * shift / n)) < 1e-14


def test_length_must_be_a_power_of_two():
    with pytest.raises(ValueError, match="power of two"):
        probe.fourier([1, 2, 3], False)
