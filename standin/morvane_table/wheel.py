"""A fair single-zero wheel: each spin is uniform over the 37 pockets and
the sequence is fixed by the seed."""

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
