"""The exact odds of a whole map of plans: one base unit and bankroll, a
range of goals against a range of loss limits.

Each cell is the plan's exact figures, as `exact.exact_odds` gives them
(the 5th percentile of the final balance only where the plan is solved on
its own: a diagonal gives the other three).
Cells are computed side by side on a pool of threads (the solver does its
numeric work without the interpreter's lock). Where the solver offers
`exact_odds_diagonal`, the cells whose goal and loss limit add up to the
same amount are solved together: with the floor and the target fixed
relative to each other, one backward solve gives the probability from
every start between them, a whole anti-diagonal of the map. A cell the
solver refuses is marked with the reason; the others are unaffected.
"""

from __future__ import annotations

import importlib
import math
import os
import threading
from collections import defaultdict
from concurrent.futures import FIRST_EXCEPTION, ThreadPoolExecutor, wait
from dataclasses import dataclass

from . import progression
from .exact import ExactOdds, ExactOddsError, exact_odds, sound
from .money import from_cents, to_cents
from .stakeable import MAX_STEPS

# Seconds per state of one solve on a slow machine, what the cost estimate
# multiplies: a plan solved on its own, or a whole diagonal (about as much
# as one plan of its width).
SECONDS_PER_STATE = 0.5e-6
SECONDS_PER_CELL = 50e-6  # what a cell costs beside its solve (its figures, its row in the outputs)
MAX_STATES = 20_000_000  # the solver's own limit per plan
# A diagonal keeps three figures of every state: past this many it is left
# to the plans one by one, which keep less.
DIAGONAL_STATES = 5_000_000
# A diagonal costs about as much as this many of its plans solved one by
# one: shorter diagonals are solved plan by plan.
DIAGONAL_COST = 4


@dataclass(frozen=True)
class Cell:
    goal: float | int
    max_loss: float | int
    probability: float | None = None  # percent
    expected_final_balance: float | None = None
    expected_rounds: float | None = None
    percentile_5: float | None = None  # 5th percentile of the final balance (from a plan solved on its own)
    refused: str | None = None  # why there is no figure

    @staticmethod
    def of(goal, max_loss, odds: ExactOdds) -> "Cell":
        return Cell(goal, max_loss, odds.probability, odds.expected_final_balance, odds.expected_rounds,
                    (odds.final_balance_percentiles or {}).get(5))


@dataclass(frozen=True)
class PlanMap:
    base_unit: float | int
    balance: float | int
    goals: list  # amounts, in order
    max_losses: list
    cells: list  # rows by goal, each by loss limit
    method: str  # "diagonals" or "plans"
    threads: int

    def all_cells(self):
        for row in self.cells:
            yield from row

    def best(self, figure: str) -> list[Cell]:
        """The cells with the highest value of `figure` (ties all)."""
        solved = [c for c in self.all_cells() if getattr(c, figure) is not None]
        if not solved:
            return []
        top = max(getattr(c, figure) for c in solved)
        return [c for c in solved if getattr(c, figure) == top]


def amounts(low: int, high: int, step: int) -> list:
    """The amounts from `low` to `high` cents by `step`, both ends included."""
    return [from_cents(c) for c in range(low, high + 1, step)]


def _step_cents(base_unit):
    """(total stake, moves) of each step in cents, while a session can reach it."""
    for step in range(MAX_STEPS):
        stake_1, stake_2, total = progression.stakes(base_unit, step)
        credit_1 = round(3 * base_unit * progression.modified_fibonacci_1(step), 2)
        credit_2 = round(3 * base_unit * progression.modified_fibonacci_2(step), 2)
        both = round(3 * base_unit * (progression.modified_fibonacci_1(step) + progression.modified_fibonacci_2(step)),
                     2)
        yield to_cents(total), [to_cents(a) for a in (stake_1, stake_2, credit_1, credit_2, both)]


