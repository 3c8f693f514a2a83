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
"""

from __future__ import annotations

import random
from collections import Counter
from contextlib import contextmanager
from dataclasses import dataclass, field
from math import sqrt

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


@contextmanager
def evaluating(seed=None, progress=None, progressions=None):
    """Yields (the bound `Morvane` module, the tally of its sessions), the
    host offering `progressions` (dozen, column) if given, else the table's."""
    dozen, column = progressions or (progression.modified_fibonacci_1, progression.modified_fibonacci_2)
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


def estimated(args, seed: int, progression: dict, progress=None) -> dict:
    """The strategy's own estimate (10000 simulated sessions) of the plan
    `args` on `seed`, with the progressions `progression` names."""
    with evaluating(seed, progress, plan_progressions(**progression)) as (morvane, tally):
        percentage = morvane.Morvane_Percentage(args.base_unit, args.balance, args.goal, args.max_loss)
    return estimate(percentage, tally.wins[args.base_unit], tally.sessions[args.base_unit])


def agreement_of(exact: dict, estimated_figures: dict) -> dict:
    """How the estimate and the exact figure of the same plan compare."""
    low, high = estimated_figures["interval_95"]
    return {"estimate_minus_exact": estimated_figures["probability"] - exact["probability"],
            "exact_inside_interval": low <= exact["probability"] <= high}
