"""The chips of the same sessions from Morvane_odds.exact_odds: the sessions
stop by the strategy's books, and `chips` tells what the table's chips did
in them. Checked against the house edge (every stake loses 1/37 of itself
on average, whatever the stop rule), against every pocket of every round
played forward, against sessions sampled at the stand-in table's layout,
and the bands against the state-by-state build."""

from __future__ import annotations

import math
import random
import types
from bisect import bisect_right
from itertools import accumulate

import pytest

import Morvane_odds
from morvane_table.table.layout import Layout
from morvane_table.table.money import to_cents
from morvane_table.table.progression import plan_progressions
from tests.support import model
from tests.support.fakehost import column_multiplier, dozen_multiplier

DOZEN_1 = ("dozen", 1)
COLUMN_1 = ("column", 1)


def one(step):
    return 1


def full(plan):
    """A plan as (base_unit, balance, goal, max_loss, dozen, column)."""
    return plan if len(plan) == 6 else (*plan, dozen_multiplier, column_multiplier)


def solve(plan, **options):
    return Morvane_odds.exact_odds(*full(plan), **options)


CAPPED = plan_progressions(cap_dozen=8, cap_column=5)
FLAT = plan_progressions(flat_stakes=True)

# The table's progressions, capped and flat stakes, stakes that round half
# to even (the chips' lead then falls as well as rises: 3 x 0.12 - 0.38 at
# 0.125), and progressions that make a column-only win above step 2 pay
# short of its stake or stake a negative column (the lead falls by 3).
PLANS = [
    (1, 100, 10, 30),
    (1, 1000, 100, 300),
    (0.5, 50, 5, 12),
    (2, 100, 20, 50),
    (1, 100, 10, 30, *CAPPED),
    (1, 100, 10, 30, *FLAT),
    (0.5, 30, 6, 10, *FLAT),
    (0.125, 30, 3, 6.5),
    (0.125, 3, 0.5, 0.8),
    (0.07, 10.01, 0.99, 1.3),
    (1, 30, 4, 12, lambda s: [1, 2, 1, 3][s % 4], lambda s: [2, 1, 1][s % 3]),
    (1, 40, 6, 15, lambda s: 2 * dozen_multiplier(s), lambda s: -1),
]
IDS = ["table 1/100/10/30", "table 1/1000/100/300", "table 0.5/50/5/12", "table 2/100/20/50", "capped 8/5",
       "flat 1/100/10/30", "flat 0.5/30/6/10", "rounding 0.125", "rounding 0.125 small", "rounding 0.07",
       "cycling multipliers", "negative column"]
# Where the lead falls its levels are solved in sweeps, as often as sessions come back to them; on
# 0.125/30/3/6.5 (tens of sweeps over thousands of levels of 20 thousand states) that is refused as too
# long (tested below). Every other plan's distribution is solved.
TOO_LONG = "rounding 0.125"
DISTRIBUTED = [(plan, name) for plan, name in zip(PLANS, IDS) if name != TOO_LONG]


# --- the house edge ------------------------------------------------------------

@pytest.mark.parametrize("per_state", [False, True], ids=["bands", "per state"])
@pytest.mark.parametrize("plan", PLANS, ids=IDS)
def test_every_stake_loses_a_37th_of_itself_whatever_the_stop_rule(plan, per_state):
    r = solve(plan, per_state=per_state)
    chips = r["chips"]
    # The chips' mean comes from the books' endings and the lead solved apart from what is staked.
    assert chips["expected_result"] == pytest.approx(-r["expected_wagered"] / 37, rel=1e-9)
    assert chips["result_per_unit_wagered"] == pytest.approx(-100 / 37, rel=1e-9)
    assert chips["residual"] < 1e-9


# --- the bands against the state-by-state build --------------------------------

