"""Exact odds of a session at the simulated table: the native solver
`Morvane_odds` run with the stand-in host's own progressions, so the figures
are those of the very sessions `Morvane_Simulator` plays."""

from __future__ import annotations

import importlib
import math
import time
from dataclasses import asdict, dataclass

from ..errors import ExactOddsError
from ..table import progression
from ..table.progression import plan_progressions, stakes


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
    # What the table's chips did in the same sessions (they stop by the strategy's books): expected_result, sd,
    # result_per_unit_wagered (percent), probability_ahead, percentiles, final_chips, or distribution_refused.
    chips: dict | None = None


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
               progressions=PROGRESSIONS, max_states=None, name_finest=True, rounds=None, chips=True) -> ExactOdds:
    """The solver's figures, refused unless they are sound. `progress`, if
    given, is told by the solver the share of the solve done, from 0 at the
    start to 1 at the end (about every 0.1 s on the way). `length` and
    `exposure` ask for those parts of the picture; `progressions` (dozen,
    column) for another plan than the table's (progression.plan_progressions);
    `max_states` lets the solver take a larger one than its default;
    `name_finest=False` leaves the finest base unit out of the refusal of a
    base unit too fine (it takes a few probes). `rounds` asks where sessions
    stand after that many rounds; `chips=False` leaves out the chips of
    the same sessions (a further solve, and one per level of the chips'
    lead over the books for their distribution)."""
    odds_module = solver()
    options = {"length": length, "exposure": exposure, "rounds": rounds, "progress": progress, "chips": chips}
    if max_states is not None:
        options["max_states"] = max_states
    try:
        figures = odds_module.exact_odds(base_unit, balance, goal, max_loss, *progressions, **options)
    except (odds_module.PlanRefused, TypeError) as error:  # too large, never ending, not converging, amounts it cannot take
        if type(error) is odds_module.PlanRefused and too_fine(base_unit) and name_finest:
            raise ExactOddsError(too_fine_text(base_unit, finest_base_unit(base_unit, balance, goal, max_loss,
                                                                           progressions, max_states))) from None
        raise ExactOddsError(str(error)) from None
    except MemoryError:  # a plan within the limits that this machine cannot hold
        raise ExactOddsError("not enough memory to solve this plan") from None
    odds = ExactOdds(figures["probability"], figures["expected_rounds"], figures["expected_final_balance"],
                     figures["residual"], figures["states"], figures["converged"],
                     **{name: figures.get(name) for name in PICTURE})
    return sound(odds)


# A base unit whose first stakes round to nothing: sessions climb many steps on
# stakes of 0.00 before one moves the balance, and the solver, which looks far
# above the steps played, meets there stakes and credits beyond what it holds.
class _Taken(Exception):
    """A probe of the finest base unit that has gone on long enough to be taken."""


PROBE_SECONDS = 1.0  # a probe the solver has not refused by then takes the base unit


def too_fine(base_unit) -> bool:
    return stakes(base_unit, 0)[2] == 0


def finest_base_unit(base_unit, balance, goal, max_loss, progressions, max_states):
    """The finest base unit of 1, 2 or 5 times a power of ten, above
    `base_unit` and below a cent, that the solver does not refuse for its
    amounts; a probe the solver has not refused within PROBE_SECONDS
    counts as taken (a refusal for its amounts comes while the steps are
    asked, at the start). None when every one is refused."""
    exponent = math.floor(math.log10(base_unit))
    for power in range(exponent, -2):
        for digit in (1, 2, 5):
            unit = float(f"{digit}e{power}")
            if unit <= base_unit:
                continue
            started = time.perf_counter()

            def stop_when_taken(share, started=started):
                if time.perf_counter() - started > PROBE_SECONDS:
                    raise _Taken

            options = {"progress": stop_when_taken, "chips": False}
            if max_states is not None:
                options["max_states"] = max_states
            try:
                solver().exact_odds(unit, balance, goal, max_loss, *progressions, **options)
            except _Taken:
                return unit
            except solver().PlanRefused as error:
                if type(error) is solver().PlanRefused:
                    continue
                return unit  # refused for another reason (too large, never ending): not for its amounts
            return unit
    return None


