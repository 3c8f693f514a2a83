"""Chip denominations of a table and exact chip breakdowns.

A breakdown uses as few chips as possible and always adds up exactly to the
amount; an amount that no set of chips makes up is refused with an error
naming it. The search is a dynamic programme over multiples of the greatest
common divisor of the chips, grown on demand and kept per chip set.
"""

from __future__ import annotations

from math import gcd

from ..errors import ChipError
from .money import from_cents, show


class ChipSet:
    def __init__(self, values_cents):
        values = sorted(set(values_cents))
        if not values or values[0] <= 0:
            raise ValueError("a chip set needs positive chip values")
        self.values = tuple(values)  # ascending, in cents
        self._unit = 0
        for value in values:
            self._unit = gcd(self._unit, value)
        self._steps = tuple(v // self._unit for v in values)
        # fewest[i]: fewest chips making i units (None: impossible); last[i]: a chip of one such breakdown
        self._fewest: list[int | None] = [0]
        self._last: list[int] = [0]

    def __contains__(self, cents: int) -> bool:
        return cents in self.values

    def _grow(self, units: int) -> None:
        fewest, last = self._fewest, self._last
        for i in range(len(fewest), units + 1):
            best, best_chip = None, 0
            for step in self._steps:
                if step > i:
                    break
                prior = fewest[i - step]
                if prior is not None and (best is None or prior + 1 < best):
                    best, best_chip = prior + 1, step
            fewest.append(best)
            last.append(best_chip)

    def breakdown(self, cents: int) -> dict[int, int]:
        """{chip in cents: count}, largest chip first, adding up to `cents`."""
        if cents < 0 or cents % self._unit:
            raise ChipError(self._refusal(cents))
        units = cents // self._unit
        self._grow(units)
        if self._fewest[units] is None:
            raise ChipError(self._refusal(cents))
        counts: dict[int, int] = {}
        while units:
            step = self._last[units]
            counts[step * self._unit] = counts.get(step * self._unit, 0) + 1
            units -= step
        return {value: counts[value] for value in sorted(counts, reverse=True)}

    def _refusal(self, cents: int) -> str:
        chips = ", ".join(show(v) for v in self.values)
        return f"no combination of the chips {chips} makes up the amount {show(cents)}"

    def chip_values(self) -> list:
        """The chips as the interpreter's numbers (1 and 0.5, not cents)."""
        return [from_cents(v) for v in self.values]