@pytest.mark.parametrize("plan", PLANS, ids=IDS)
def test_bands_give_the_chips_of_the_chain_built_state_by_state(plan):
    fast, reference = solve(plan)["chips"], solve(plan, per_state=True)["chips"]
    for key in ("expected_result", "sd", "result_per_unit_wagered"):
        assert fast[key] == pytest.approx(reference[key], rel=1e-9, abs=1e-9), key
    assert fast.keys() == reference.keys()
    if "distribution_refused" in reference:
        # Each build weighs the work at its own rate, so the figures in the reason may differ; the reason not.
        assert "too long to find" in fast["distribution_refused"]
        assert "too long to find" in reference["distribution_refused"]
        return
    assert fast["percentiles"] == reference["percentiles"]
    assert fast["probability_ahead"] == pytest.approx(reference["probability_ahead"], abs=1e-8)
    assert [c for c, _ in fast["final_chips"]] == [c for c, _ in reference["final_chips"]]
    assert [p for _, p in fast["final_chips"]] == pytest.approx([p for _, p in reference["final_chips"]], abs=1e-8)


@pytest.mark.parametrize("plan", [p for p, _ in DISTRIBUTED], ids=[n for _, n in DISTRIBUTED])
def test_the_distribution_agrees_with_the_moments_solved_apart(plan):
    chips = solve(plan)["chips"]
    rows = chips["final_chips"]
    assert [c for c, _ in rows] == sorted({c for c, _ in rows})
    assert sum(p for _, p in rows) == pytest.approx(100, abs=1e-8)
    mean = sum(c * p for c, p in rows) / 100
    second = sum(c * c * p for c, p in rows) / 100
    # The distribution comes level by level; the moments from the lead's own solve.
    assert mean == pytest.approx(chips["expected_result"], rel=1e-8, abs=1e-9)
    assert math.sqrt(second - mean * mean) == pytest.approx(chips["sd"], rel=1e-8)
    assert chips["probability_ahead"] == pytest.approx(sum(p for c, p in rows if c > 0), abs=1e-9)
    cdf = list(accumulate(p for _, p in rows))
    for level, value in chips["percentiles"].items():
        at = bisect_right([c for c, _ in rows], value) - 1
        assert cdf[at] >= level - 1e-7 and (at == 0 or cdf[at - 1] < level + 1e-7), level


# --- the chips of the table, pocket by pocket ------------------------------------

def settle(base_unit, dozen, column, balance, step, wins, pocket):
    """The books after one round on `pocket` by the simulator's rules, and
    the chips' change at the stand-in table's layout (first dozen, first
    column): (balance, step, wins, chips change in cents)."""
    stake_1, stake_2 = round(base_unit * dozen(step), 2), round(base_unit * column(step), 2)
    layout = Layout()
    layout.place(DOZEN_1, to_cents(stake_1))
    layout.place(COLUMN_1, to_cents(stake_2))
    chips = layout.payout(pocket) - layout.total()
    balance = round(round(balance - stake_1, 2) - stake_2, 2)

    def credit(multiplier):
        return round(balance + round(3 * base_unit * multiplier, 2), 2)

    in_dozen, in_column = pocket in model.first_dozen, pocket in model.first_column
    if step <= 2:
        if in_dozen:
            return credit(dozen(step)), 0, wins, chips
        return balance, step + 1, wins, chips
    if in_dozen and in_column:
        return credit(dozen(step) + column(step)), 0, 0, chips
    if in_dozen:
        return credit(dozen(step)), 0 if wins + 1 == 3 else step - 1, min(wins + 1, 3), chips
    if in_column:
        return credit(column(step)), step, 0, chips
    return balance, step + 1, 0, chips


def bounds(plan):
    base_unit, balance, goal, max_loss, dozen, column = full(plan)
    start = round(balance, 2)
    return start, start - round(max_loss, 2), start + round(goal, 2)


