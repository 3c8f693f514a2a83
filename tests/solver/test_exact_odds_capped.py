"""Plans whose stakes stop growing: flat stakes, capped progressions, stakes
that fall to nothing from some step on. Nothing bounds the step of such a
plan; the solver holds the steps up to a top step and adds the chance of
climbing past it to the residual. Checked against a chain built state by
state and cut at two step limits (the answer does not move), against the
plain-Python model of the simulator, and across the two builds."""

import math
import random
import time
import types

import pytest

import Morvane_odds
from morvane_table.table import progression
from tests.support import model
from tests.support.chain import reference_chain

CAPPED = progression.plan_progressions(cap_dozen=8, cap_column=5)  # 1, 1, 2, 3, 5, 8, 8, ... and 1, 1, 1, 2, 3, 5, 5, ...
FLAT = progression.plan_progressions(flat_stakes=True)


def one_then_nothing(step):
    return 1 if step == 0 else 0


def up_to_three(step):
    return min(step + 1, 3)


PLANS = {
    # (plan, its probability in percent from an independent solver, when known)
    "flat": ((1, 100, 10, 30, *FLAT), 0.0041213),
    "capped": ((1, 100, 10, 30, *CAPPED), 23.727186),
    "capped-half-unit": ((0.5, 100, 10, 30, *CAPPED), None),
    "becomes-constant": ((1, 60, 6, 20, up_to_three, up_to_three), None),
    # Only step 0 stakes anything: the balance stands still above it, until a
    # win resets the step (at least 4 pockets in 37 every round above step 2).
    "nothing-after-step-0": ((1, 100, 10, 20, one_then_nothing, lambda step: 0), None),
}


def solve(plan, **options):
    return Morvane_odds.exact_odds(*plan, **options)


@pytest.mark.parametrize("name", PLANS)
def test_both_builds_solve_it_alike(name):
    plan, published = PLANS[name]
    bands, per_state = solve(plan), solve(plan, per_state=True)
    assert bands["converged"] and per_state["converged"]
    assert bands["states"] == per_state["states"]
    for key in ("probability", "expected_rounds", "expected_final_balance"):
        assert bands[key] == pytest.approx(per_state[key], rel=1e-9, abs=1e-9), key
    if published is not None:
        assert round(bands["probability"], 7 if published < 1 else 6) == published


@pytest.mark.parametrize("name", ["flat", "capped", "becomes-constant"])
def test_a_chain_cut_at_two_step_limits_gives_the_same_answer(name):
    plan, _ = PLANS[name]
    low, high = reference_chain(*plan, top=40), reference_chain(*plan, top=80)
    assert low[0] == pytest.approx(high[0], abs=1e-10)  # percent: 1e-12 as a share
    assert low[1:3] == pytest.approx(high[1:3], rel=1e-12)
    r = solve(plan)
    assert r["probability"] == pytest.approx(high[0], abs=1e-9)
    assert r["expected_rounds"] == pytest.approx(high[1], rel=1e-9)
    assert r["expected_final_balance"] == pytest.approx(high[2], rel=1e-9)
    assert r["residual"] <= 1e-12


@pytest.mark.parametrize("name", ["capped", "capped-half-unit", "nothing-after-step-0"])
def test_the_simulators_model_agrees_within_its_interval(name):
    plan, _ = PLANS[name]
    dozen, column = plan[4:]
    host = types.SimpleNamespace(modified_fibonacci_1=dozen, modified_fibonacci_2=column)
    rng = random.Random(sum(map(hash, plan[:4])))
    sessions = 4000
    wins = sum(model.simulate(*plan[:4], spinwright=host, rng=rng) == "yes" for _ in range(sessions))
    p = solve(plan)["probability"] / 100
    assert abs(wins / sessions - p) <= 4 * math.sqrt(p * (1 - p) / sessions)


def test_the_progression_is_asked_a_bounded_number_of_steps_and_fast():
    # Sessions climb past step 40: the solver looks 136 steps further to see
    # that the stakes have settled, and merges the steps above 33.
    asked = []

    def dozen(step):
        asked.append(step)
        return CAPPED[0](step)

    start = time.perf_counter()
    solve((1, 100, 10, 30, dozen, CAPPED[1]))
    assert time.perf_counter() - start < 2
    assert asked == list(range(len(asked))) and 10 < len(asked) < 200


def test_stakes_that_change_high_up_are_not_taken_for_settled():
    # Capped until step 150, then four times the cap: the stakes have not
    # settled below step 40 by the steps asked, so nothing is merged; the
    # chance of climbing past step 40 is measured instead, and the figure
    # is the capped plan's.
    asked = []

    def dozen(step):
        asked.append(step)
        return CAPPED[0](step) if step < 150 else 32

    r = solve((1, 100, 10, 30, dozen, CAPPED[1]))
    assert 150 < max(asked) < 200
    assert r["probability"] == pytest.approx(solve(PLANS["capped"][0])["probability"], abs=1e-10)
    assert r["residual"] <= 1e-12 and r["states"] > solve(PLANS["capped"][0])["states"]


