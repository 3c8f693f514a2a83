"""What every fuzz target shares: turning the fuzzer's bytes into amounts,
hostile values, progressions and hosts, and the harness that runs one
input, checks for leaked references every so many inputs, and hands the
target to atheris.

A target module defines `one_input(reader)`, which returns a `Case` (or
None to skip the input) whose `run()` may be called again and again on the
same values: the harness runs it once per input and, every LEAK_EVERY
inputs, twice more, checking that the reference counts of `watched` (the
values the fuzzer made and handed to the code under test) did not move.
A failed check raises AssertionError, which atheris reports as a finding
and saves the input of.
"""

from __future__ import annotations

import contextlib
import gc
import io
import math
import os
import sys

import atheris

from tests.support.fakehost import FakeHost

# Morvane binds the host modules when it is loaded: placeholders, as in the
# suite; each case binds a fresh host of its own.
_placeholder = FakeHost(record=False)
sys.modules.setdefault("Spinwright", _placeholder.spinwright)
sys.modules.setdefault("Trendwick", _placeholder.trendwick)

LEAK_EVERY = int(os.environ.get("MORVANE_FUZZ_LEAK_EVERY", "100"))


class Case:
    def __init__(self, run, watched=()):
        self.run = run
        self.watched = tuple(watched)


class Reader:
    """The fuzzer's bytes read as choices; past the end every read gives
    its smallest value, so that every input decodes to a case."""

    def __init__(self, data: bytes):
        self.fdp = atheris.FuzzedDataProvider(data)

    def below(self, n: int) -> int:
        return self.fdp.ConsumeIntInRange(0, n - 1) if n > 1 else 0

    def between(self, low: int, high: int) -> int:
        return self.fdp.ConsumeIntInRange(low, high)

    def pick(self, options):
        return options[self.below(len(options))]

    def flag(self) -> bool:
        return self.fdp.ConsumeBool()

    def many(self, make, low: int, high: int):
        return [make() for _ in range(self.between(low, high))]

    def bytes(self, most: int) -> bytes:
        return self.fdp.ConsumeBytes(self.between(0, most))

    def text(self, most: int) -> str:
        return self.fdp.ConsumeUnicodeNoSurrogates(self.between(0, most))

    def rest(self) -> bytes:
        return self.fdp.ConsumeBytes(self.fdp.remaining_bytes())

    # -- amounts -------------------------------------------------------------

    def number(self):
        """An amount as a host may hand one over: small and huge ints, floats
        of any kind (NaN and the infinities among them), cents, bools and
        the host's own int and float types."""
        from tests.support.hostile import Units

        kind = self.below(10)
        if kind == 0:
            return self.between(-1000, 1000)
        if kind == 1:
            return self.pick(SPECIAL_INTS)
        if kind == 2:
            sign = -1 if self.flag() else 1
            return sign * self.fdp.ConsumeIntInRange(2**64, 10**30)
        if kind == 3:
            return self.fdp.ConsumeRegularFloat()
        if kind == 4:
            return self.fdp.ConsumeFloat()  # NaN, the infinities, subnormals among them
        if kind == 5:
            return self.pick(SPECIAL_FLOATS)
        if kind == 6:
            return self.between(-100000, 100000) / 1000
        if kind == 7:
            return Units(self.between(-1000, 1000))
        if kind == 8:
            return Amount(self.between(-100000, 100000) / 1000)
        return self.flag()

    def value(self):
        """Mostly an amount, now and then something no amount is."""
        from tests.support.hostile import BOOM, Sticky, Unequal

        kind = self.below(12)
        if kind < 9:
            return fresh(self.number())
        return self.pick([
            lambda: None, lambda: self.text(3), lambda: Sticky(self.pick(["raise", "bool"])),
            lambda: object(), lambda: Unequal(BOOM), lambda: b"1", lambda: [1], lambda: 1j,
        ])()

    def pocket(self):
        """A winning number: mostly a plain pocket, now and then one of
        another type or out of range."""
        from tests.support.hostile import Units

        kind = self.below(16)
        if kind < 12:
            return self.between(0, 36)
        return self.pick([lambda: float(self.between(0, 36)), lambda: Units(self.between(0, 36)),
                          lambda: self.between(-3, 40), lambda: True])()


# Ints at the edges of the 64-bit and 53-bit ranges the native code holds
# amounts in, and floats at the edges of rounding to cents.
SPECIAL_INTS = (0, 1, -1, 2**53, 2**53 + 1, 2**62, 2**63 - 1, 2**63, -(2**63), -(2**63) - 1, 2**64, 10**20)
SPECIAL_FLOATS = (math.nan, math.inf, -math.inf, 0.0, -0.0, 0.005, 0.015, 2.675, 1e300, -1e300, 5e-324,
                  2.0**53, 9.2e18, 1e16 + 0.5, 0.125)


class Amount(float):
    """The host's own float type."""


def fresh(value):
    """A new object equal to `value` (immortal ones stay themselves), so that
    its reference count belongs to this input alone."""
    if type(value) is float:
        return float(repr(value))
    if type(value) is int:
        return int(str(value))
    return value


def refcounts(objects):
    return [sys.getrefcount(o) for o in objects]


def quiet():
    """Redirects what the code under test prints."""
    stack = contextlib.ExitStack()
    stack.enter_context(contextlib.redirect_stdout(io.StringIO()))
    stack.enter_context(contextlib.redirect_stderr(io.StringIO()))
    return stack


class Harness:
    def __init__(self, one_input, leak_every=LEAK_EVERY):
        self.one_input = one_input
        self.leak_every = leak_every
        self.inputs = 0

    def __call__(self, data: bytes):
        case = self.one_input(Reader(data))
        if case is None:
            return
        case.run()
        self.inputs += 1
        if self.leak_every and self.inputs % self.leak_every == 0:
            self.check_references(case)

    @staticmethod
    def check_references(case):
        """Runs the case twice more: the second run must leave every watched
        object's reference count as the first left it (the first fills any
        cache the code keeps)."""
        case.run()
        gc.collect()
        before = refcounts(case.watched)
        case.run()
        gc.collect()
        after = refcounts(case.watched)
        moved = [(repr(o)[:60], b, a) for o, b, a in zip(case.watched, before, after) if a != b]
        if moved:
            raise AssertionError(f"reference counts moved over a run (object, before, after): {moved}")


def main(one_input, *, instrument=()):
    """Fuzzes `one_input` with the command line's libFuzzer flags."""
    argv = list(sys.argv)
    if any(a.startswith("-merge=") for a in argv[1:]):
        # libFuzzer's merge runs argv[0] in child processes: a script that
        # starts this very interpreter on this target.
        import stat
        import tempfile

        script = os.path.abspath(argv[0])
        wrapper = os.path.join(tempfile.mkdtemp(prefix="morvane-fuzz-"), os.path.basename(script) + ".sh")
        with open(wrapper, "w") as file:
            file.write(f'#!/bin/sh\nexec "{sys.executable}" "{script}" "$@"\n')
        os.chmod(wrapper, stat.S_IRWXU)
        argv[0] = wrapper
    atheris.Setup(argv, Harness(one_input))
    atheris.Fuzz()