def estimated_states(base_unit, goal_cents: int, max_loss_cents: int) -> int:
    """About how many states the solver builds for one plan: the balances
    on its grid between the floor and the target, times the steps a session
    can reach, times the four straight-win classes."""
    room = goal_cents + max_loss_cents
    steps, grid = 0, 0
    for total, moves in _step_cents(base_unit):
        if total >= room:
            break
        steps += 1
        for move in moves:
            grid = math.gcd(grid, move)
    if steps == 0 or grid == 0:
        return 1
    return (room // grid + 1) * (steps + 1) * 4


def estimated_seconds(base_unit, goals_cents: list[int], losses_cents: list[int], threads: int,
                      diagonals: bool) -> float:
    """The time a map should take (cells the solver will refuse count nothing)."""
    sums = defaultdict(int)
    for g in goals_cents:
        for m in losses_cents:
            sums[g + m] += 1
    work = 0.0
    cache: dict[int, int] = {}
    for room, count in sums.items():
        states = cache.setdefault(room, estimated_states(base_unit, room, 0))
        if states > MAX_STATES:
            continue
        work += states * (DIAGONAL_COST if diagonals and count >= DIAGONAL_COST else count)
    cells = len(goals_cents) * len(losses_cents)
    return work * SECONDS_PER_STATE / max(1, threads) + cells * SECONDS_PER_CELL


def _solver():
    try:
        return importlib.import_module("Morvane_odds")
    except ImportError as error:
        raise ExactOddsError(f"the exact solver Morvane_odds is not installed ({error})") from None


def can_solve_diagonals() -> bool:
    try:
        return hasattr(_solver(), "exact_odds_diagonal")
    except ExactOddsError:
        return False


class MapStopped(Exception):
    """Raised into the solves under way when the map is given up (Ctrl-C):
    signals reach only the main thread, the solves' progress reaches them all."""


def _halt_when(stop: threading.Event):
    """A progress callback that ends the solve once `stop` is set."""
    def halt(_share):
        if stop.is_set():
            raise MapStopped()
    return halt


def _plan_cell(base_unit, balance, goal, max_loss, halt=None) -> Cell:
    try:
        return Cell.of(goal, max_loss, exact_odds(base_unit, balance, goal, max_loss, halt))
    except ExactOddsError as error:
        return Cell(goal, max_loss, refused=str(error))


def _diagonal_cells(base_unit, balance, pairs, halt=None) -> list[Cell]:
    """The cells of one anti-diagonal (their goal and loss limit add up to
    the same amount), solved together; a cell the shared solve does not
    cover, or refuses, is solved on its own."""
    solver = _solver()
    goals = [g for g, _ in pairs]
    losses = [m for _, m in pairs]
    try:
        answers = solver.exact_odds_diagonal(base_unit, balance, goals, losses, progression.modified_fibonacci_1,
                                             progression.modified_fibonacci_2, max_states=DIAGONAL_STATES,
                                             progress=halt)
    except (solver.PlanRefused, MemoryError):  # too large to share: each plan on its own says why, if it must
        answers = [None] * len(pairs)
    cells = []
    for (goal, max_loss), figures in zip(pairs, answers):
        if figures is None:
            cells.append(_plan_cell(base_unit, balance, goal, max_loss, halt))
            continue
        try:
            odds = sound(ExactOdds(figures["probability"], figures["expected_rounds"],
                                   figures["expected_final_balance"], figures["residual"], figures["states"],
                                   figures["converged"]))
        except ExactOddsError:
            cells.append(_plan_cell(base_unit, balance, goal, max_loss, halt))
            continue
        cells.append(Cell.of(goal, max_loss, odds))
    return cells


def compute(base_unit, balance, goals: list, max_losses: list, threads: int | None = None,
            progress=None, diagonals: bool | None = None) -> PlanMap:
    """Every cell of the map. `progress`, if given, is advanced by each cell done."""
    threads = threads or os.cpu_count() or 1
    if diagonals is None:
        diagonals = can_solve_diagonals()
    else:
        _solver()  # a missing solver is one refusal, not a refusal per cell
    if diagonals:
        groups = defaultdict(list)
        for g in goals:
            for m in max_losses:
                groups[to_cents(g) + to_cents(m)].append((g, m))
        units = []
        for _, pairs in sorted(groups.items(), reverse=True):
            if len(pairs) >= DIAGONAL_COST:
                units.append((_diagonal_cells, pairs))
            else:
                units.extend((_plan_cell, [pair]) for pair in pairs)
    else:
        units = [(_plan_cell, [(g, m)]) for g in goals for m in max_losses]
    lock = threading.Lock()
    found: dict[tuple, Cell] = {}
    stop = threading.Event()
    halt = _halt_when(stop)

    def work(unit):
        solve, pairs = unit
        if solve is _diagonal_cells:
            cells = solve(base_unit, balance, pairs, halt)
        else:
            cells = [solve(base_unit, balance, *pairs[0], halt)]
        with lock:
            for cell in cells:
                found[(cell.goal, cell.max_loss)] = cell
            if progress is not None:
                progress.advance(len(cells))

    pool = ThreadPoolExecutor(max_workers=threads)
    try:
        pending = {pool.submit(work, unit) for unit in units}  # the largest first: they end together
        while pending:
            # Short waits: the main thread runs the signal handlers between
            # them (a wait for a lock does not answer Ctrl-C everywhere).
            done, pending = wait(pending, timeout=0.05, return_when=FIRST_EXCEPTION)
            for future in done:
                future.result()
    except BaseException:
        # On Ctrl-C (or a failure) the cells not started are dropped and
        # those under way stop at their next progress report.
        stop.set()
        raise
    finally:
        pool.shutdown(wait=True, cancel_futures=True)
    rows = [[found[(g, m)] for m in max_losses] for g in goals]
    return PlanMap(base_unit, balance, goals, max_losses, rows, "diagonals" if diagonals else "plans", threads)
