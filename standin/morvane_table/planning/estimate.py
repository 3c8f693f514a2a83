"""Offline evaluation through the strategy module, with a count of the
simulated sessions as they run.

The strategy's estimate and base-unit search run their sessions through
whatever the module's global `Morvane_Simulator` is bound to; the
evaluation rebinds it to a wrapper that counts sessions and wins per base
unit (for the progress indication and the confidence intervals) and then
calls the strategy's own simulator. The spins come from the standard
`random` module's generator, seeded with the run's seed and put back
afterwards, which the strategy steps itself: see docs/host-modules.md,
'Offline evaluation'.

An estimate's share of successes comes with its Wilson score interval.

An estimate whose sessions would take too long is refused after its first
second (EstimateTooLong): the rounds it has played by then give this
machine's pace, and the rounds a session lasts on average come from the
exact solver when it takes the plan, else from the sessions played so far.
"""

from __future__ import annotations

import random
import time
from collections import Counter
from contextlib import contextmanager
from dataclasses import dataclass, field
from math import sqrt

from ..errors import EstimateTooLong
from ..host import launcher, trendwick
from ..host.clock import VirtualClock
from ..host.spinwright import Host
from ..table import progression
from ..table.progression import plan_progressions

SESSIONS_PER_ESTIMATE = 10000  # the strategy's fixed number of simulated sessions
Z_95 = 1.959963984540054  # two-sided 95% quantile of the normal distribution


@dataclass
class Tally:
    sessions: Counter = field(default_factory=Counter)  # base unit -> sessions run
    wins: Counter = field(default_factory=Counter)  # base unit -> sessions that reached the goal


@contextmanager
def seeded_stock_generator(seed):
    """The standard generator seeded for a `with` block, then put back as it was."""
    saved = random.getstate()
    random.seed(seed)
    try:
        yield
    finally:
        random.setstate(saved)


def duration_text(seconds: float) -> str:
    """A duration as a player reads it: "about 40 s", "about 15 minutes",
    "about 3 hours", "about 2 days", "about 40 years"."""
    for unit, size, limit in (("s", 1, 90), ("minutes", 60, 90 * 60), ("hours", 3600, 48 * 3600),
                              ("days", 86400, 730 * 86400)):
        if seconds < limit:
            return f"about {max(1, round(seconds / size))} {unit}"
    years = seconds / (365.25 * 86400)
    return f"about {years:.0f} years" if years < 1e6 else f"about {years:.0e} years"


class Pace:
    """The rounds played, counted as the simulator asks the dozen's
    multiplier (once a round), and, once MEASURING seconds have passed, the
    time the whole estimate will take: refused then (EstimateTooLong) when
    it is more than `limit` seconds, else told to `on_forecast(seconds)`."""

    MEASURING = 1.0
    CHECK_EVERY = 1024  # rounds between two readings of the clock

    def __init__(self, sessions: int, expected_rounds: float | None = None, limit: float | None = None,
                 on_forecast=None):
        self.sessions = sessions
        self.expected_rounds = expected_rounds  # exact, when the solver took the plan
        self.limit = limit
        self.on_forecast = on_forecast
        self.rounds = 0
        self.rounds_finished = 0  # in the sessions finished
        self.finished = 0
        self.started = time.perf_counter()
        self.forecast: float | None = None

    def counted(self, multiplier):
        """`multiplier` (the dozen's), counting a round on the way."""

        def counting(step):
            self.rounds += 1
            if self.forecast is None and self.rounds % self.CHECK_EVERY == 0:
                self._look()
            return multiplier(step)

        return counting

    def session_ended(self) -> None:
        self.finished += 1
        self.rounds_finished = self.rounds

    def _look(self) -> None:
        elapsed = time.perf_counter() - self.started
        if elapsed < self.MEASURING:
            return
        per_round = elapsed / self.rounds
        if self.expected_rounds is not None:
            mean, how = self.expected_rounds, "exactly"
        elif self.finished:
            mean, how = self.rounds_finished / self.finished, f"from the first {self.finished} sessions"
        else:  # not one session over yet: it has lasted this long already
            mean, how = float(self.rounds), "at least: the first session is not over yet"
        self.forecast = per_round * mean * self.sessions
        if self.limit is not None and self.forecast > self.limit:
            how_long = duration_text(self.forecast)
            if self.expected_rounds is None and not self.finished:
                how_long = how_long.replace("about", "more than", 1)
            raise EstimateTooLong(
                f"{self.sessions} simulated sessions of this plan would take {how_long}"
                f" here: a session lasts {mean:,.0f} rounds on average ({how}) and this machine plays"
                f" {1 / per_round:,.0f} rounds a second; pass --no-limit to wait for them", self.forecast)
        if self.on_forecast is not None:
            self.on_forecast(self.forecast)


