"""A progress indication on standard error: a bar redrawn in place on a
terminal, a line at each quarter otherwise (logs stay short). Work that has
lasted a few seconds also shows the time left: from a forecast when the
work has one (the estimate's, after its first second), else from the share
done so far."""

from __future__ import annotations

import sys
import time

from ..planning.estimate import duration_text

SHOW_TIME_LEFT_AFTER = 2.0  # seconds of work before the time left is shown (short work stays as it was)
SAY_FORECAST_FROM = 10.0  # a forecast at least this long is said when it is made


class Progress:
    def __init__(self, total: int, label: str, stream=None):
        self.total = max(1, total)
        self.label = label
        self.stream = stream if stream is not None else sys.stderr
        self.done = 0
        self._tty = hasattr(self.stream, "isatty") and self.stream.isatty()
        self._shown = -1
        self._started = time.perf_counter()
        self._forecast: float | None = None  # seconds the whole work takes, when known

    def forecast(self, seconds: float) -> None:
        """The whole work is expected to take `seconds` (said when it is long)."""
        self._forecast = seconds
        if seconds >= SAY_FORECAST_FROM:
            if self._tty and self._shown >= 0:
                self.stream.write("\n")
            self.stream.write(f"{self.label}: {duration_text(seconds)} in all here\n")
            self.stream.flush()
            if self._tty and self._shown >= 0:
                self._draw(self._shown)

    def time_left(self) -> str:
        """ "about 2 minutes left" once the work has lasted a while, else ""."""
        elapsed = time.perf_counter() - self._started
        if elapsed < SHOW_TIME_LEFT_AFTER or self.done >= self.total:
            return ""
        if self._forecast is not None:
            left = max(0.0, self._forecast - elapsed)
        elif self.done > 0:
            left = elapsed * (self.total - self.done) / self.done
        else:
            return ""
        return f"{duration_text(left)} left"

    def advance(self, count: int = 1) -> None:
        self.done += count
        percent = min(100, self.done * 100 // self.total)
        step = percent if self._tty else percent // 25 * 25
        if step != self._shown:
            self._shown = step
            self._draw(step)

    def _draw(self, percent: int) -> None:
        left = self.time_left()
        if self._tty:
            bar = "#" * (percent // 5)
            self.stream.write(f"\r{self.label} [{bar:<20}] {percent:3d}%" + (f"  {left}" if left else "") + "\033[K")
            if percent == 100:
                self.stream.write("\n")
        elif percent > 0:
            self.stream.write(f"{self.label}: {percent}%" + (f" ({left})" if left else "") + "\n")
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
