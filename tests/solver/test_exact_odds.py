"""Exact odds (Morvane_odds.exact_odds) against hand-solved plans, the
module's own 10000-session estimate, a plain replay of the simulator's rules,
and its refusals."""

import decimal
import gc
import math
import random
import types

import pytest

import Morvane
import Morvane_odds
from tests.support import model
from tests.support.chain import reference_chain
from tests.support.fakehost import column_multiplier, dozen_multiplier

P_WIN = 12 / 37  # the first dozen at step 2 or below
P_LOSE = 25 / 37


def exact(base_unit, balance, goal, max_loss, dozen=dozen_multiplier, column=column_multiplier, **options):
    return Morvane_odds.exact_odds(base_unit, balance, goal, max_loss, dozen, column, **options)


def one(step):
    return 1


STAND_IN = types.SimpleNamespace(modified_fibonacci_1=dozen_multiplier, modified_fibonacci_2=column_multiplier)


class CountingRandom:
    """One randint per round played: counts the rounds of a model session."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.spins = 0

    def randint(self, a, b):
        self.spins += 1
        return self.rng.randint(a, b)


def replay(plan, rng):
    """One session by the plain-Python model of the simulator: (won, rounds)."""
    before = rng.spins
    won = model.simulate(*plan, spinwright=STAND_IN, rng=rng) == "yes"
    return won, rng.spins - before


# --- plans solvable by hand (flat stakes of one unit on each bet) ----------

def test_goal_of_one_unit_with_a_loss_limit_of_two_units():
    # 100 -> stake 2 -> 98: a dozen win pays 3 and reaches 101; a loss leaves
    # 98 at step 1, where the next stake would cross the floor.
    r = exact(1, 100, 1, 2, one, one)
    assert r["probability"] == pytest.approx(100 * P_WIN, abs=1e-12)
    assert r["expected_rounds"] == pytest.approx(1.0, abs=1e-12)
    assert r["expected_final_balance"] == pytest.approx(P_WIN * 101 + P_LOSE * 98, abs=1e-12)
    assert r["converged"] and r["residual"] <= 1e-12


@pytest.mark.parametrize("unit", [1, 0.5, 0.25])
def test_goal_of_one_unit_with_a_loss_limit_of_four_units(unit):
    # h(100,0) = p + q p h(99,0), h(99,0) = p h(100,0): the loss at 99 leaves
    # 97 at step 1, below reach of the next stake; so does 96 at step 2.
    p, q = P_WIN, P_LOSE
    r = exact(unit, 100 * unit, unit, 4 * unit, one, one)
    assert r["probability"] == pytest.approx(100 * p / (1 - q * p * p), abs=1e-10)
    assert r["expected_rounds"] == pytest.approx((1 + q + q * p) / (1 - q * p * p), abs=1e-10)
    final = (101 * p + 97 * p * q * q + 96 * q * q) / (1 - q * p * p)
    assert r["expected_final_balance"] == pytest.approx(final * unit, abs=1e-9)
    assert r["grid_cents"] == round(100 * unit)


@pytest.mark.parametrize(
    "goal, max_loss, probability, final",
    [(0, 10, 100.0, 100), (-5, 10, 100.0, 100), (0.004, 10, 100.0, 100), (10, -1, 0.0, 100)],
)
def test_session_over_before_its_first_round_asks_no_progression(goal, max_loss, probability, final):
    def refuse(step):
        raise AssertionError("no progression may be asked")

    r = exact(1, 100, goal, max_loss, refuse, refuse)
    assert r["probability"] == probability
    assert r["expected_rounds"] == 0.0
    assert r["expected_final_balance"] == final


def test_loss_limit_of_zero_stops_before_the_first_round():
    r = exact(1, 100, 10, 0)
    assert (r["probability"], r["expected_rounds"], r["expected_final_balance"]) == (0.0, 0.0, 100.0)


def test_each_step_is_asked_once_dozen_first():
    asked = []

    def dozen(step):
        asked.append(("dozen", step))
        return dozen_multiplier(step)

    def column(step):
        asked.append(("column", step))
        return column_multiplier(step)

    exact(1, 100, 20, 30, dozen, column)
    steps = [s for kind, s in asked if kind == "dozen"]
    assert steps == list(range(len(steps))) and len(steps) > 3
    assert asked == [(kind, s) for s in steps for kind in ("dozen", "column")]


# --- against the module's estimate and a replay of the rules ---------------

PLANS = [(1, 100, 10, 20), (0.5, 50, 5, 12), (0.25, 30, 3, 6.5), (2, 100, 30, 24), (0.1, 10, 1, 3.3)]


@pytest.fixture
def progressions(monkeypatch):
    """The stand-in progressions as Morvane's Spinwright, without recording
    (the estimate asks them a million times)."""
    monkeypatch.setattr(Morvane, "Spinwright", STAND_IN)


@pytest.mark.parametrize("plan", PLANS, ids=str)
def test_estimate_lies_within_four_standard_errors(plan, progressions, capsys):
    r = exact(*plan)
    random.seed(hash(plan) & 0xFFFF)
    estimate = Morvane.Morvane_Percentage(*plan)
    p = r["probability"] / 100
    standard_error = 100 * math.sqrt(p * (1 - p) / 10000)
    assert 0 < p < 1
    assert abs(estimate - r["probability"]) <= 4 * standard_error


@pytest.mark.parametrize("plan", PLANS, ids=str)
def test_mean_rounds_of_a_replay_lie_within_four_standard_errors(plan):
    r = exact(*plan)
    rng = CountingRandom(sum(map(hash, plan)))
    sessions = [replay(plan, rng) for _ in range(5000)]
    rounds = [n for _, n in sessions]
    mean = sum(rounds) / len(rounds)
    sd = math.sqrt(sum((n - mean) ** 2 for n in rounds) / (len(rounds) - 1))
    assert abs(mean - r["expected_rounds"]) <= 4 * sd / math.sqrt(len(rounds))
    wins = sum(won for won, _ in sessions) / len(sessions)
    p = r["probability"] / 100
    assert abs(wins - p) <= 4 * math.sqrt(p * (1 - p) / len(sessions))


AWKWARD = [
    (0.07, 10.01, 0.99, 1.3, dozen_multiplier, column_multiplier),
    (0.3, 5, 0.6, 1.9, dozen_multiplier, column_multiplier),
    (1.15, 20.2, 2.3, 9.99, dozen_multiplier, column_multiplier),
    (0.125, 3, 0.5, 0.8, dozen_multiplier, column_multiplier),  # stakes round half to even, credits don't
    (0.05, 0.3, 0.2, 0.1, one, one),  # float floor 0.3 - 0.1 just below 0.2
    (1, 30, 4, 12, lambda s: [1, 2, 1, 3][s % 4], lambda s: [2, 1, 1][s % 3]),
    (0.5, 12, 3, 6, lambda s: 1.5 * dozen_multiplier(s), column_multiplier),
    (1, 30, 4, 12, lambda s: 2, lambda s: 1),  # a column-only win above step 2 returns to its own state
]


@pytest.mark.parametrize("plan", AWKWARD, ids=lambda p: "/".join(map(str, p[:4])))
def test_chain_agrees_with_one_built_by_the_interpreter(plan):
    probability, rounds, final, states = reference_chain(*plan)
    r = exact(*plan)
    assert r["states"] == states
    assert r["probability"] == pytest.approx(probability, abs=1e-8)
    assert r["expected_rounds"] == pytest.approx(rounds, rel=1e-9)
    assert r["expected_final_balance"] == pytest.approx(final, rel=1e-9)


def test_larger_loss_limit_never_lowers_the_probability():
    limits = [0, 1, 2, 3, 4.5, 7, 10, 16, 25, 40, 80]
    figures = [exact(1, 100, 10, limit)["probability"] for limit in limits]
    assert figures[0] == 0.0
    assert all(b >= a - 1e-9 for a, b in zip(figures, figures[1:]))
    assert figures[-1] > figures[3] + 10


def test_larger_goal_never_raises_the_probability():
    figures = [exact(0.5, 100, goal, 20)["probability"] for goal in (0.5, 1, 2, 5, 10, 20, 40)]
    assert all(b <= a + 1e-9 for a, b in zip(figures, figures[1:]))


@pytest.mark.parametrize("plan", [(0.5, 50, 5, 12), (2, 100, 20, 40), (0.3, 20, 2, 4)], ids=str)
def test_reduced_grid_gives_the_figures_of_the_plain_cents_grid(plan):
    reduced = exact(*plan)
    plain = exact(*plan, reduce_grid=False)
    assert reduced["grid_cents"] > 1 and plain["grid_cents"] == 1
    assert reduced["states"] == plain["states"]
    for key in ("probability", "expected_rounds", "expected_final_balance"):
        assert reduced[key] == pytest.approx(plain[key], rel=1e-10, abs=1e-10)


def test_grid_follows_amounts_of_steps_asked_on_the_way():
    # Whole units up to step 3, then quarter units: the chain is rebuilt on
    # the finer grid and agrees with the plain cents grid.
    def dozen(step):
        return dozen_multiplier(step) + (0.25 if step >= 4 else 0)

    reduced = exact(1, 100, 10, 30, dozen, column_multiplier)
    plain = exact(1, 100, 10, 30, dozen, column_multiplier, reduce_grid=False)
    assert reduced["grid_cents"] == 25
    assert reduced["probability"] == pytest.approx(plain["probability"], abs=1e-10)


def quarter_from_step_4(step):
    return dozen_multiplier(step) + (0.25 if step >= 4 else 0)


@pytest.mark.parametrize("plan", [
    (2, 100, 20, 40),                # ints throughout: the balance stays an int
    (0.13, 50, 5, 12),               # a cents grid of 1 with rounded stakes
    (0.07, 20.01, 3.5, 6.33),        # odd cents in every amount
    (1, 100.5, 10, 30),              # an int unit on a balance with cents
    (1, 100, 10, 30, quarter_from_step_4),  # rebuilt on a finer grid on the way
    (0.5, 100, 10, 40, quarter_from_step_4, one),
    # Multipliers that fall as often as they rise: wins lead back against
    # the flow into over a hundred bands, too many for the preconditioner
    # (the iteration then works without it).
    (0.25, 20, 3.5, 20, lambda s: [0, 3, 1, 4, 2][s % 5] + s // 5, lambda s: [2, 0, 1][s % 3] + s // 3),
], ids=str)
def test_bands_give_the_figures_of_the_chain_built_state_by_state(plan):
    # The default keeps the chain as bands of balances per step and class and
    # sweeps them; per_state builds every state through the money rules and
    # solves with the general sparse solver: two builds, two solvers.
    fast = exact(*plan)
    reference = exact(*plan, per_state=True)
    assert (fast["states"], fast["grid_cents"]) == (reference["states"], reference["grid_cents"])
    assert fast["converged"] and reference["converged"]
    for key in ("probability", "expected_rounds", "expected_final_balance"):
        assert fast[key] == pytest.approx(reference[key], rel=1e-10, abs=1e-9), key


@pytest.mark.parametrize("plan", [(1, 1000, 100, 300), (0.1, 500, 50, 200), (2, 2000, 1000, 1000)], ids=str)
def test_preconditioner_does_the_bulk_of_the_work(plan):
    # Without it BiCGSTAB needs 26, 42 and 43 iterations on these plans (one
    # per sweep pair); with the balance-shift model of the back-flow about
    # nine. A broken transform or model still converges, only slowly, so the
    # count is what shows it.
    r = exact(*plan)
    assert r["converged"] and r["iterations"] <= 15


def test_benchmark_plan_against_its_published_figure():
    # The first benchmark workload; a regression guard for the whole chain.
    r = exact(1, 1000, 100, 300)
    assert r["converged"] and r["residual"] <= 1e-12
    assert r["probability"] == pytest.approx(44.50861712988, abs=1e-8)
    assert r["expected_rounds"] == pytest.approx(80.315686363, abs=1e-6)


# --- refusals ---------------------------------------------------------------

@pytest.mark.parametrize(
    "plan",
    [
        (0, 100, 10, 20, one, one),
        (1, 100, 10, 20, lambda s: 0, lambda s: 0),
        (0.001, 50, 5, 10, one, lambda s: 0),  # stakes and credits round to 0.00
        (0.0, 100, 10, 20, one, one),
    ],
    ids=["base-unit-0", "zero-progressions", "rounding-to-nothing", "base-unit-0.0"],
)
def test_plans_that_never_end_are_refused_by_the_simulators_rule(monkeypatch, plan):
    """The one rule, and the one message, of the simulator: the plan named,
    and the balance it never leaves (which the simulator may hold as a
    float where the solver starts from an int)."""
    with pytest.raises(Morvane_odds.PlanNeverEnds) as solver:
        exact(*plan)
    host = types.SimpleNamespace(modified_fibonacci_1=plan[4], modified_fibonacci_2=plan[5])
    monkeypatch.setattr(Morvane, "Spinwright", host)
    with pytest.raises(ValueError) as simulator:
        Morvane.Morvane_Simulator(*plan[:4])
    start, _, balance = str(solver.value).rpartition(" balance of ")
    assert str(simulator.value) in (str(solver.value), f"{start} balance of {float(balance)!r}")
    assert start.startswith(f"a session with base_unit={plan[0]!r}, initial_balance={plan[1]!r}, goal={plan[2]!r} "
                            f"and max_loss={plan[3]!r} never ends: no step of the progression from 0 to 999 ")


def test_stakes_of_nothing_with_credits_that_move_the_balance_are_no_endless_plan():
    # 0.002 stakes 0.00 but a dozen win credits 0.01: every session climbs to
    # the goal, through steps without bound; the stakes are the same at every
    # step, so the steps above the top are merged and the plan is solved.
    r = exact(0.002, 100, 1, 2, one, one, max_states=100_000)
    assert r["converged"] and r["residual"] <= 1e-12
    assert r["probability"] == pytest.approx(100, abs=1e-9)
    assert r["expected_final_balance"] == pytest.approx(101, abs=1e-9)
    assert r["stops"]["loss_limit"] == 0


@pytest.mark.parametrize(
    "plan, options",
    [((1, 1000, 100, 300), {"max_states": 1000}), ((0.01, 1e6, 1e5, 1e5), {})],
    ids=["limit", "fine-grid"],
)
def test_state_space_too_large_is_refused_with_its_size(plan, options):
    with pytest.raises(Morvane_odds.PlanTooLarge, match=r"^the state space is too large: sessions of this plan reach "
                                                        r"more than [\d,]+ states, more than max_states \([\d,]+\)$"):
        exact(*plan, **options)


@pytest.mark.parametrize("which", ["dozen", "column"])
def test_progression_error_reaches_the_caller_unchanged(which):
    error = LookupError("no such step")

    def failing(step):
        if step == 3:
            raise error
        return 1

    dozen, column = (failing, one) if which == "dozen" else (one, failing)
    with pytest.raises(LookupError) as info:
        exact(1, 100, 10, 20, dozen, column)
    assert info.value is error


@pytest.mark.parametrize("value", ["1", decimal.Decimal(1), None, 1j])
def test_multiplier_that_is_no_int_or_float_is_refused(value):
    with pytest.raises(TypeError, match="^a dozen multiplier must be an int or a float"):
        exact(1, 100, 10, 20, lambda s: value, one)


def test_refusals_are_the_solvers_own_value_errors():
    # MemoryError means an allocation that failed, never a refused plan.
    assert issubclass(Morvane_odds.PlanRefused, ValueError) and not issubclass(Morvane_odds.PlanRefused, MemoryError)
    for refusal in (Morvane_odds.PlanTooLarge, Morvane_odds.PlanNeverEnds, Morvane_odds.PlanNotConverged):
        assert issubclass(refusal, Morvane_odds.PlanRefused)
    with pytest.raises(Morvane_odds.PlanRefused, match=r"^initial_balance \(100000000000000\.0\) is too large for the "
                                                       r"exact solver, which takes amounts below 10\*\*13$"):
        exact(1, 1e14, 10, 20)


class Emptying:
    """A progression that, each time it is asked, empties every dictionary
    holding it (gc.get_referrers): the keyword dictionary of the call, when
    it was given by keyword."""

    def __init__(self, progression):
        self.progression = progression

    def __call__(self, step):
        for holder in gc.get_referrers(self):
            if type(holder) is dict:
                holder.clear()
        return self.progression(step)


def test_progressions_that_empty_the_keywords_of_the_call():
    figures = Morvane_odds.exact_odds(**{"base_unit": 1, "initial_balance": 100, "goal": 10, "max_loss": 20,
                                         "dozen_multiplier": Emptying(dozen_multiplier),
                                         "column_multiplier": Emptying(column_multiplier)})
    assert figures == exact(1, 100, 10, 20)


@pytest.mark.parametrize(
    "args, kwargs",
    [((1, 100, 10), {}), ((1, 100, 10, 20, one, one), {"max_states": 0}), ((1, 100, 10, 20, one, one), {"bad": 1})],
)
def test_malformed_calls_are_refused(args, kwargs):
    with pytest.raises((TypeError, ValueError)):
        Morvane_odds.exact_odds(*args, **kwargs)



# --- references -------------------------------------------------------------

class Multiplier(float):
    """A float the host returns (a subclass: taken by its value)."""


@pytest.mark.parametrize("case", ["solved", "subclass", "over-at-once", "progression-raises", "refused-type",
                                  "too-large", "zero", "not-converged"])
def test_no_reference_or_memory_leaks_on_any_path(case):
    from tests.support.leakcheck import assert_stable, raises

    error = LookupError("no such step")
    odd = Multiplier(1.0)
    text = "1"
    base_unit, balance = 0.5, 50.0

    def failing(step):
        if step == 2:
            raise error
        return 1

    calls = {
        "solved": lambda: exact(base_unit, balance, 5, 12),
        "over-at-once": lambda: exact(base_unit, balance, 0, 12),
        "progression-raises": raises(LookupError, exact, base_unit, balance, 5, 12, failing, one, exact=error),
        "subclass": lambda: exact(base_unit, balance, 5, 12, lambda s: odd, one),
        "refused-type": raises(TypeError, exact, base_unit, balance, 5, 12, lambda s: text, one),
        "too-large": raises(Morvane_odds.PlanTooLarge, exact, base_unit, balance, 5, 12, max_states=10),
        "zero": raises(Morvane_odds.PlanNeverEnds, exact, base_unit, balance, 5, 12, lambda s: 0, lambda s: 0),
        # Stakes that stay zero for 60 steps: sessions too long to solve.
        "not-converged": raises(Morvane_odds.PlanNotConverged, exact, 1, 100, 10, 30, *[lambda s: 0 if s < 60 else 1] * 2),
    }
    slow = case in ("zero", "not-converged")
    assert_stable(calls[case], watched=(error, odd, text, base_unit, balance), repeat=5 if slow else 40,
                  warmup=2 if slow else 3)