@contextmanager
def evaluating(seed=None, progress=None, progressions=None, pace: Pace | None = None):
    """Yields (the bound `Morvane` module, the tally of its sessions), the
    host offering `progressions` (dozen, column) if given, else the table's;
    `pace`, if given, counts the rounds and may refuse the estimate."""
    dozen, column = progressions or (progression.modified_fibonacci_1, progression.modified_fibonacci_2)
    if pace is not None:
        dozen = pace.counted(dozen)
    spinwright = Host(VirtualClock(), progressions=(dozen, column)).module()
    # The progressions as they are: the host's own methods also note the
    # last step, which only a session at the table needs.
    spinwright.modified_fibonacci_1 = dozen
    tally = Tally()
    with seeded_stock_generator(seed), \
            launcher.strategy(spinwright, trendwick.make_module(), random=random) as morvane:
        simulate = morvane.Morvane_Simulator

        def Morvane_Simulator(base_unit, initial_balance, goal, max_loss):
            answer = simulate(base_unit, initial_balance, goal, max_loss)
            tally.sessions[base_unit] += 1
            if answer == "yes":
                tally.wins[base_unit] += 1
            if pace is not None:
                pace.session_ended()
            if progress is not None:
                progress.advance()
            return answer

        with launcher.rebound(morvane, Morvane_Simulator=Morvane_Simulator):
            yield morvane, tally


def wilson_interval(successes: int, trials: int, z: float = Z_95) -> tuple[float, float]:
    """Wilson score interval for successes/trials, as shares from 0 to 1
    (sound also at 0 and at all successes, unlike the normal approximation)."""
    if trials <= 0 or not 0 <= successes <= trials:
        raise ValueError(f"need 0 <= successes <= trials and trials > 0, got {successes} of {trials}")
    p = successes / trials
    z2 = z * z
    centre = (p + z2 / (2 * trials)) / (1 + z2 / trials)
    half = z * sqrt(p * (1 - p) / trials + z2 / (4 * trials * trials)) / (1 + z2 / trials)
    return max(0.0, centre - half), min(1.0, centre + half)


def estimate(percentage, wins: int, sessions: int) -> dict:
    """An estimate in percent, with its 95% confidence interval (Wilson score)."""
    low, high = wilson_interval(wins, sessions)
    return {"probability": percentage, "interval_95": [100 * low, 100 * high], "sessions": sessions, "wins": wins}


def estimated(args, seed: int, progression: dict, progress=None, *, expected_rounds: float | None = None,
              limit: float | None = None) -> dict:
    """The strategy's own estimate (10000 simulated sessions) of the plan
    `args` on `seed`, with the progressions `progression` names; refused
    (EstimateTooLong) after its first second when it would take more than
    `limit` seconds, the sessions lasting `expected_rounds` rounds on
    average (the exact figure) or as long as the first ones. `progress`,
    if it takes them, is told the forecast (`forecast(seconds)`)."""
    pace = Pace(SESSIONS_PER_ESTIMATE, expected_rounds, limit, getattr(progress, "forecast", None))
    with evaluating(seed, progress, plan_progressions(**progression), pace) as (morvane, tally):
        percentage = morvane.Morvane_Percentage(args.base_unit, args.balance, args.goal, args.max_loss)
    return estimate(percentage, tally.wins[args.base_unit], tally.sessions[args.base_unit])


def agreement_of(exact: dict, estimated_figures: dict) -> dict:
    """How the estimate and the exact figure of the same plan compare."""
    low, high = estimated_figures["interval_95"]
    return {"estimate_minus_exact": estimated_figures["probability"] - exact["probability"],
            "exact_inside_interval": low <= exact["probability"] <= high}
