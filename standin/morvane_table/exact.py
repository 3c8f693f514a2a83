"""Exact odds of a session at the simulated table: the native solver
`Morvane_odds` run with the stand-in host's own progressions, so the figures
are those of the very sessions `Morvane_Simulator` plays."""

from __future__ import annotations

import importlib
from dataclasses import dataclass

from . import progression
from .errors import StandinError


class ExactOddsError(StandinError):
    """The exact solver is missing or refused the plan (too large, never ending)."""


@dataclass(frozen=True)
class ExactOdds:
    probability: float  # percent of sessions that end at the goal
    expected_rounds: float
    expected_final_balance: float
    residual: float
    states: int
    converged: bool = True


def exact_odds(base_unit, balance, goal, max_loss) -> ExactOdds:
    try:
        solver = importlib.import_module("Morvane_odds")
    except ImportError as error:
        raise ExactOddsError(f"the exact solver Morvane_odds is not installed ({error})") from None
    try:
        figures = solver.exact_odds(base_unit, balance, goal, max_loss,
                                    progression.modified_fibonacci_1, progression.modified_fibonacci_2)
    except (solver.PlanRefused, TypeError) as error:  # too large, never ending, amounts it cannot take
        raise ExactOddsError(str(error)) from None
    except MemoryError:  # a plan within the limits that this machine cannot hold
        raise ExactOddsError("not enough memory to solve this plan") from None
    return ExactOdds(figures["probability"], figures["expected_rounds"], figures["expected_final_balance"],
                     figures["residual"], figures["states"], figures["converged"])


def exact_text(odds: ExactOdds) -> str:
    # The solver stops at its iteration limit short of its tolerance only on
    # a pathological plan; the residual then says how far off the figure may be.
    note = "" if odds.converged else f", not converged: off by up to {100 * odds.residual:.1e} points"
    return (f"Exact probability of reaching the goal: {odds.probability:.4f}%"
            f"  (expected {odds.expected_rounds:.1f} rounds, expected final balance"
            f" {odds.expected_final_balance:.2f}; {odds.states} states, residual {odds.residual:.1e}{note})")
