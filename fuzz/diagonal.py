"""Fuzz target: Morvane_odds.exact_odds_diagonal against exact_odds. Every
plan of an anti-diagonal (goal + loss limit the same) that the diagonal
solve gives figures for has the figures exact_odds gives it; a plan it
leaves out (None) is one exact_odds must solve on its own."""

import math

import _input
import Morvane_odds
from odds import UNITS, cycle, multiplier

MAX_STATES = 20_000
FIGURES = ("probability", "expected_rounds", "expected_final_balance")


def one_input(reader):
    unit = reader.pick(UNITS) if reader.below(8) else reader.value()
    balance = reader.between(0, 60) + reader.pick([0, 0.5, 0.01, 0.37])
    total = reader.between(0, 40) * reader.pick([1, 0.5, 0.25, 0.01])
    goals = sorted({round(reader.between(0, 40) * total / 40, 2) for _ in range(reader.between(1, 5))})
    losses = [round(total - goal, 2) for goal in goals]
    if reader.below(8) == 0 and goals:
        goals[-1] = reader.value()  # off the diagonal, or no amount at all
    dozen = cycle([multiplier(reader) for _ in range(reader.between(1, 5))])
    column = cycle([multiplier(reader) for _ in range(reader.between(1, 5))])

    def run():
        try:
            cells = Morvane_odds.exact_odds_diagonal(unit, balance, goals, losses, dozen, column,
                                                     max_states=MAX_STATES)
        except (ValueError, TypeError, OverflowError, MemoryError):
            return
        assert len(cells) == len(goals), (cells, goals)
        for goal, loss, cell in zip(goals, losses, cells):
            if cell is None:
                continue
            # The diagonal gives the books' figures only; the chips' part,
            # whose passes on a plan with rounded stakes can take minutes
            # under the sanitizers, is left out (the suite checks it).
            single = Morvane_odds.exact_odds(unit, balance, goal, loss, dozen, column, max_states=10**7,
                                             chips=False)
            for key in FIGURES:
                assert math.isclose(cell[key], single[key], rel_tol=1e-9, abs_tol=1e-8), (
                    key, cell[key], single[key], (unit, balance, goal, loss))

    return _input.Case(run, (unit, *goals, *losses))


if __name__ == "__main__":
    _input.main(one_input)
