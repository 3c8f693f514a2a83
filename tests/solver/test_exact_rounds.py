"""Sessions of limited length from Morvane_odds.exact_odds(rounds=N): the
sessions that have reached the goal, hit the loss limit or the other stop
by round N, those still playing after it and their balances. Checked
against the state-by-state build, the length's own distribution and the
unlimited figures they converge to, sessions of the plain-Python model cut
after N rounds, and every path of small plans counted out."""

from __future__ import annotations

import math
import types
import random
from fractions import Fraction
from itertools import accumulate

import pytest

import Morvane_odds
from tests.solver.test_exact_picture import IDS, PLANS, assert_mean_within, assert_within, full, kolmogorov_distance
from tests.support import model
from tests.support.chain import rules
from tests.support.fakehost import column_multiplier, dozen_multiplier

STOPS = ("goal", "loss_limit", "other")


def one(step):
    return 1


def limited(plan, rounds, **options):
    return Morvane_odds.exact_odds(*full(plan), rounds=rounds, **options)["rounds_limited"]


# --- the bands against the state-by-state build ------------------------------

@pytest.mark.parametrize("rounds", [1, 7, 60])
@pytest.mark.parametrize("plan", PLANS, ids=IDS)
def test_bands_and_the_state_by_state_build_agree(plan, rounds):
    fast, reference = limited(plan, rounds), limited(plan, rounds, per_state=True)
    assert fast["rounds"] == reference["rounds"] == rounds
    assert fast["stops"] == pytest.approx(reference["stops"], abs=1e-8)  # percent: 1e-10 as a share
    assert fast["still_playing"] == pytest.approx(reference["still_playing"], abs=1e-8)
    # The same balances, each with the same share.
    assert [b for b, _ in fast["still_playing_balances"]] == [b for b, _ in reference["still_playing_balances"]]
    assert [p for _, p in fast["still_playing_balances"]] == pytest.approx(
        [p for _, p in reference["still_playing_balances"]], abs=1e-8)
    for key in ("still_playing_expected_balance", "expected_balance", "expected_rounds", "expected_wagered"):
        if reference[key] is None:
            assert fast[key] is None, key
        else:
            assert fast[key] == pytest.approx(reference[key], rel=1e-10, abs=1e-8), key


# --- against the solver's own figures -----------------------------------------

