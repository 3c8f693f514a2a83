"""A wheel that replays a recorded history of winning numbers instead of
drawing them: the tables of a backtest share one, so that each spin of the
history comes up once, in order, whichever table spins it."""

from __future__ import annotations

from collections.abc import Sequence

from ..errors import HistoryEnds


class ReplayWheel:
    def __init__(self, numbers: Sequence[int], start: int = 0):
        self._numbers = numbers
        self.position = start  # index of the next spin of the history

    @property
    def left(self) -> int:
        return len(self._numbers) - self.position

    def spin(self) -> int:
        if self.position >= len(self._numbers):
            raise HistoryEnds(f"the history ends after its {len(self._numbers)} spins")
        number = self._numbers[self.position]
        self.position += 1
        return number

    def board(self, count: int) -> list[int]:
        """The last `count` numbers already spun (fewer at the start), oldest first."""
        return list(self._numbers[max(0, self.position - count):self.position])
