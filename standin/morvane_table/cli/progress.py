"""A progress indication on standard error: a bar redrawn in place on a
terminal, a line at each quarter otherwise (logs stay short)."""

from __future__ import annotations

import sys


def duration_text(seconds: float) -> str:
    """A duration as a player reads it: "about 40 s", "about 15 minutes",
    "about 3 hours", "about 2 days", "about 40 years"."""
    for unit, size, limit in (("s", 1, 90), ("minutes", 60, 90 * 60), ("hours", 3600, 48 * 3600),
                              ("days", 86400, 730 * 86400)):
        if seconds < limit:
            return f"about {max(1, round(seconds / size))} {unit}"
    years = seconds / (365.25 * 86400)
    return f"about {years:.0f} years" if years < 1e6 else f"about {years:.0e} years"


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


class Stage:
    """Progress of one piece of work that can say what share of it is done
    (0 to 1), such as an exact solve: a line with its label when it starts,
    then, once a share between the two ends is reported, the share as
    `Progress` draws it. Pass it where a `progress=` callback is taken; work
    that reports only its start and end shows just the first line."""

    def __init__(self, label: str, stream=None):
        self._progress = Progress(100, label, stream)
        self._started = False

    def __call__(self, share: float) -> None:
        if not self._started:
            self._started = True
            self._progress.stream.write(f"{self._progress.label} ...\n")
            self._progress.stream.flush()
        percent = min(100, int(share * 100))
        if (0 < percent < 100 or self._progress.done) and percent > self._progress.done:
            self._progress.advance(percent - self._progress.done)