def too_fine_text(base_unit, finest) -> str:
    finest_text = (f"the finest it takes for this plan is about {finest:g}" if finest is not None
                   else "it takes none below a cent for this plan")
    return (f"the base unit {base_unit:g} is too fine for the exact solver: its first stakes round to 0.00, and"
            f" the stakes of the steps it must look at grow past the amounts it holds; {finest_text}")


# The largest plan solved only to foretell how long an estimate takes, and the
# longest such a solve may run: past either, the first sessions tell.
QUICK_STATES = 1_000_000
QUICK_SECONDS = 2.0


def expected_rounds(args, progression: dict) -> float | None:
    """The rounds a session of the plan `args` lasts on average, exactly,
    when the solver takes the plan at once; else None."""
    started = time.perf_counter()

    def in_time(share):
        if time.perf_counter() - started > QUICK_SECONDS:
            raise _Taken  # given up: not quick

    try:
        return exact_odds(args.base_unit, args.balance, args.goal, args.max_loss, in_time,
                          progressions=plan_progressions(**progression),
                          max_states=QUICK_STATES, name_finest=False, chips=False).expected_rounds
    except (ExactOddsError, _Taken):
        return None


def solved_in_parts(args, progression: dict, stage, picture: bool = True) -> dict:
    """The exact figures of the plan `args`, as `solved` gives them, solved
    in two parts so that the progress says which is under way: the
    probability with the expected figures (what `stage(label)` is first
    made for), then, if `picture`, the whole picture (distributions, length,
    exposure), which costs a few solves more (and solves the probability
    again, the same figures). Without `picture` the length and exposure are
    None."""
    # The sessions of limited length and the chips come with the picture when it is asked for.
    probability = exact_odds(args.base_unit, args.balance, args.goal, args.max_loss,
                             progress=stage(f"solving the exact probability of base unit {args.base_unit}"),
                             progressions=plan_progressions(**progression), max_states=getattr(args, "max_states", None),
                             rounds=None if picture else getattr(args, "rounds", None), chips=not picture)
    if not picture:
        return _document(probability)
    return solved(args, progression, stage(f"solving the picture of base unit {args.base_unit} (how sessions"
                                           f" end, the chips, their length, the exposure by step)"))


def solved(args, progression: dict, progress=None) -> dict:
    """The exact figures of the plan `args` (its amounts, and its `max_states`
    and `rounds` if it has them) with its whole picture, as a document holds them;
    `progression` names the plan's progressions (as the documents do)."""
    return _document(exact_odds(args.base_unit, args.balance, args.goal, args.max_loss, progress=progress,
                                length=True, exposure=True, progressions=plan_progressions(**progression),
                                max_states=getattr(args, "max_states", None), rounds=getattr(args, "rounds", None)))


def _document(odds: ExactOdds) -> dict:
    """`odds` as a document holds them: the limited session's figures only
    when they were asked for, as the solver gives them."""
    document = asdict(odds)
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
    """The headline: the strategy reaches its goal (by its books); with the
    chips, the player walks away ahead (in chips) and the expected result
    in chips, in all and per unit wagered."""
    # The solver stops at its iteration limit short of its tolerance only on
    # a pathological plan; the residual then says how far off the figure may be.
    note = "" if odds.converged else f", not converged: off by up to {100 * odds.residual:.1e} points"
    books = (f"Exact probability that the strategy reaches its goal (by its books): {odds.probability:.4f}%"
             f"  (expected {odds.expected_rounds:.1f} rounds, expected final balance by the books"
             f" {odds.expected_final_balance:.2f}; {odds.states} states, residual {odds.residual:.1e}{note})")
    return books if odds.chips is None else books + "\n" + chips_text(odds.chips)


def chips_text(chips: dict) -> str:
    """The chips of the same sessions in a line: the player walks away
    ahead, and the expected result in chips (in all and per unit
    wagered); where the distribution could not be had, why."""
    ahead = (f"{chips['probability_ahead']:.4f}%" if "probability_ahead" in chips
             else f"not found ({chips['distribution_refused']})")
    per_unit = chips["result_per_unit_wagered"]
    wagered = "nothing is wagered" if per_unit is None else f"{per_unit:+.2f}% of what is wagered"
    return (f"Exact probability that the player walks away ahead (in chips): {ahead}"
            f"  (expected result in chips {chips['expected_result']:+.2f}, standard deviation {chips['sd']:.2f};"
            f" {wagered})")
