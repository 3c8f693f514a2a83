"""A progress indication on standard error: a bar redrawn in place on a
terminal, a line at each quarter otherwise (logs stay short)."""

from __future__ import annotations

import sys


class Progress:
    def __init__(self, total: int, label: str, stream=None):
        self.total = max(1, total)
        self.label = label
        self.stream = stream if stream is not None else sys.stderr
        self.done = 0
        self._tty = hasattr(self.stream, "isatty") and self.stream.isatty()
        self._shown = -1

    def advance(self, count: int = 1) -> None:
        self.done += count
        percent = min(100, self.done * 100 // self.total)
        step = percent if self._tty else percent // 25 * 25
        if step != self._shown:
            self._shown = step
            self._draw(step)

    def _draw(self, percent: int) -> None:
        if self._tty:
            bar = "#" * (percent // 5)
            self.stream.write(f"\r{self.label} [{bar:<20}] {percent:3d}%")
            if percent == 100:
                self.stream.write("\n")
        elif percent > 0:
            self.stream.write(f"{self.label}: {percent}%\n")
        self.stream.flush()