def test_a_progression_that_keeps_growing_is_not_cut():
    # The stakes outgrow the bankroll long before the first top step: the
    # chain ends there, as it always did, and nothing is left out.
    asked = []

    def dozen(step):
        asked.append(step)
        return progression.modified_fibonacci_1(step)

    r = solve((1, 1000, 100, 300, dozen, progression.modified_fibonacci_2))
    assert len(asked) < 20 and r["residual"] <= 1e-12
    assert r["probability"] == pytest.approx(44.50861712988, abs=1e-8)


def test_flat_stakes_over_a_wide_range():
    # Long sessions (thousands of rounds) that climb high: the top is raised
    # until the chance of climbing past it is below 1e-13.
    plan = (1, 1000, 100, 300, *FLAT)
    r, per_state = solve(plan), solve(plan, per_state=True)
    assert r["converged"] and r["residual"] <= 1e-12 and r["states"] == per_state["states"]
    for key in ("probability", "expected_rounds", "expected_final_balance"):
        assert r[key] == pytest.approx(per_state[key], rel=1e-9, abs=1e-9), key


# Plans whose wins lead back against the flow at every step past the cap:
# the band solve models each repeating level of such steps as one signal.
# Small and mid-size (about 390,000 states), capped and flat.
LEVEL_PLANS = {
    "capped-small": (1, 100, 10, 30, *CAPPED),
    "flat-small": (1, 100, 10, 30, *FLAT),
    "capped-half-unit": (0.5, 100, 10, 30, *CAPPED),
    "capped-dozen-only": (0.5, 100, 10, 30, progression.plan_progressions(cap_dozen=5)[0],
                          progression.modified_fibonacci_2),
    "capped-mid": (0.125, 100, 10, 30, *CAPPED),
    "flat-mid": (0.125, 100, 10, 30, *FLAT),
    # Sessions of over 2000 rounds: the residual the solve may stop at grows
    # with the visits (rounding), and is taken from the visits as they come
    # out, not from those of the start.
    "flat-long": (0.25, 1000, 100, 300, *FLAT),
}
MID = {"capped-mid", "flat-mid"}


@pytest.mark.parametrize("name", LEVEL_PLANS)
def test_capped_and_flat_plans_on_the_bands_agree_with_the_states(name):
    plan = LEVEL_PLANS[name]
    bands, per_state = solve(plan), solve(plan, per_state=True)
    assert bands["converged"] and bands["residual"] <= 1e-12 * max(1.0, bands["expected_rounds"])
    # Within what rounding leaves of visits as many as the rounds (and the
    # ending): 4 ulps of 1 per visit, or 1e-12.
    assert bands["residual"] <= max(1e-12, 4 * 2.220446049250313e-16 * (bands["expected_rounds"] + 1))
    assert bands["states"] == per_state["states"]
    for key in ("probability", "expected_rounds", "expected_final_balance", "expected_wagered",
                "probability_below_start"):
        assert bands[key] == pytest.approx(per_state[key], rel=1e-9, abs=1e-9), key
    assert bands["stops"] == pytest.approx(per_state["stops"], abs=1e-8)
    for rule, rows in per_state["final_balances"].items():
        ours = bands["final_balances"][rule]
        assert [b for b, _ in ours] == [b for b, _ in rows], rule  # every balance a session can end at
        assert [p for _, p in ours] == pytest.approx([p for _, p in rows], abs=1e-8), rule
    assert bands["final_balance_percentiles"] == per_state["final_balance_percentiles"]
    if name in MID:
        # The default answered on the bands, with the levels' model: the
        # state-by-state solve takes more iterations on these plans.
        assert bands["iterations"] < per_state["iterations"]


@pytest.mark.parametrize("name", ["capped-small", "flat-small", "capped-half-unit"])
def test_the_picture_of_capped_and_flat_plans_agrees_with_the_states(name):
    plan = LEVEL_PLANS[name]
    bands = solve(plan, length=True, exposure=True)
    per_state = solve(plan, per_state=True, length=True, exposure=True)
    assert bands["length"]["mean"] == pytest.approx(per_state["length"]["mean"], rel=1e-9)
    assert bands["length"]["sd"] == pytest.approx(per_state["length"]["sd"], rel=1e-8)
    assert bands["length"]["percentiles"] == per_state["length"]["percentiles"]
    assert [row["step"] for row in bands["exposure"]] == [row["step"] for row in per_state["exposure"]]
    for mine, ref in zip(bands["exposure"], per_state["exposure"]):
        assert mine == {**ref, "probability": pytest.approx(ref["probability"], abs=1e-8)}
