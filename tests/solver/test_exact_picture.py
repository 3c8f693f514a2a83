"""The whole picture of a plan from Morvane_odds.exact_odds: how sessions end
(every final balance by stop, its percentiles, the chance of ending below
the start), what they stake in all, how long they last (length=True) and
how deep they go (exposure=True). Each figure is checked against the
state-by-state build and against sessions of the plain-Python model."""

from __future__ import annotations

import math
import random
import types
from bisect import bisect_right
from itertools import accumulate

import pytest

import Morvane_odds
from tests.support import model
from tests.support.fakehost import column_multiplier, dozen_multiplier

P_WIN = 12 / 37


def one(step):
    return 1


def full(plan):
    """A plan as (base_unit, balance, goal, max_loss, dozen, column)."""
    return plan if len(plan) == 6 else (*plan, dozen_multiplier, column_multiplier)


def picture(plan, **options):
    return Morvane_odds.exact_odds(*full(plan), length=True, exposure=True, **options)


# A stake a win pays back short of: a column-only win loses money, and a
# balance can fall below the loss limit in a round (the "other" stop).
def short_column(step):
    return -1


PLANS = [
    (1, 100, 10, 20),
    (0.5, 50, 5, 12),
    (0.25, 30, 3, 6.5),
    (0.07, 10.01, 0.99, 1.3),
    (0.125, 3, 0.5, 0.8),                      # stakes round half to even, credits do not
    (1, 30, 4, 12, lambda s: 2, lambda s: 1),  # a column-only win above step 2 stays put
    (1, 30, 4, 12, lambda s: [1, 2, 1, 3][s % 4], lambda s: [2, 1, 1][s % 3]),
    (1, 40, 6, 15, lambda s: 2 * dozen_multiplier(s), short_column),  # the "other" stop
    (1, 100, 10, 30, lambda s: dozen_multiplier(s) + (0.25 if s >= 4 else 0), column_multiplier),
]
IDS = ["/".join(map(str, p[:4])) + ("" if len(p) == 4 else "*") for p in PLANS]


def endings(r):
    """{(balance, stop): percent}."""
    return {(b, stop): p for stop, rows in r["final_balances"].items() for b, p in rows}


# --- the bands against the state-by-state build ------------------------------

@pytest.mark.parametrize("plan", PLANS, ids=IDS)
def test_bands_give_the_picture_of_the_chain_built_state_by_state(plan):
    fast = picture(full(plan))
    reference = picture(full(plan), per_state=True)
    assert fast["converged"] and reference["converged"]
    ours, theirs = endings(fast), endings(reference)
    assert ours.keys() == theirs.keys()  # every balance a session can end at, and no other
    for key in theirs:
        assert ours[key] == pytest.approx(theirs[key], abs=1e-8), key  # percent: 1e-10 as a share
    assert fast["final_balance_percentiles"] == reference["final_balance_percentiles"]
    for key in ("probability_below_start", "expected_wagered", "result_per_unit_wagered"):
        assert fast[key] == pytest.approx(reference[key], rel=1e-10, abs=1e-8), key
    assert fast["stops"] == pytest.approx(reference["stops"], abs=1e-8)
    a, b = fast["length"], reference["length"]
    assert (a["mean"], a["sd"]) == pytest.approx((b["mean"], b["sd"]), rel=1e-10)
    assert a["percentiles"] == b["percentiles"]
    assert a["distribution"] == pytest.approx(b["distribution"], abs=1e-8)
    assert [row["step"] for row in fast["exposure"]] == [row["step"] for row in reference["exposure"]]
    for mine, ref in zip(fast["exposure"], reference["exposure"]):
        assert mine == {**ref, "probability": pytest.approx(ref["probability"], abs=1e-8)}


@pytest.mark.parametrize("plan", PLANS, ids=IDS)
def test_the_picture_is_consistent_with_the_solvers_own_figures(plan):
    r = picture(full(plan))
    rows = [(b, p) for stop_rows in r["final_balances"].values() for b, p in stop_rows]
    assert sum(p for _, p in rows) == pytest.approx(100, abs=1e-8)
    assert all(p > 0 for _, p in rows)
    assert r["stops"]["goal"] == pytest.approx(r["probability"], abs=1e-9)
    assert sum(b * p for b, p in rows) / 100 == pytest.approx(r["expected_final_balance"], rel=1e-10)
    length = r["length"]
    assert length["mean"] == pytest.approx(r["expected_rounds"], rel=1e-10)
    # The distribution runs to the 99th percentile, and no further.
    cdf = list(accumulate(length["distribution"]))
    assert len(cdf) - 1 == length["percentiles"][99] and cdf[-1] >= 99 - 1e-7 and (len(cdf) < 2 or cdf[-2] < 99)
    start = round(plan[1], 2)
    assert r["result_per_unit_wagered"] == pytest.approx((r["expected_final_balance"] - start) / r["expected_wagered"])
    exposure = [row["probability"] for row in r["exposure"]]
    assert exposure[0] == 100 and all(b <= a + 1e-9 for a, b in zip(exposure, exposure[1:])) and exposure[-1] > 0


