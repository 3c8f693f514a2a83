"""The exact odds of a whole map of plans: one base unit and bankroll, a
range of goals against a range of loss limits.

Each cell is the plan's exact figures, as `exact.exact_odds` gives them;
cells are solved side by side on a pool of threads, an anti-diagonal at a
time where the solver offers `exact_odds_diagonal`, and a cell the solver
refuses is marked with the reason. What a cell holds and why diagonals pay:
docs/commands.md, `explore`, and docs/solver.md, 'Maps:
`exact_odds_diagonal`'.
"""

from __future__ import annotations

import math
import os
import threading
from collections import defaultdict
from concurrent.futures import FIRST_EXCEPTION, ThreadPoolExecutor, wait
from dataclasses import dataclass

from ..errors import ExactOddsError, MapStopped
from ..table.money import from_cents, to_cents
from ..table.stakeable import MAX_STEPS
from .exact import PROGRESSIONS, ExactOdds, default_max_states, exact_odds, solver, sound

# Seconds per state of one solve on a slow machine, what the cost estimate
# multiplies: a plan solved on its own, or a whole diagonal (about as much
# as one plan of its width).
SECONDS_PER_STATE = 0.5e-6
SECONDS_PER_CELL = 50e-6  # what a cell costs beside its solve (its figures, its row in the outputs)
TIED = 1e-9  # relative: figures closer than this to the best are as good (the solver answers to 1e-10)
CUT_STEPS = 64  # about where the solver cuts the steps of stakes that stop growing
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
    # The chips of the same sessions, on a map of the chips (--figure chips): the percent that walk away ahead
    # (None with chips_refused saying why), and the expected result in chips.
    chips_ahead: float | None = None
    chips_expected_result: float | None = None
    chips_refused: str | None = None

    @staticmethod
    def of(goal, max_loss, odds: ExactOdds) -> "Cell":
        chips = odds.chips or {}
        return Cell(goal, max_loss, odds.probability, odds.expected_final_balance, odds.expected_rounds,
                    (odds.final_balance_percentiles or {}).get(5), None, chips.get("probability_ahead"),
                    chips.get("expected_result"), chips.get("distribution_refused"))

    def value(self, figure: str) -> float | None:
        """The figure a map of `figure` shows: the goal by the books, or ahead in chips."""
        return self.probability if figure == "books" else self.chips_ahead


# The figures a map can show: (Cell field, what it is); and the two each map frames as best.
FIGURES = {"books": ("probability", "probability that the strategy reaches its goal, by its books"),
           "chips": ("chips_ahead", "probability that the player walks away ahead, in chips")}
BEST = {"books": ("probability", "expected_final_balance"), "chips": ("chips_ahead", "chips_expected_result")}
# A cell of a map of the chips costs about this many solves of its plan: the chips' distribution is found level
# by level of the chips' lead over the books, a solve each (measured on 1/100/10/30 to 1/1000/100/300).
CHIPS_COST = 60


@dataclass(frozen=True)
class PlanMap:
    base_unit: float | int
    balance: float | int
    goals: list  # amounts, in order
    max_losses: list
    cells: list  # rows by goal, each by loss limit
    method: str  # "diagonals" or "plans"
    threads: int
    figure: str = "books"  # what the map shows: "books" or "chips" (FIGURES)

    def all_cells(self):
        for row in self.cells:
            yield from row

    def best(self, figure: str) -> list[Cell]:
        """The cells with the highest value of `figure`, with every cell
        within the solver's accuracy of it (figures that differ by less are
        the same figure: rounding decides nothing)."""
        solved = [c for c in self.all_cells() if getattr(c, figure) is not None]
        if not solved:
            return []
        top = max(getattr(c, figure) for c in solved)
        return [c for c in solved if getattr(c, figure) >= top - TIED * max(1.0, abs(top))]


def amounts(low: int, high: int, step: int) -> list:
    """The amounts from `low` to `high` cents by `step`, both ends included."""
    return [from_cents(c) for c in range(low, high + 1, step)]


def _step_cents(base_unit, progressions):
    """(total stake, moves) of each step in cents, while a session can reach it."""
    dozen, column = progressions
    for step in range(MAX_STEPS):
        d, c = dozen(step), column(step)
        stake_1, stake_2 = round(base_unit * d, 2), round(base_unit * c, 2)
        total = round(stake_1 + stake_2, 2)
        credits = (round(3 * base_unit * d, 2), round(3 * base_unit * c, 2), round(3 * base_unit * (d + c), 2))
        yield to_cents(total), [to_cents(a) for a in (stake_1, stake_2, *credits)]