def plays(plan, balance, step, floor):
    base_unit, _, _, _, dozen, column = full(plan)
    total = round(round(base_unit * dozen(step), 2) + round(base_unit * column(step), 2), 2)
    return balance - total >= floor


def every_pocket(plan, left=1e-13):
    """{chips result in cents: probability}, every pocket of every round
    played forward until the sessions still playing are fewer than `left`."""
    base_unit, _, _, _, dozen, column = full(plan)
    start, floor, target = bounds(plan)
    rounds: dict[tuple, list] = {}  # the 37 pockets of a state's round, those that end alike summed

    def round_of(state):
        if state not in rounds:
            merged: dict[tuple, int] = {}
            for pocket in range(37):
                after = settle(base_unit, dozen, column, *state, pocket)
                merged[after] = merged.get(after, 0) + 1
            rounds[state] = [(pockets / 37, after) for after, pockets in merged.items()]
        return rounds[state]

    now = {(start, 0, 0, 0): 1.0}
    ended: dict[int, float] = {}
    while sum(now.values()) >= left:
        then: dict[tuple, float] = {}
        for (balance, step, wins, chips), p in now.items():
            if not floor <= balance < target or not plays(plan, balance, step, floor):
                ended[chips] = ended.get(chips, 0.0) + p
                continue
            for share, (b, s, w, c) in round_of((balance, step, wins)):
                key = (b, s, w, chips + c)
                then[key] = then.get(key, 0.0) + p * share
        now = then
    return ended


SMALL = [(1, 10, 3, 5), (0.5, 6, 2, 3), (1, 12, 2, 6, one, one), (0.125, 3, 0.5, 0.8), (0.125, 2, 0.3, 0.5),
         (1, 12, 2, 6, lambda s: 2 * dozen_multiplier(s), lambda s: -1)]


@pytest.mark.parametrize("plan", SMALL, ids=["1/10/3/5", "0.5/6/2/3", "flat 1/12/2/6", "rounding 0.125",
                                             "rounding 0.125 2/0.3/0.5", "negative column"])
def test_chips_of_every_pocket_of_every_round(plan):
    exact = every_pocket(plan)
    mean = sum(c * p for c, p in exact.items()) / 100
    sd = math.sqrt(sum((c / 100 - mean) ** 2 * p for c, p in exact.items()))
    for per_state in (False, True):
        chips = solve(plan, per_state=per_state)["chips"]
        assert chips["expected_result"] == pytest.approx(mean, rel=1e-9, abs=1e-11)
        assert chips["sd"] == pytest.approx(sd, rel=1e-9)
        assert "distribution_refused" not in chips
        found = {to_cents(c): p / 100 for c, p in chips["final_chips"]}
        # Every result listed is one a session reaches; the levels stop once fewer than 1e-12 of the
        # sessions are left to place, so results rarer than that together may be left out.
        assert found.keys() <= exact.keys()
        assert sum(p for c, p in exact.items() if c not in found) < 1e-12
        for c, p in exact.items():
            assert found.get(c, 0.0) == pytest.approx(p, abs=1e-11), c


@pytest.mark.parametrize("plan", SMALL[3:] + [PLANS[IDS.index("rounding 0.125 small")], PLANS[-1]],
                         ids=["rounding 0.125", "rounding 0.125 2/0.3/0.5", "negative column", "PLANS rounding 0.125 small",
                              "PLANS negative column"])
def test_the_plans_above_for_a_falling_lead_do_make_it_fall(plan):
    # Else the checks above would not reach the sweeps that take a falling lead.
    assert min(lead_moves(plan)) < 0


def lead_moves(plan):
    """The chips' change less the books' in one round, in cents, for every
    pocket at each step that a session of `plan` can stake at from the start."""
    base_unit, _, _, _, dozen, column = full(plan)
    start, floor, _ = bounds(plan)
    moves = set()
    for step in range(12):
        if not plays(plan, start, step, floor) and step > 0:
            break
        for pocket in range(37):
            balance, _, _, chips = settle(base_unit, dozen, column, start, step, 0, pocket)
            moves.add(chips - to_cents(round(balance - start, 2)))
    return moves


