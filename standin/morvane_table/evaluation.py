"""Offline evaluation through the strategy module, with a count of the
simulated sessions as they run.

`Morvane_Percentage` and `Morvane_Optimal_Base_Unit` run their sessions
through the module's global `Morvane_Simulator`, looked up at each use; the
evaluation rebinds it to a wrapper that counts sessions and wins per base
unit (for the progress indication and the confidence intervals) and then
calls the strategy's own simulator.
"""

from __future__ import annotations

import random
from collections import Counter
from contextlib import contextmanager
from dataclasses import dataclass, field

from . import launcher, trendwick
from .clock import VirtualClock
from .spinwright import Host

SESSIONS_PER_ESTIMATE = 10000  # the strategy's fixed number of simulated sessions


@dataclass
class Tally:
    sessions: Counter = field(default_factory=Counter)  # base unit -> sessions run
    wins: Counter = field(default_factory=Counter)  # base unit -> sessions that reached the goal


@contextmanager
def evaluating(seed=None, progress=None):
    """Yields (the bound `Morvane` module, the tally of its sessions)."""
    host = Host(VirtualClock())
    tally = Tally()
    with launcher.strategy(host.module(), trendwick.make_module(), random=random.Random(seed)) as morvane:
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
