"""Flat betting as a player means it (planning/flat.py): its exact figures
against a forward run of the chain in exact fractions, the recurrence they
satisfy, and sessions played pocket by pocket."""

from __future__ import annotations

import math
import random
from fractions import Fraction

import pytest

from morvane_table.errors import ExactOddsError
from morvane_table.planning.flat import Chain, OUTCOMES, POCKETS, flat_betting, result_per_unit_wagered_exactly, solve

SMALL_PLANS = [  # (base unit, bankroll, goal, loss limit)
    (1, 100, 10, 30),
    (1, 20, 3, 5),
    (2, 50, 7, 9),  # goal and loss limit not multiples of the unit
    (0.5, 10, 1, 1),  # a loss limit of one round's stakes
    (0.3, 10, 2.5, 4),
    (5, 100, 1, 12),  # the goal lies within one winning round
]


def forward(base_unit, balance, goal, max_loss, rounds=4000):
    """Brute force: the distribution over the chips carried round by round
    in exact fractions, each round every outcome of every session still
    playing; what is left playing after `rounds` is returned too."""
    unit = round(base_unit * 100)
    start, target, floor = round(balance * 100), round((balance + goal) * 100), round((balance - max_loss) * 100)
    playing = {start: Fraction(1)} if floor <= start - 2 * unit and start < target else {}
    ended = {} if playing else {start: Fraction(1)}
    played = Fraction(0)
    for _ in range(rounds):
        if not playing:
            break
        following = {}
        for chips, weight in playing.items():
            played += weight
            for jump, pockets in OUTCOMES:
                after = chips + jump * unit
                share = weight * Fraction(pockets, POCKETS)
                plays = after < target and after - 2 * unit >= floor
                into = following if plays else ended
                into[after] = into.get(after, 0) + share
        # Float weights from here on keep the fractions small; the sums stay exact enough for 1e-9.
        playing = {chips: Fraction(float(weight)) for chips, weight in following.items()}
    return ended, sum(playing.values()), played, target


@pytest.mark.parametrize("plan", SMALL_PLANS)
def test_the_exact_figures_match_the_chain_run_forward(plan):
    ended, left, played, target = forward(*plan)
    assert left < 1e-12
    flat = flat_betting(*plan)
    goal = sum(weight for chips, weight in ended.items() if chips >= target)
    final = sum(chips * weight for chips, weight in ended.items()) / 100
    assert flat.probability == pytest.approx(100 * float(goal), abs=1e-9)
    assert flat.expected_rounds == pytest.approx(float(played), rel=1e-9)
    assert flat.expected_final_balance == pytest.approx(float(final), rel=1e-9)


def test_the_known_figure_and_the_house_edge():
    flat = flat_betting(1, 100, 10, 30)
    assert round(flat.probability, 2) == 62.09
    assert result_per_unit_wagered_exactly() == Fraction(-1, 37)
    # Each stake loses 1/37 of itself on average, whatever the stop rule.
    assert flat.result_per_unit_wagered == pytest.approx(-1 / 37, rel=1e-9)
    assert flat.expected_wagered == pytest.approx(2 * flat.expected_rounds)
    assert flat.expected_final_balance - 100 == pytest.approx(-flat.expected_wagered / 37, rel=1e-9)


@pytest.mark.parametrize("plan", [(1, 100, 10, 30), (0.25, 40, 6, 11.5), (1, 1000, 200, 300)])
def test_the_probability_satisfies_the_ruin_recurrence(plan):
    chain = Chain.of(*plan)
    goal = solve(chain)[0]

    def value(k):
        if chain.plays(k):
            return goal[k - chain.k_low]
        return 1.0 if k >= chain.k_high else 0.0

    for k in range(chain.k_low, chain.k_high):
        assert value(k) == pytest.approx(sum(pockets / POCKETS * value(k + jump) for jump, pockets in OUTCOMES),
                                         abs=1e-12)


def test_sessions_played_pocket_by_pocket_agree():
    # Dozen 1 (1-12) and column 1 (1, 4, ..., 34): the four pockets of both, and zero with the losers.
    plan, sessions = (1, 100, 10, 30), 4000
    generator = random.Random(23)
    goals = rounds = 0
    for _ in range(sessions):
        chips = 100
        while chips < 110 and chips - 2 >= 70:
            pocket = generator.randrange(37)
            wins = (1 <= pocket <= 12) + (pocket % 3 == 1)
            chips += 3 * wins - 2
            rounds += 1
        goals += chips >= 110
    flat = flat_betting(*plan)
    share = flat.probability / 100
    error = math.sqrt(share * (1 - share) / sessions)
    assert abs(goals / sessions - share) < 4 * error
    assert rounds / sessions == pytest.approx(flat.expected_rounds, rel=0.06)


@pytest.mark.parametrize("plan, probability, rounds", [
    ((1, 100, 0, 30), 100, 0),  # at the goal before any round
    ((1, 100, 10, 1), 0, 0),  # no round fits within the loss limit
])
def test_a_session_that_plays_no_round(plan, probability, rounds):
    flat = flat_betting(*plan)
    assert (flat.probability, flat.expected_rounds, flat.expected_final_balance) == (probability, rounds, 100)
    assert flat.result_per_unit_wagered is None


@pytest.mark.parametrize("plan, max_states, reason", [
    ((0.001, 100, 10, 30), None, "stakes 0.00 on each bet"),
    ((0.01, 10000, 5000, 6000), None, "more than the 1000000 this solve takes"),
    ((1, 100, 10, 30), 20, "38 balances to solve, more than the 20"),
])
def test_plans_it_refuses_say_why(plan, max_states, reason):
    options = {} if max_states is None else {"max_states": max_states}
    with pytest.raises(ExactOddsError, match=reason):
        flat_betting(*plan, **options)