def test_a_one_round_plan_by_hand():
    # Stakes 1 + 1. Books: a dozen win credits 3 (101, the goal); any other
    # pocket leaves 98, where the stakes fail the check. Chips: the dozen
    # alone +1, both +4, the column alone +1 (the books count it lost), none -2.
    chips = solve((1, 100, 1, 2, one, one))["chips"]
    assert chips["final_chips"] == [(-2, pytest.approx(100 * 17 / 37)), (1, pytest.approx(100 * 16 / 37)),
                                    (4, pytest.approx(100 * 4 / 37))]
    assert chips["probability_ahead"] == pytest.approx(100 * 20 / 37)
    assert chips["expected_result"] == pytest.approx(-2 / 37)
    assert chips["percentiles"] == {5: -2, 50: 1, 95: 4}


def test_a_session_over_before_its_first_round_keeps_its_chips():
    chips = solve((1, 100, 10, 0))["chips"]
    assert chips["final_chips"] == [(0, 100.0)] and chips["probability_ahead"] == 0
    assert chips["expected_result"] == 0 and chips["sd"] == 0


# --- sessions sampled at the stand-in table's layout ------------------------------

def table_session(plan, rng):
    """One session: the books by the simulator's rules, the chips as the
    stand-in table's layout pays them. (final balance, chips result in cents)."""
    base_unit, _, _, _, dozen, column = full(plan)
    balance, floor, target = bounds(plan)
    step = wins = chips = 0
    while floor <= balance < target and plays(plan, balance, step, floor):
        balance, step, wins, change = settle(base_unit, dozen, column, balance, step, wins, rng.randint(0, 36))
        chips += change
    return balance, chips


SAMPLED = [(1, 100, 10, 30), (0.5, 50, 5, 12), (1, 100, 10, 30, *CAPPED), (0.125, 3, 0.5, 0.8)]


@pytest.mark.parametrize("plan", SAMPLED, ids=["table 1/100/10/30", "table 0.5/50/5/12", "capped 8/5",
                                               "rounding 0.125"])
def test_sessions_at_the_tables_layout_follow_the_chips(plan):
    base_unit, balance, goal, max_loss, dozen, column = full(plan)
    # The sampler's books are the simulator's: the same spins give the same final balances.
    host = types.SimpleNamespace(modified_fibonacci_1=dozen, modified_fibonacci_2=column)
    for seed in range(20):
        record = model.Session()
        model.simulate(base_unit, balance, goal, max_loss, spinwright=host, rng=random.Random(seed), record=record)
        assert table_session(plan, random.Random(seed))[0] == record.final_balance
    chips = solve(plan)["chips"]
    rng = random.Random(23)
    n = 4000
    results = [table_session(plan, rng)[1] / 100 for _ in range(n)]
    # Every result a session reached is one the distribution lists.
    listed = [c for c, _ in chips["final_chips"]]
    assert set(results) <= set(listed)
    # The whole distribution: the Kolmogorov distance below its 99.9% bound for n samples.
    cdf = [p / 100 for p in accumulate(p for _, p in chips["final_chips"])]
    ordered = sorted(results)
    distance = max(abs(bisect_right(ordered, c) / n - f) for c, f in zip(listed, cdf))
    assert distance <= 1.95 / math.sqrt(n)
    ahead = chips["probability_ahead"] / 100
    assert abs(sum(r > 0 for r in results) / n - ahead) <= 4 * math.sqrt(ahead * (1 - ahead) / n)
    mean = sum(results) / n
    assert abs(mean - chips["expected_result"]) <= 4 * chips["sd"] / math.sqrt(n)


# --- refusals and options -------------------------------------------------------------