def estimated_states(base_unit, goal_cents: int, max_loss_cents: int, progressions=PROGRESSIONS) -> int:
    """About how many states the solver builds for one plan: the balances
    on its grid between the floor and the target, times the steps a session
    can reach (stakes that stop growing, capped or flat, are cut near
    CUT_STEPS), times the four straight-win classes."""
    room = goal_cents + max_loss_cents
    steps, grid = 0, 0
    for total, moves in _step_cents(base_unit, progressions):
        if total >= room or steps == CUT_STEPS:
            break
        steps += 1
        for move in moves:
            grid = math.gcd(grid, move)
    if steps == 0 or grid == 0:
        return 1
    return (room // grid + 1) * (steps + 1) * 4


def estimated_seconds(base_unit, goals_cents: list[int], losses_cents: list[int], threads: int,
                      diagonals: bool, progressions=PROGRESSIONS, max_states: int | None = None,
                      figure: str = "books") -> float:
    """The time a map of `figure` should take (cells the solver will refuse count nothing)."""
    sums = defaultdict(int)
    for g in goals_cents:
        for m in losses_cents:
            sums[g + m] += 1
    work = 0.0
    cache: dict[int, int] = {}
    limit = max_states or default_max_states()
    for room, count in sums.items():
        states = cache.setdefault(room, estimated_states(base_unit, room, 0, progressions))
        if limit is not None and states > limit:
            continue
        work += states * (DIAGONAL_COST if diagonals and count >= DIAGONAL_COST else count)
    if figure == "chips":
        work *= CHIPS_COST
    cells = len(goals_cents) * len(losses_cents)
    return work * SECONDS_PER_STATE / max(1, threads) + cells * SECONDS_PER_CELL


def can_solve_diagonals() -> bool:
    try:
        return hasattr(solver(), "exact_odds_diagonal")
    except ExactOddsError:
        return False


def _halt_when(stop: threading.Event):
    """A progress callback that ends the solve once `stop` is set."""
    def halt(_share):
        if stop.is_set():
            raise MapStopped()
    return halt


@dataclass(frozen=True)
class _Solving:
    """How the cells of one map are solved: its base unit, bankroll and
    progressions, the solver's state limit, and the progress callback that
    stops the solves when the map is given up."""
    base_unit: float | int
    balance: float | int
    progressions: tuple
    max_states: int | None
    halt: object
    chips: bool = False  # the chips of the same sessions too

    def plan_cell(self, goal, max_loss) -> Cell:
        try:
            return Cell.of(goal, max_loss, exact_odds(self.base_unit, self.balance, goal, max_loss, self.halt,
                                                      progressions=self.progressions, max_states=self.max_states,
                                                      chips=self.chips))
        except ExactOddsError as error:
            return Cell(goal, max_loss, refused=str(error))

    def diagonal_cells(self, pairs) -> list[Cell]:
        """The cells of one anti-diagonal (their goal and loss limit add up
        to the same amount), solved together; a cell the shared solve does
        not cover, or refuses, is solved on its own."""
        odds_module = solver()
        goals = [g for g, _ in pairs]
        losses = [m for _, m in pairs]
        limit = min(DIAGONAL_STATES, self.max_states or odds_module.DEFAULT_MAX_STATES)
        try:
            answers = odds_module.exact_odds_diagonal(self.base_unit, self.balance, goals, losses, *self.progressions,
                                                      max_states=limit, progress=self.halt)
        except (odds_module.PlanRefused, MemoryError):  # too large to share: each plan on its own says why, if it must
            answers = [None] * len(pairs)
        cells = []
        for (goal, max_loss), figures in zip(pairs, answers):
            try:
                if figures is None:
                    raise ExactOddsError("not covered by the diagonal")
                odds = sound(ExactOdds(figures["probability"], figures["expected_rounds"],
                                       figures["expected_final_balance"], figures["residual"], figures["states"],
                                       figures["converged"]))
            except ExactOddsError:
                cells.append(self.plan_cell(goal, max_loss))
                continue
            cells.append(Cell.of(goal, max_loss, odds))
        return cells


def compute(base_unit, balance, goals: list, max_losses: list, threads: int | None = None,
            progress=None, diagonals: bool | None = None, progressions=PROGRESSIONS,
            max_states: int | None = None, figure: str = "books") -> PlanMap:
    """Every cell of the map. `progress`, if given, is advanced by each cell
    done. `progressions` (dozen, column) for another plan than the table's:
    stakes that stop growing (capped, flat) have no ladder, so their plans
    are solved one by one. A map of the chips (`figure` "chips") solves
    every plan on its own, with its chips (a diagonal gives the books'
    figures only)."""
    threads = threads or os.cpu_count() or 1
    if figure == "chips":
        diagonals = False
    if diagonals is None:
        diagonals = can_solve_diagonals() and progressions == PROGRESSIONS
    else:
        solver()  # a missing solver is one refusal, not a refusal per cell
    stop = threading.Event()
    solving = _Solving(base_unit, balance, progressions, max_states, _halt_when(stop), figure == "chips")
    if diagonals:
        groups = defaultdict(list)
        for g in goals:
            for m in max_losses:
                groups[to_cents(g) + to_cents(m)].append((g, m))
        units = []
        for _, pairs in sorted(groups.items(), reverse=True):
            if len(pairs) >= DIAGONAL_COST:
                units.append(pairs)
            else:
                units.extend([pair] for pair in pairs)
    else:
        units = [[(g, m)] for g in goals for m in max_losses]
    lock = threading.Lock()
    found: dict[tuple, Cell] = {}

    def work(pairs):
        cells = solving.diagonal_cells(pairs) if len(pairs) > 1 else [solving.plan_cell(*pairs[0])]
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
    return PlanMap(base_unit, balance, goals, max_losses, rows, "diagonals" if diagonals else "plans", threads, figure)
