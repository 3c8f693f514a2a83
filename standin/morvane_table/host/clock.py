"""Clocks shared by the strategy (as its `time` module) and the table.

The strategy paces itself with blocking sleeps and the table's states run on
the same clock, so with `VirtualClock` a sleep just moves simulated time on
and a whole session takes no real time at all. `RealClock` keeps real time.
"""

from __future__ import annotations

import time as _time


class VirtualClock:
    """`time()` and `sleep()` over simulated time, starting at the real now."""

    def __init__(self, start: float | None = None):
        self._now = _time.time() if start is None else float(start)

    def time(self) -> float:
        return self._now

    def sleep(self, seconds) -> None:
        if seconds < 0:
            raise ValueError("sleep length must be non-negative")
        self._now += seconds


class RealClock:
    """The wall clock and real blocking sleeps."""

    @staticmethod
    def time() -> float:
        return _time.time()

    @staticmethod
    def sleep(seconds) -> None:
        _time.sleep(seconds)