# --- against sessions of the plain-Python model ------------------------------

def sessions(plan, count, seed):
    base_unit, balance, goal, max_loss, dozen, column = full(plan)
    host = types.SimpleNamespace(modified_fibonacci_1=dozen, modified_fibonacci_2=column)
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        record = model.Session()
        model.simulate(base_unit, balance, goal, max_loss, spinwright=host, rng=rng, record=record)
        out.append(record)
    return out


def assert_within(share, exact, n, what):
    """A sampled share against the exact one: within four standard errors."""
    error = math.sqrt(max(exact * (1 - exact), 1 / n) / n)
    assert abs(share - exact) <= 4 * error, what


def assert_mean_within(values, exact, what):
    n = len(values)
    mean = sum(values) / n
    sd = math.sqrt(sum((v - mean) ** 2 for v in values) / (n - 1))
    assert abs(mean - exact) <= 4 * sd / math.sqrt(n) + 1e-9, what


def kolmogorov_distance(samples, support, cdf):
    """The largest gap between the empirical and the exact distribution
    function, over the values `support` (ascending) where `cdf` is known."""
    ordered = sorted(samples)
    n = len(ordered)
    return max(abs(bisect_right(ordered, x) / n - f) for x, f in zip(support, cdf))


SAMPLED = [PLANS[0], PLANS[1], PLANS[3], PLANS[5], PLANS[7]]


@pytest.mark.parametrize("plan", SAMPLED, ids=[IDS[PLANS.index(p)] for p in SAMPLED])
def test_sessions_of_the_model_follow_the_picture(plan):
    r = picture(full(plan))
    runs = sessions(plan, 4000, seed=sum(map(hash, plan[:4])) & 0xFFFF)
    n = len(runs)
    # Every balance a session ended at is one the picture lists for its stop.
    listed = endings(r)
    assert all((s.final_balance, s.stop) in listed for s in runs)
    for stop, exact in r["stops"].items():
        assert_within(sum(s.stop == stop for s in runs) / n, exact / 100, n, stop)
    # The whole final-balance distribution: the Kolmogorov distance stays
    # below its 99.9% bound for n samples.
    bound = 1.95 / math.sqrt(n)
    balances = sorted({b for b, _ in listed})
    mass = {b: 0.0 for b in balances}
    for (b, _), p in listed.items():
        mass[b] += p / 100
    assert kolmogorov_distance([s.final_balance for s in runs], balances, list(accumulate(mass[b] for b in balances))) <= bound
    for level, balance in r["final_balance_percentiles"].items():
        # At the percentile the sessions' distribution function reaches its level; just below it, not.
        below = sum(s.final_balance < balance for s in runs) / n
        at = sum(s.final_balance <= balance for s in runs) / n
        assert below <= level / 100 + bound and at >= level / 100 - bound
    assert_within(sum(s.final_balance < round(plan[1], 2) for s in runs) / n, r["probability_below_start"] / 100, n,
                  "below start")
    assert_mean_within([s.wagered for s in runs], r["expected_wagered"], "wagered")
    # The length: its mean, its spread and its distribution as far as given.
    length = r["length"]
    rounds = [s.rounds for s in runs]
    assert_mean_within(rounds, length["mean"], "rounds")
    mean = sum(rounds) / n
    squares = [(t - length["mean"]) ** 2 for t in rounds]
    assert_mean_within(squares, length["sd"] ** 2, "variance of the rounds")
    cdf = [f / 100 for f in accumulate(length["distribution"])]
    assert kolmogorov_distance(rounds, range(len(cdf)), cdf) <= bound
    assert mean == pytest.approx(length["mean"], rel=0.1)
    # Exposure: how many sessions staked at each step or deeper.
    for row in r["exposure"]:
        assert_within(sum(s.deepest >= row["step"] for s in runs) / n, row["probability"] / 100, n, row["step"])


# --- plans solved by hand -----------------------------------------------------

def test_one_round_plan():
    # 100 -> stake 2 -> 98: a dozen win reaches 101 (the goal); a loss leaves
    # 98 at step 1, where the stake check stops the session.
    r = picture((1, 100, 1, 2, one, one))
    assert r["final_balances"] == {"goal": [(101, pytest.approx(100 * P_WIN))],
                                   "loss_limit": [(98, pytest.approx(100 * (1 - P_WIN)))], "other": []}
    assert r["final_balance_percentiles"] == {5: 98, 50: 98, 95: 101}
    assert r["probability_below_start"] == pytest.approx(100 * (1 - P_WIN))
    assert r["expected_wagered"] == 2
    assert r["result_per_unit_wagered"] == pytest.approx((101 * P_WIN + 98 * (1 - P_WIN) - 100) / 2)
    assert r["length"] == {"mean": 1, "sd": 0, "percentiles": {50: 1, 90: 1, 99: 1}, "distribution": [0, 100]}
    assert r["exposure"] == [{"step": 0, "probability": 100.0, "dozen_stake": 1, "column_stake": 1, "stake": 2}]


