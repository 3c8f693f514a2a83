"""Exact odds of a session at the simulated table: the native solver
`Morvane_odds` run with the stand-in host's own progressions, so the figures
are those of the very sessions `Morvane_Simulator` plays."""

from __future__ import annotations

import importlib
import math
from dataclasses import asdict, dataclass

from ..errors import ExactOddsError
from ..table import progression
from ..table.progression import plan_progressions


@dataclass(frozen=True)
class ExactOdds:
    probability: float  # percent of sessions that end at the goal
    expected_rounds: float
    expected_final_balance: float
    residual: float
    states: int
    converged: bool = True
    # The rest of the plan's picture, as Morvane_odds.exact_odds names it
    # (every probability in percent); length and exposure only when asked for.
    final_balances: dict | None = None  # {stop: [(balance, percent), ...]}
    stops: dict | None = None  # {stop: percent}
    final_balance_percentiles: dict | None = None  # {5: balance, 50: ..., 95: ...}
    probability_below_start: float | None = None
    expected_wagered: float | None = None
    result_per_unit_wagered: float | None = None  # None when nothing is staked
    length: dict | None = None  # mean, sd, percentiles {50, 90, 99}, distribution
    exposure: list | None = None  # [{step, probability, dozen_stake, column_stake, stake}, ...]
    # Where sessions stand after `rounds` rounds, when asked for: rounds, stops, still_playing,
    # still_playing_balances, still_playing_expected_balance, expected_balance, expected_rounds, expected_wagered.
    rounds_limited: dict | None = None


PICTURE = [name for name in ExactOdds.__dataclass_fields__ if name not in
           ("probability", "expected_rounds", "expected_final_balance", "residual", "states", "converged")]

# The stand-in host's progressions: the plan the table plays.
PROGRESSIONS = (progression.modified_fibonacci_1, progression.modified_fibonacci_2)


def solver():
    """The native solver module Morvane_odds; ExactOddsError when it is not installed."""
    try:
        return importlib.import_module("Morvane_odds")
    except ImportError as error:
        raise ExactOddsError(f"the exact solver Morvane_odds is not installed ({error})") from None


def default_max_states() -> int | None:
    """The solver's own limit on the states of one plan (None without the solver)."""
    try:
        return solver().DEFAULT_MAX_STATES
    except ExactOddsError:
        return None


def exact_odds(base_unit, balance, goal, max_loss, progress=None, *, length=False, exposure=False,
               progressions=PROGRESSIONS, max_states=None, rounds=None) -> ExactOdds:
    """The solver's figures, refused unless they are sound. `progress`, if
    given, is told by the solver the share of the solve done, from 0 at the
    start to 1 at the end (about every 0.1 s on the way). `length` and
    `exposure` ask for those parts of the picture; `progressions` (dozen,
    column) for another plan than the table's (progression.plan_progressions);
    `max_states` lets the solver take a larger one than its default;
    `rounds` asks where sessions stand after that many rounds."""
    odds_module = solver()
    options = {"length": length, "exposure": exposure, "rounds": rounds, "progress": progress}
    if max_states is not None:
        options["max_states"] = max_states
    try:
        figures = odds_module.exact_odds(base_unit, balance, goal, max_loss, *progressions, **options)
    except (odds_module.PlanRefused, TypeError) as error:  # too large, never ending, not converging, amounts it cannot take
        raise ExactOddsError(str(error)) from None
    except MemoryError:  # a plan within the limits that this machine cannot hold
        raise ExactOddsError("not enough memory to solve this plan") from None
    odds = ExactOdds(figures["probability"], figures["expected_rounds"], figures["expected_final_balance"],
                     figures["residual"], figures["states"], figures["converged"],
                     **{name: figures.get(name) for name in PICTURE})
    return sound(odds)


def solved(args, progression: dict, progress=None) -> dict:
    """The exact figures of the plan `args` (its amounts, and its `max_states`
    and `rounds` if it has them) with its whole picture, as a document holds them;
    `progression` names the plan's progressions (as the documents do)."""
    document = asdict(exact_odds(args.base_unit, args.balance, args.goal, args.max_loss, progress=progress,
                                 length=True, exposure=True, progressions=plan_progressions(**progression),
                                 max_states=getattr(args, "max_states", None), rounds=getattr(args, "rounds", None)))
    # The limited session's figures only when asked for, as the solver gives them.
    if document["rounds_limited"] is None:
        del document["rounds_limited"]
    return document


def sound(odds: ExactOdds) -> ExactOdds:
    """`odds`, unless its figures cannot be the session's: a solve that
    stopped short of its tolerance, or a probability outside 0 to 100."""
    if not odds.converged:
        raise ExactOddsError(f"the solver did not converge: its figure {odds.probability:.4f}% could be off by"
                             f" up to {100 * odds.residual:.1e} points")
    if not 0 <= odds.probability <= 100:
        raise ExactOddsError(f"the solver's figure {odds.probability!r}% lies outside 0 to 100")
    if not all(map(math.isfinite, (odds.expected_rounds, odds.expected_final_balance, odds.residual))):
        raise ExactOddsError(f"the solver's expectations are not finite ({odds.expected_rounds!r} rounds,"
                             f" final balance {odds.expected_final_balance!r})")
    return odds


def exact_text(odds: ExactOdds) -> str:
    # The solver stops at its iteration limit short of its tolerance only on
    # a pathological plan; the residual then says how far off the figure may be.
    note = "" if odds.converged else f", not converged: off by up to {100 * odds.residual:.1e} points"
    return (f"Exact probability of reaching the goal: {odds.probability:.4f}%"
            f"  (expected {odds.expected_rounds:.1f} rounds, expected final balance"
            f" {odds.expected_final_balance:.2f}; {odds.states} states, residual {odds.residual:.1e}{note})")
