"""What the exact solver takes and what it refuses: the limit on the states a
session reaches (the same on both builds), the memory a solve needs, amounts
of every size and kind, and plans no solve converges on. Nothing is returned
that the solver does not stand behind."""

import fractions
import inspect
import math
import re
import subprocess
import sys

import pytest

import Morvane_odds
from morvane_table.table import progression
from tests.support.fakehost import column_multiplier, dozen_multiplier
from tests.support.leakcheck import SANITIZED

BUILDS = pytest.mark.parametrize("per_state", [False, True], ids=["bands", "per-state"])


def exact(base_unit, balance, goal, max_loss, dozen=dozen_multiplier, column=column_multiplier, **options):
    return Morvane_odds.exact_odds(base_unit, balance, goal, max_loss, dozen, column, **options)


def one(step):
    return 1


# --- the limit on the states a session reaches ------------------------------

# 1/1000/100/300 reaches 12,555 states on a grid of 401 balances and 12 steps:
# the limit counts the states, not the grid (19,248 cells).
REACHED = 12555


@BUILDS
@pytest.mark.parametrize("max_states, refused", [
    (REACHED, None),
    (REACHED - 1, "reach 12,555 states, more than max_states (12,554)"),
    # Past twice the limit counting stops, and the message says so.
    (6000, "reach more than 12,000 states, more than max_states (6,000)"),
], ids=["at-the-limit", "one-over", "far-over"])
def test_the_limit_counts_the_states_a_session_reaches(per_state, max_states, refused):
    if refused is None:
        assert exact(1, 1000, 100, 300, max_states=max_states, per_state=per_state)["states"] == REACHED
        return
    with pytest.raises(Morvane_odds.PlanTooLarge) as info:
        exact(1, 1000, 100, 300, max_states=max_states, per_state=per_state)
    message = str(info.value)
    assert message.startswith("the state space is too large: sessions of this plan ")
    if "more than 12,000" in refused:
        assert "reach more than 12,0" in message and message.endswith("more than max_states (6,000)")
    else:
        assert message.endswith(refused)


@pytest.mark.slow
def test_a_plan_of_many_balances_but_fewer_states_than_the_limit_is_solved():
    # 201,003 balances x 25 steps x 4 classes would pass twenty million; the
    # sessions reach 14 million of them.
    r = exact(0.01, 4577, 443, 1567, progression.modified_fibonacci_1, progression.modified_fibonacci_2)
    assert r["states"] == 14_008_262 and r["converged"]
    assert r["probability"] == pytest.approx(60.148338614306, abs=1e-8)


@pytest.mark.skipif(sys.platform != "linux", reason="the address-space limit is set with setrlimit")
@pytest.mark.skipif(SANITIZED, reason="AddressSanitizer reserves far more address space than the limit set here")
def test_a_solve_that_needs_more_memory_than_there_is_is_refused_before_it_starts():
    # Under a 160 MiB address space: the bands (about 36 MiB) solve the plan,
    # the state-by-state build (about 390 MiB) is refused naming its needs,
    # and a plan of 14 million states is refused while its states are counted.
    script = """
import resource, sys
resource.setrlimit(resource.RLIMIT_AS, (160 << 20, 160 << 20))
import Morvane_odds
from morvane_table.table import progression as p
plan = (0.125, 1000, 100, 300, p.modified_fibonacci_1, p.modified_fibonacci_2)
print(Morvane_odds.exact_odds(*plan)["states"])
for args, options in ((plan, {"per_state": True}), ((0.01, 4577, 443, 1567, *plan[4:]), {})):
    try:
        Morvane_odds.exact_odds(*args, **options)
    except Morvane_odds.PlanTooLarge as error:
        print(error)
"""
    child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    states, per_state, counting = child.stdout.splitlines()
    assert states == "1767301"
    needed, available = (float(x) for x in re.search(
        r"^the state space is too large: sessions of this plan reach 1,767,301 states, and solving them state by "
        r"state needs about (\d+) MiB, more than the (\d+) MiB of memory available$", per_state).groups())
    assert 300 < needed < 500 and available < 160
    assert re.search(r"^the state space is too large: sessions of this plan reach more than [\d,]+ states, and solving"
                     r" them needs more than \d+ MiB, more than the \d+ MiB of memory available$", counting)


# --- amounts ----------------------------------------------------------------

class Unit(float):
    pass


class Whole(int):
    pass


def numpy_float(value):
    numpy = pytest.importorskip("numpy")
    return numpy.float64(value)


@pytest.mark.parametrize("make", [Unit, numpy_float, lambda v: fractions.Fraction(v).__float__()],
                         ids=["float-subclass", "numpy.float64", "plain"])
def test_float_subclasses_are_taken_by_their_value(make):
    plain = exact(0.5, 50, 5, 12)
    r = exact(make(0.5), make(50.0), make(5.0), make(12.0), lambda s: make(float(dozen_multiplier(s))), column_multiplier)
    assert r == plain


def test_int_subclasses_and_bools_are_taken_by_their_value():
    plain = exact(1, 100, 10, 30)
    assert exact(True, Whole(100), Whole(10), Whole(30), lambda s: Whole(dozen_multiplier(s)), column_multiplier) == plain