@pytest.mark.parametrize("per_state", [False, True], ids=["bands", "per state"])
def test_where_the_lead_falls_over_too_many_levels_the_distribution_is_refused_and_the_moments_stay(per_state):
    # The lead moves by -3, -2, 1, 2, 34 and 36 cents: levels a cent apart over thousands of cents, and
    # tens of sweeps up them. State by state that is refused before the levels, on the bands once the
    # first sweeps tell how many more would come.
    assert {-3, -2, 34, 36} <= lead_moves((0.125, 30, 3, 6.5))
    r = solve((0.125, 30, 3, 6.5), per_state=per_state)
    chips = r["chips"]
    assert "levels" in chips["distribution_refused"] and "too long to find" in chips["distribution_refused"]
    assert not {"final_chips", "percentiles", "probability_ahead"} & chips.keys()
    assert chips["sd"] > 0 and chips["expected_result"] == pytest.approx(-r["expected_wagered"] / 37, rel=1e-9)


@pytest.mark.parametrize("per_state", [False, True], ids=["bands", "per state"])
def test_a_lead_spread_over_too_many_levels_is_refused_before_its_levels(per_state):
    # A column stake of 1.01 at step 1 beside 1.00 at steps 0 and 2: the lead
    # moves by 3.00 or 3.03, so its levels are 3 cents apart over a spread of
    # hundreds: some fifteen thousand solves of the chain, refused at once.
    plan = (1, 100, 10, 30, dozen_multiplier, lambda s: 1.01 if s == 1 else column_multiplier(s))
    chips = solve(plan, per_state=per_state)["chips"]
    assert "levels" in chips["distribution_refused"] and "too long" in chips["distribution_refused"]
    assert chips["result_per_unit_wagered"] == pytest.approx(-100 / 37, rel=1e-9)


def test_chips_false_leaves_them_out_and_the_rest_alone():
    with_chips, without = solve((1, 100, 10, 30)), solve((1, 100, 10, 30), chips=False)
    assert "chips" not in without
    assert {k: v for k, v in with_chips.items() if k not in ("chips", "residual")} == {
        k: v for k, v in without.items() if k != "residual"}


# --- sessions of limited length ---------------------------------------------------------

@pytest.mark.parametrize("per_state", [False, True], ids=["bands", "per state"])
@pytest.mark.parametrize("plan", [PLANS[0], PLANS[4], PLANS[7]], ids=["table", "capped 8/5", "rounding 0.125"])
def test_the_chips_after_n_rounds_lose_a_37th_of_what_they_stake(plan, per_state):
    start = round(plan[1], 2)
    for rounds in (1, 7, 60):
        limited = solve(plan, rounds=rounds, per_state=per_state)["rounds_limited"]
        chips = limited["chips"]
        # The books' balance then and the lead gathered, against what was staked in those rounds.
        assert chips["expected_result"] == pytest.approx(-limited["expected_wagered"] / 37, rel=1e-9)
        assert chips["result_per_unit_wagered"] == pytest.approx(-100 / 37, rel=1e-9)
        assert chips["expected_result"] != pytest.approx(limited["expected_balance"] - start, rel=1e-6)
    # Played long enough, the limited sessions are the whole ones.
    whole = solve(plan, per_state=per_state, rounds=20_000)
    assert whole["rounds_limited"]["chips"]["expected_result"] == pytest.approx(whole["chips"]["expected_result"],
                                                                                 rel=1e-9)


def test_the_first_round_in_chips_by_hand():
    # One round of stakes 1 + 1 at step 0 from 100 (goal 10, loss limit 30):
    # the chips lose 2/37 on average, the books 2 x 25/37 - 1 x 12/37.
    limited = solve((1, 100, 10, 30), rounds=1)["rounds_limited"]
    assert limited["chips"]["expected_result"] == pytest.approx(-2 / 37)
    assert limited["expected_balance"] - 100 == pytest.approx((12 * 1 - 25 * 2) / 37)