@pytest.mark.parametrize("plan", PLANS, ids=IDS)
def test_the_limited_figures_agree_with_the_length_and_add_up(plan):
    r = Morvane_odds.exact_odds(*full(plan), length=True)
    distribution = r["length"]["distribution"]
    for rounds in sorted({1, 3, len(distribution) // 2 or 1, len(distribution) - 1 or 1}):
        lim = limited(plan, rounds)
        # Ended by round N: the sessions of length at most N.
        ended = sum(distribution[:rounds + 1]) if rounds < len(distribution) else 100 - lim["still_playing"]
        assert sum(lim["stops"].values()) == pytest.approx(ended, abs=1e-8), rounds
        assert sum(lim["stops"].values()) + lim["still_playing"] == pytest.approx(100, abs=1e-8)
        rows = lim["still_playing_balances"]
        assert [b for b, _ in rows] == sorted({b for b, _ in rows}) and all(p > 0 for _, p in rows)
        assert sum(p for _, p in rows) == pytest.approx(lim["still_playing"], abs=1e-8)
        if rows:
            mean = sum(b * p for b, p in rows) / sum(p for _, p in rows)
            assert lim["still_playing_expected_balance"] == pytest.approx(mean, rel=1e-10)
        # E[min(T, N)] = sum over t < N of P(T > t).
        if rounds < len(distribution):
            survival = [100 - c for c in accumulate(distribution)]
            assert lim["expected_rounds"] == pytest.approx(sum(survival[:rounds]) / 100, rel=1e-10)
        assert lim["expected_rounds"] <= rounds + 1e-12 and lim["expected_rounds"] <= r["expected_rounds"] + 1e-9


@pytest.mark.parametrize("plan", [PLANS[0], PLANS[3], PLANS[7]], ids=[IDS[0], IDS[3], IDS[7]])
def test_the_limited_figures_converge_to_the_unlimited_ones(plan):
    r = Morvane_odds.exact_odds(*full(plan))
    previous = None
    gaps = []
    for rounds in (5, 50, 500, 5000):
        lim = limited(plan, rounds)
        if previous is not None:
            # Sessions only ever end: every stop's share grows with N.
            assert all(lim["stops"][s] >= previous["stops"][s] - 1e-9 for s in STOPS)
            assert lim["expected_rounds"] >= previous["expected_rounds"] - 1e-9
        gaps.append(max(abs(lim["stops"][s] - r["stops"][s]) for s in STOPS))
        previous = lim
    assert gaps == sorted(gaps, reverse=True)
    lim = previous
    assert lim["still_playing"] < 1e-8
    assert lim["stops"] == pytest.approx(r["stops"], abs=1e-8)
    assert lim["expected_rounds"] == pytest.approx(r["expected_rounds"], rel=1e-9)
    assert lim["expected_balance"] == pytest.approx(r["expected_final_balance"], rel=1e-10)
    assert lim["expected_wagered"] == pytest.approx(r["expected_wagered"], rel=1e-9)


# --- against sessions of the plain-Python model ------------------------------

@pytest.mark.parametrize("plan, rounds", [(PLANS[0], 25), (PLANS[1], 15), (PLANS[7], 8)], ids=[IDS[0], IDS[1], IDS[7]])
def test_sessions_of_the_model_cut_after_n_rounds_follow_the_figures(plan, rounds):
    lim = limited(plan, rounds)
    base_unit, balance, goal, max_loss, dozen, column = full(plan)
    host = types.SimpleNamespace(modified_fibonacci_1=dozen, modified_fibonacci_2=column)
    rng = random.Random(rounds)
    runs = []
    for _ in range(4000):
        record = model.Session()
        model.simulate(base_unit, balance, goal, max_loss, spinwright=host, rng=rng, record=record, rounds=rounds)
        runs.append(record)
    n = len(runs)
    for stop in STOPS:
        assert_within(sum(s.stop == stop for s in runs) / n, lim["stops"][stop] / 100, n, stop)
    playing = [s for s in runs if s.stop is None]
    assert_within(len(playing) / n, lim["still_playing"] / 100, n, "still playing")
    # Every balance a session still plays at is listed, and the balances
    # follow the listed distribution (given that the session plays on).
    rows = dict(lim["still_playing_balances"])
    assert all(s.final_balance in rows for s in playing)
    support = sorted(rows)
    cdf = [c / lim["still_playing"] for c in accumulate(rows[b] for b in support)]
    assert kolmogorov_distance([s.final_balance for s in playing], support, cdf) <= 1.95 / math.sqrt(len(playing))
    assert_mean_within([s.final_balance for s in playing], lim["still_playing_expected_balance"], "balance")
    assert_mean_within([s.rounds for s in runs], lim["expected_rounds"], "rounds")
    assert_mean_within([s.wagered for s in runs], lim["expected_wagered"], "wagered")
    assert_mean_within([s.final_balance for s in runs], lim["expected_balance"], "balance of all")


# --- every path counted --------------------------------------------------------

def every_path(plan, rounds):
    """Each session of at most `rounds` rounds, path by path, with exact
    probabilities: ({stop: share}, {balance: share still playing})."""
    start, floor, target, moves = rules(*plan)
    stops = dict.fromkeys(STOPS, Fraction(0))
    playing = {}

    def walk(state, share, played):
        if not floor <= state[0] < target:
            stops["goal" if state[0] >= target else "other"] += share
            return
        outcomes = moves(state)
        if outcomes is None:
            stops["loss_limit"] += share
        elif played == rounds:
            playing[state[0]] = playing.get(state[0], Fraction(0)) + share
        else:
            for pockets, after in outcomes:
                walk(after, share * Fraction(pockets, 37), played + 1)

    walk(start, Fraction(1), 0)
    return stops, playing


@pytest.mark.parametrize("plan, rounds", [
    ((1, 100, 1, 4, one, one), 1),
    ((1, 100, 1, 4, one, one), 8),            # flat stakes: a cycle of three rounds
    ((1, 30, 4, 12, lambda s: 2, lambda s: 1), 7),  # four outcomes above step 2
    ((1, 40, 6, 15, lambda s: 2 * dozen_multiplier(s), lambda s: -1), 6),  # the "other" stop
    ((0.5, 20, 3, 5, dozen_multiplier, column_multiplier), 9),
], ids=["flat-1", "flat-8", "steps", "other-stop", "fibonacci"])
def test_every_path_of_a_small_plan_counted(plan, rounds):
    stops, playing = every_path(plan, rounds)
    assert sum(stops.values()) + sum(playing.values()) == 1
    for per_state in (False, True):
        lim = limited(plan, rounds, per_state=per_state)
        assert lim["stops"] == pytest.approx({s: 100 * float(p) for s, p in stops.items()}, abs=1e-10)
        assert lim["still_playing"] == pytest.approx(100 * float(sum(playing.values())), abs=1e-10)
        assert lim["still_playing_balances"] == [
            (b, pytest.approx(100 * float(playing[b]), abs=1e-10)) for b in sorted(playing) if playing[b]]


def test_the_flat_plan_by_hand():
    # From 100 with a unit on each bet, goal 101, loss limit 96: a win from
    # the start reaches the goal; a loss leaves 98 (step 1), whose loss
    # leaves 96 (stopped) and whose win 99 (step 0), whose win is the start
    # again and whose loss leaves 97 (stopped). After 2 rounds: p at the
    # goal, q q stopped, q p still playing at 99.
    p, q = 12 / 37, 25 / 37
    lim = limited((1, 100, 1, 4, one, one), 2)
    assert lim["stops"] == pytest.approx({"goal": 100 * p, "loss_limit": 100 * q * q, "other": 0})
    assert lim["still_playing_balances"] == [(99, pytest.approx(100 * q * p))]
    assert lim["still_playing_expected_balance"] == pytest.approx(99)
    assert lim["expected_balance"] == pytest.approx(101 * p + 96 * q * q + 99 * q * p)
    assert lim["expected_rounds"] == pytest.approx(1 + q)
    assert lim["expected_wagered"] == pytest.approx(2 * (1 + q))


@pytest.mark.parametrize("goal, max_loss, stop", [(0, 10, "goal"), (10, -1, "other"), (10, 1, "loss_limit")])
def test_a_session_over_before_its_first_round(goal, max_loss, stop):
    lim = limited((1, 100, goal, max_loss, one, one), 10)
    assert lim == {"rounds": 10, "stops": {**dict.fromkeys(STOPS, 0.0), stop: 100.0}, "still_playing": 0.0,
                   "still_playing_balances": [], "still_playing_expected_balance": None, "expected_balance": 100,
                   "expected_rounds": 0.0, "expected_wagered": 0.0,
                   "chips": {"expected_result": 0.0, "result_per_unit_wagered": None}}


def test_balances_keep_the_simulators_types():
    assert all(type(b) is int for b, _ in limited((2, 100, 20, 40), 5)["still_playing_balances"])
    assert all(type(b) is float for b, _ in limited((0.5, 50, 5, 12), 5)["still_playing_balances"])


def test_only_asked_for():
    assert "rounds_limited" not in Morvane_odds.exact_odds(1, 100, 10, 20, dozen_multiplier, column_multiplier)
    assert "rounds_limited" not in Morvane_odds.exact_odds(1, 100, 10, 20, dozen_multiplier, column_multiplier,
                                                           rounds=None)


# --- refusals -------------------------------------------------------------------

MESSAGE = r"^rounds must be None or a whole number from 1 to 1000000000$"


@pytest.mark.parametrize("rounds, error", [
    (0, ValueError), (-1, ValueError), (-(10**30), ValueError), (10**9 + 1, ValueError), (10**30, ValueError),
    (1.0, TypeError), (float("nan"), TypeError), (True, TypeError), (False, TypeError), ("5", TypeError),
    ([5], TypeError),
])
def test_rounds_must_be_a_whole_number_of_at_least_one(rounds, error):
    with pytest.raises(error, match=MESSAGE):
        Morvane_odds.exact_odds(1, 100, 10, 20, dozen_multiplier, column_multiplier, rounds=rounds)


def test_rounds_take_ints_of_other_types():
    class Rounds(int):
        pass

    class Index:
        def __index__(self):
            return 4

    expected = limited((1, 100, 10, 20), 4)
    assert limited((1, 100, 10, 20), Rounds(4)) == expected == limited((1, 100, 10, 20), Index())


@pytest.mark.parametrize("per_state, most", [(False, "47,789,725"), (True, "7,168,458")], ids=["bands", "per-state"])
def test_too_many_rounds_for_the_plan_are_refused_before_the_solve(per_state, most):
    # 12,555 states: a billion rounds of them would take hours.
    with pytest.raises(Morvane_odds.PlanTooLarge, match=(
            r"^rounds=1000000000 is too many for this plan: playing its 12,555 states forward that many rounds would "
            r"take about \d+ (hours|minutes) here, more than the 10 minutes allowed; at most " + most +
            r" rounds are taken for it$")):
        Morvane_odds.exact_odds(1, 1000, 100, 300, dozen_multiplier, column_multiplier, rounds=10**9,
                                per_state=per_state)