def test_a_stake_beyond_the_solvers_range_that_no_balance_covers_stops_the_session():
    # From step 4 on the stake is out of reach of any balance in play: a
    # session stops there whether it is 10**6 units or 10**40.
    def huge(power):
        return lambda s: dozen_multiplier(s) if s < 4 else 10**power

    within = exact(1, 100, 10, 30, huge(6), column_multiplier)
    assert exact(1, 100, 10, 30, huge(40), column_multiplier) == within
    assert exact(1, 100, 10, 30, lambda s: dozen_multiplier(s) if s < 4 else 1e40, column_multiplier) == within


@pytest.mark.parametrize("args, message", [
    ((1, 10**20, 10, 30), r"^initial_balance \(100000000000000000000\) is too large for the exact solver, "
                          r"which takes amounts below 10\*\*13$"),
    ((1, 100, 10**20, 30), r"^goal \(100000000000000000000\) is too large"),
    ((1, 100, 10, 30, lambda s: -10**40), r"^a stake or credit \(-10000000000000000000000000000000000000000\) is too large"),
    ((1, 100, 10, 30, lambda s: -10**400), r"^a stake or credit \(an int of about 401 digits\) is too large"),
    ((float("nan"), 100, 10, 30), r"^a stake or credit \(nan\) is not a finite amount$"),
    ((1, float("inf"), 10, 30), r"^initial_balance \(inf\) is not a finite amount$"),
], ids=["balance", "goal", "negative-stake", "long-int", "nan-unit", "inf-balance"])
def test_amounts_the_solver_cannot_hold_are_refused_plainly(args, message):
    with pytest.raises(Morvane_odds.PlanRefused, match=message):
        exact(*args)


@pytest.mark.parametrize("base_unit", [0, 0.0, 0.0001])
def test_stakes_that_are_all_zero_never_end(base_unit):
    # The stand-in's Fibonacci is asked up to step 999 (a 209-digit int),
    # without any complaint about the size of its multipliers; the refusal is
    # the never-ending rule the simulator shares.
    with pytest.raises(Morvane_odds.PlanNeverEnds,
                       match=rf"^a session with base_unit={base_unit!r}, .* never ends: no step of the progression "
                             r"from 0 to 999 stakes or credits an amount that changes its balance of 100$"):
        exact(base_unit, 100, 10, 30, lambda s: 1 if base_unit else progression.modified_fibonacci_1(s),
              lambda s: 1 if base_unit else progression.modified_fibonacci_2(s))


# --- convergence -----------------------------------------------------------

@pytest.mark.parametrize("base_unit, probability", [
    (1e-3, 61.549029599), (1e-4, 67.767851170), (1e-5, 63.455640751), (1e-7, 69.481998620),
])
def test_tiny_base_units_converge_in_a_few_iterations(base_unit, probability):
    # Stakes round to nothing for the first steps, so sessions last thousands
    # to hundreds of thousands of rounds; the figures stay those of the
    # state-by-state solve (checked below) and within the possible range.
    r = exact(base_unit, 100, 10, 30, progression.modified_fibonacci_1, progression.modified_fibonacci_2)
    assert r["converged"] and r["iterations"] <= 15
    assert r["probability"] == pytest.approx(probability, abs=1e-6)
    assert 70 <= r["expected_final_balance"] < 110 + 1
    # The residual bounds the error of the probability (as a share), and
    # stays far below anything a figure is read to.
    assert r["residual"] <= 1e-9


@pytest.mark.parametrize("base_unit", [1e-4, 1e-7])
def test_tiny_base_units_agree_state_by_state(base_unit):
    plan = (base_unit, 100, 10, 30, progression.modified_fibonacci_1, progression.modified_fibonacci_2)
    bands, per_state = exact(*plan), exact(*plan, per_state=True)
    assert bands["states"] == per_state["states"]
    assert abs(bands["probability"] - per_state["probability"]) <= 100 * (bands["residual"] + per_state["residual"])


@BUILDS
def test_a_plan_no_solve_converges_on_is_refused_not_returned(per_state):
    # Nothing is staked for the first 60 steps: a session wanders for about
    # 10**9 idle rounds per round that moves the balance.
    idle = [lambda s: 0 if s < 60 else 1] * 2
    with pytest.raises(Morvane_odds.PlanNotConverged,
                       match=r"^the solver did not converge on this plan: after \d+ iterations the residual is still "
                             r"\S+, so its probability could be off by that much \(as a share\)$"):
        exact(1, 100, 10, 30, *idle, per_state=per_state)


def test_max_states_is_checked_before_anything_is_asked():
    asked = []
    with pytest.raises(ValueError, match="max_states"):
        exact(1, 100, 10, 30, lambda s: asked.append(s) or 1, one, max_states=0)
    assert asked == []


@pytest.mark.parametrize("function", [Morvane_odds.exact_odds, Morvane_odds.exact_odds_diagonal])
def test_the_documented_default_limit_is_the_exported_one(function):
    assert inspect.signature(function).parameters["max_states"].default == Morvane_odds.DEFAULT_MAX_STATES