@pytest.mark.parametrize("unit", [1, 0.5])
def test_plan_with_a_cycle(unit):
    # Flat stakes of a unit on each bet, a goal of one unit, a loss limit of
    # four. From 100: a win reaches the goal; a loss leaves 98 at step 1.
    # There a win returns to 99 at step 0, a loss leaves 96, where the stake
    # check stops the session. From 99 a win returns to the start (a cycle of
    # three rounds), a loss leaves 97, stopped. So with c cycles first:
    # T = 3c + 1 at the goal, 3c + 2 at 96 and 3c + 3 at 97.
    p, q = P_WIN, 1 - P_WIN
    cycle = q * p * p
    r = picture((unit, 100 * unit, unit, 4 * unit, one, one))
    scale = 1 / (1 - cycle)
    assert endings(r) == {(101 * unit, "goal"): pytest.approx(100 * p * scale),
                          (96 * unit, "loss_limit"): pytest.approx(100 * q * q * scale),
                          (97 * unit, "loss_limit"): pytest.approx(100 * q * p * q * scale)}
    law = {}
    for c in range(200):
        for rest, share in ((1, p), (2, q * q), (3, q * p * q)):
            law[3 * c + rest] = cycle ** c * share
    distribution = r["length"]["distribution"]
    assert distribution == pytest.approx([100 * law.get(t, 0.0) for t in range(len(distribution))], abs=1e-12)
    mean = sum(t * f for t, f in law.items())
    assert r["length"]["mean"] == pytest.approx(mean)
    assert r["length"]["sd"] == pytest.approx(math.sqrt(sum(t * t * f for t, f in law.items()) - mean * mean))
    # Step 1 is staked at only after a loss from the start: from 99 a loss
    # leaves a balance that cannot stake again. Step 2 is never staked at.
    assert [(row["step"], row["probability"]) for row in r["exposure"]] == [(0, 100), (1, pytest.approx(100 * q))]
    assert r["exposure"][1]["stake"] == 2 * unit


@pytest.mark.parametrize("goal, max_loss, stop", [(0, 10, "goal"), (10, -1, "other")])
def test_a_session_over_before_its_first_round_ends_where_it_starts(goal, max_loss, stop):
    r = picture((1, 100, goal, max_loss, one, one))
    assert r["final_balances"][stop] == [(100, 100.0)]
    assert r["stops"][stop] == 100.0
    assert r["final_balance_percentiles"] == {5: 100, 50: 100, 95: 100}
    assert r["expected_wagered"] == 0 and r["result_per_unit_wagered"] is None
    assert r["length"] == {"mean": 0, "sd": 0, "percentiles": {50: 0, 90: 0, 99: 0}, "distribution": [100]}
    assert r["exposure"] == []


def test_a_stake_check_at_the_start_stops_before_any_stake():
    r = picture((1, 100, 10, 1, one, one))
    assert r["final_balances"]["loss_limit"] == [(100, 100.0)]
    assert r["length"]["distribution"] == [100] and r["exposure"] == []
    assert r["expected_wagered"] == 0 and r["result_per_unit_wagered"] is None


def test_balances_keep_the_simulators_types():
    ints = picture((2, 100, 20, 40))
    floats = picture((0.5, 50, 5, 12))
    assert all(type(b) is int for rows in ints["final_balances"].values() for b, _ in rows)
    assert all(type(b) is float for rows in floats["final_balances"].values() for b, _ in rows)
    assert all(type(v) is int for v in ints["final_balance_percentiles"].values())
    assert all(type(row["stake"]) is float for row in floats["exposure"])


def test_the_lean_default_leaves_out_the_parts_that_cost_solves():
    r = Morvane_odds.exact_odds(1, 100, 10, 20, dozen_multiplier, column_multiplier)
    assert "length" not in r and "exposure" not in r
    assert {"final_balances", "stops", "final_balance_percentiles", "probability_below_start", "expected_wagered",
            "result_per_unit_wagered"} <= r.keys()
    assert picture((1, 100, 10, 20))["final_balances"] == r["final_balances"]


def test_benchmark_plan_picture():
    # The first benchmark workload: the deepest step a session stakes at and
    # the length's percentiles, as regression guards for the whole picture.
    r = picture((1, 1000, 100, 300))
    assert r["converged"]
    assert r["length"]["percentiles"] == {50: 76, 90: 141, 99: 197}
    assert r["length"]["sd"] == pytest.approx(44.4577207732, rel=1e-9)
    last = r["exposure"][-1]
    assert (last["step"], last["dozen_stake"], last["column_stake"], last["stake"]) == (11, 144, 89, 233)


@pytest.mark.parametrize("plan", [(0.5, 50, 5, 12), (0.5, 50, 0, 12), (0.5, 50, 5, 0.5)],
                         ids=["solved", "over-at-once", "stopped-at-once"])
@pytest.mark.parametrize("per_state", [False, True], ids=["bands", "per-state"])
def test_no_reference_or_memory_leaks(plan, per_state):
    from tests.support.leakcheck import assert_stable

    base_unit, balance = plan[:2]
    assert_stable(lambda: picture(plan, per_state=per_state), watched=(base_unit, balance), repeat=30)
