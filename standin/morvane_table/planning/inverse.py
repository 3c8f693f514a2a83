"""The inverse question: with the other settings fixed, the largest goal,
the smallest loss limit or the smallest bankroll whose exact probability of
reaching the goal is at least a target, found on the cents grid.

The probability never grows with the goal and never falls with the loss
limit, so the plans that reach the target form one run of the cents grid,
and doubling, then halving, with one exact solve per probe, finds its end.
For the bankroll the loss limit is the whole bankroll. Why both hold: see
docs/commands.md, `explore --target`.
"""

from __future__ import annotations

from dataclasses import dataclass

from ..errors import ExactOddsError, SearchRefused
from ..table.money import from_cents, to_cents
from .exact import PROGRESSIONS, ExactOdds, exact_odds
from .planmap import estimated_states

SOLVE_FOR = ("goal", "max-loss", "balance")
# The probes stop doubling where a plan would pass this many states (or
# --max-states): beyond it each solve takes seconds and the search minutes.
SEARCH_STATES = 4_000_000
MAX_CENTS = 10**14  # the command line's largest amount


@dataclass(frozen=True)
class Probe:
    cents: int
    odds: ExactOdds

    @property
    def amount(self):
        return from_cents(self.cents)


@dataclass(frozen=True)
class Answer:
    solve_for: str
    target: float
    found: Probe | None  # the plan found, None when there is none
    neighbour: Probe | None  # the plan one cent the other way, which misses the target (when solved)
    reason: str | None  # why there is no plan, or why the search stopped
    base_unit: float | int
    balance: float | int  # the plan's, or the bankroll found
    goal: float | int
    max_loss: float | int  # the plan's, or the loss limit found
    probes: int


class _Search:
    def __init__(self, solve_for: str, target: float, base_unit, balance, goal, max_loss, report=None,
                 progressions=PROGRESSIONS, max_states=None):
        self.solve_for, self.target = solve_for, target
        self.base_unit, self.balance, self.goal, self.max_loss = base_unit, balance, goal, max_loss
        self.report = report
        self.progressions, self.max_states = progressions, max_states
        self.probes = 0

    def plan(self, cents: int) -> tuple:
        """(balance, goal, max_loss) with the searched setting at `cents`."""
        amount = from_cents(cents)
        if self.solve_for == "goal":
            return self.balance, amount, self.max_loss
        if self.solve_for == "max-loss":
            return self.balance, self.goal, amount
        return amount, self.goal, amount

    def too_large(self, cents: int) -> bool:
        _, goal, max_loss = self.plan(cents)
        states = estimated_states(self.base_unit, to_cents(round(goal, 2)), to_cents(round(max_loss, 2)),
                                  self.progressions)
        return states > (self.max_states or SEARCH_STATES)

    def probe(self, cents: int) -> Probe:
        balance, goal, max_loss = self.plan(cents)
        self.probes += 1
        try:
            odds = exact_odds(self.base_unit, balance, goal, max_loss, progressions=self.progressions,
                              max_states=self.max_states, chips=False)
        except ExactOddsError as error:
            raise SearchRefused(f"the solver refused the plan with {self.name} {from_cents(cents)}: {error}") from None
        if self.report is not None:
            self.report(self.name, from_cents(cents), odds.probability)
        return Probe(cents, odds)

    @property
    def name(self) -> str:
        return {"goal": "goal", "max-loss": "loss limit", "balance": "bankroll"}[self.solve_for]

    def holds(self, probe: Probe) -> bool:
        return probe.odds.probability >= self.target

    def answer(self, found, neighbour, reason=None) -> Answer:
        balance, goal, max_loss = self.plan(found.cents) if found is not None else (self.balance, self.goal,
                                                                                    self.max_loss)
        return Answer(self.solve_for, self.target, found, neighbour, reason, self.base_unit, balance, goal, max_loss,
                      self.probes)


def largest_goal(search: _Search) -> Answer:
    low = search.probe(1)
    if not search.holds(low):
        return search.answer(None, low, f"even a goal of 0.01 is reached only {low.odds.probability:.4f}% of the"
                                        " time")
    high = None
    while high is None:
        cents = min(MAX_CENTS, low.cents * 2)
        if search.too_large(cents):
            return search.answer(low, None, f"the goals above {low.amount} that were tried all reach the target;"
                                            f" a goal of {from_cents(cents)} is too large to solve here")
        probe = search.probe(cents)
        if search.holds(probe):
            if cents == MAX_CENTS:
                return search.answer(probe, None, "every goal up to the largest amount reaches the target")
            low = probe
        else:
            high = probe
    return _bisect(search, low, high, keep_low=True)


def smallest_limit(search: _Search, start: int, ceiling: int, what: str) -> Answer:
    """The smallest loss limit (or bankroll) from `start` cents up to `ceiling` that reaches the target."""
    low = search.probe(start)
    if search.holds(low):
        return search.answer(low, None)
    high = None
    while high is None:
        cents = min(ceiling, max(low.cents * 2, 1))
        if search.too_large(cents):
            return search.answer(None, low, f"no {what} up to {low.amount} reaches the target; a {what} of"
                                            f" {from_cents(cents)} is too large to solve here")
        probe = search.probe(cents)
        if search.holds(probe):
            high = probe
        elif cents == ceiling:
            return search.answer(None, probe, f"no {what} up to {probe.amount} reaches the target"
                                              f" ({probe.odds.probability:.4f}% at {probe.amount})")
        else:
            low = probe
    return _bisect(search, low, high, keep_low=False)


def _bisect(search: _Search, low: Probe, high: Probe, keep_low: bool) -> Answer:
    """Between a probe that reaches the target and one that misses it, one
    cent apart at the end: the answer and the plan just past it."""
    while high.cents - low.cents > 1:
        middle = search.probe((low.cents + high.cents) // 2)
        if search.holds(middle) == keep_low:
            low = middle
        else:
            high = middle
    return search.answer(low, high) if keep_low else search.answer(high, low)


def solve(solve_for: str, target: float, base_unit, balance, goal, max_loss, report=None,
          progressions=PROGRESSIONS, max_states=None) -> Answer:
    """The plan at the edge of `target` percent; `report(name, amount,
    probability)` hears of each probe. `progressions` (dozen, column) for
    another plan than the table's; `max_states` lets the probes grow past
    SEARCH_STATES, up to the solver's limit."""
    search = _Search(solve_for, target, base_unit, balance, goal, max_loss, report, progressions, max_states)
    if solve_for == "goal":
        return largest_goal(search)
    if solve_for == "max-loss":
        return smallest_limit(search, 0, to_cents(round(balance, 2)), "loss limit")
    return smallest_limit(search, 1, MAX_CENTS, "bankroll")

