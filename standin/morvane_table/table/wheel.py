"""The wheel: a fair single-zero wheel, each spin uniform over the 37
pockets (0 to 36) and the sequence fixed by the seed; and the betting areas
the strategy uses, the dozens and the columns (0 is in none of them)."""

from __future__ import annotations

import random


class Wheel:
    def __init__(self, seed=None):
        self._rng = random.Random(seed)

    def spin(self) -> int:
        return self._rng.randint(0, 36)

    def board(self, count: int) -> list[int]:
        """The results on the board when a table opens, oldest first."""
        return [self.spin() for _ in range(count)]


def _area_number(k, what: str) -> int:
    if isinstance(k, bool) or k not in (1, 2, 3):
        raise ValueError(f"a {what} is 1, 2 or 3, not {k!r}")
    return k


def get_dozen(k) -> list[int]:
    """The 12 pockets of dozen `k`, ascending: 12k-11 to 12k."""
    k = _area_number(k, "dozen")
    return list(range(12 * k - 11, 12 * k + 1))


def get_column(k) -> list[int]:
    """The 12 pockets of column `k`, ascending: k, k+3, ..., k+33."""
    k = _area_number(k, "column")
    return list(range(k, 37, 3))
