"""What `morvane explore` solves: maps of goals against loss limits solved
by anti-diagonals (each cell against exact_odds for its own plan), and the
inverse question (the plan found reaches the target, the one a cent the
other way does not). The command itself: tests/standin/test_explore.py."""

from __future__ import annotations

import threading
import time

import pytest

import Morvane_odds
from morvane_table.planning import inverse, planmap
from morvane_table.table import progression

DOZEN, COLUMN = progression.modified_fibonacci_1, progression.modified_fibonacci_2


def solved(base_unit, balance, goal, max_loss):
    return Morvane_odds.exact_odds(base_unit, balance, goal, max_loss, DOZEN, COLUMN)


def amounts(low, high, step):
    return planmap.amounts(round(low * 100), round(high * 100), round(step * 100))


# -- diagonals against plans ------------------------------------------------------

MAPS = {
    "the 1/1000 neighbourhood": (1, 1000, amounts(86, 114, 4), amounts(286, 314, 4)),
    "the default map of 0.5/100": (0.5, 100, amounts(5, 50, 5), amounts(10, 100, 10)),
    "half-cent steps off the grid": (0.5, 100.5, amounts(0.5, 12.5, 1.5), amounts(0.5, 27.5, 3)),
    "a base unit of 0.125": (0.125, 100, amounts(5, 15, 5), amounts(10, 30, 10)),
    "a bankroll with cents": (1, 1000.37, amounts(50.5, 100.5, 25), amounts(100.01, 300.01, 50)),
    "goals of 0 and loss limits of 0": (0.2, 50, amounts(0, 2, 0.5), amounts(0, 2, 0.5)),
}


@pytest.mark.parametrize("base_unit, balance, goals, losses", MAPS.values(), ids=MAPS.keys())
def test_each_cell_of_a_map_solved_by_diagonals_is_exact_odds_of_its_plan(base_unit, balance, goals, losses):
    plan_map = planmap.compute(base_unit, balance, goals, losses, threads=2, diagonals=True)
    assert plan_map.method == "diagonals"
    for cell in plan_map.all_cells():
        figures = solved(base_unit, balance, cell.goal, cell.max_loss)
        assert cell.refused is None
        assert cell.probability == pytest.approx(figures["probability"], abs=1e-10)
        assert cell.expected_rounds == pytest.approx(figures["expected_rounds"], rel=1e-10, abs=1e-12)
        assert cell.expected_final_balance == pytest.approx(figures["expected_final_balance"], rel=1e-10)


def test_a_diagonal_gives_every_plan_of_it_and_asks_each_step_once():
    asked = []

    def dozen(step):
        asked.append(("dozen", step))
        return DOZEN(step)

    def column(step):
        asked.append(("column", step))
        return COLUMN(step)

    goals, losses = [124, 100, 76, 0, 401], [276, 300, 324, 400, -1]
    figures = Morvane_odds.exact_odds_diagonal(1, 1000, goals, losses, dozen, column)
    steps = [step for _, step in asked]
    assert asked[::2] == [("dozen", s) for s in range(len(asked) // 2)] and steps[1::2] == steps[::2]
    for goal, loss, got in zip(goals[:3], losses[:3], figures):
        want = solved(1, 1000, goal, loss)
        assert got["probability"] == pytest.approx(want["probability"], abs=1e-10) and got["converged"]
        assert got["residual"] <= 1e-12 and got["grid_cents"] == 100
    # Over before the first round, as exact_odds has them.
    assert figures[3]["probability"] == 100.0 and figures[3]["expected_final_balance"] == 1000
    assert figures[4]["probability"] == 0.0 and figures[4]["states"] == 0


@pytest.mark.parametrize("goals, losses, error, message", [
    ([10, 20], [20, 20], Morvane_odds.PlanRefused, "must add up to the same amount"),
    ([10], [20, 30], ValueError, "differ in length"),
    ([10], ["20"], TypeError, "max_loss must be an int or a float, not str"),
    (10, [20], TypeError, "not iterable"),
])
def test_a_diagonal_refuses_plans_that_do_not_make_one(goals, losses, error, message):
    with pytest.raises(error, match=message):
        Morvane_odds.exact_odds_diagonal(1, 1000, goals, losses, DOZEN, COLUMN)


def test_a_diagonal_of_sessions_that_never_end_is_refused_as_exact_odds_refuses_them():
    def zero(step):
        return 0

    with pytest.raises(Morvane_odds.PlanNeverEnds) as diagonal:
        Morvane_odds.exact_odds_diagonal(1, 100, [10, 20], [20, 10], zero, zero)
    with pytest.raises(Morvane_odds.PlanNeverEnds) as plan:
        Morvane_odds.exact_odds(1, 100, 10, 20, zero, zero)
    assert str(diagonal.value) == str(plan.value)


def test_a_progression_that_fails_ends_the_diagonal_with_its_own_error():
    failure = RuntimeError("no multiplier")

    def dozen(step):
        if step == 4:
            raise failure
        return DOZEN(step)

    with pytest.raises(RuntimeError) as caught:
        Morvane_odds.exact_odds_diagonal(1, 1000, [100], [300], dozen, COLUMN)
    assert caught.value is failure


def test_a_progression_that_empties_the_keyword_dictionary_frees_nothing_in_use():
    import gc

    def dozen(step):
        for referrer in gc.get_referrers(dozen):
            if isinstance(referrer, dict) and "goals" in referrer:
                referrer.clear()  # the only reference to the amounts and the lists passed by keyword
        return DOZEN(step)

    figures = Morvane_odds.exact_odds_diagonal(base_unit=float("0.5"), initial_balance=float("100"),
                                               goals=[float(g) for g in (10, 20)], max_losses=[float(m) for m in (40, 30)],
                                               dozen_multiplier=dozen, column_multiplier=COLUMN)
    assert [f["probability"] for f in figures] == pytest.approx(
        [solved(0.5, 100, 10, 40)["probability"], solved(0.5, 100, 20, 30)["probability"]], abs=1e-10)


def test_a_diagonal_too_large_is_refused_like_a_plan():
    with pytest.raises(Morvane_odds.PlanTooLarge, match="the state space is too large"):
        Morvane_odds.exact_odds_diagonal(0.01, 100000, [100], [30000], DOZEN, COLUMN, max_states=1_000_000)


class Multiplier:
    """A multiplier of no number type the host returns: refused, after being looked at."""


@pytest.mark.parametrize("case", ["solved", "over-at-once", "progression-raises", "refused-type", "too-large",
                                  "sums-differ", "not-a-sequence", "progress-raises"])
def test_a_diagonal_leaks_no_reference_or_memory_on_any_path(case):
    from tests.support.leakcheck import assert_stable, raises

    error = LookupError("no such step")
    odd = Multiplier()
    base_unit, balance = 0.5, 50.0
    goals, losses = [5, 7, 3], [12, 10, 14]

    def diagonal(goals=goals, losses=losses, dozen=DOZEN, column=COLUMN, **options):
        return Morvane_odds.exact_odds_diagonal(base_unit, balance, goals, losses, dozen, column, **options)

    def failing(step):
        if step == 2:
            raise error
        return 1

    def stop(share):
        raise error

    calls = {
        "solved": diagonal,
        "over-at-once": lambda: diagonal([0, 0], [12, -1]),
        "progression-raises": raises(LookupError, diagonal, dozen=failing, exact=error),
        "refused-type": raises(TypeError, diagonal, dozen=lambda s: odd),
        "too-large": raises(Morvane_odds.PlanTooLarge, diagonal, max_states=10),
        "sums-differ": raises(Morvane_odds.PlanRefused, diagonal, [5, 6], [12, 12]),
        "not-a-sequence": raises(TypeError, diagonal, goals, 12),
        "progress-raises": raises(LookupError, diagonal, progress=stop, exact=error),
    }
    assert_stable(calls[case], watched=(error, odd, base_unit, balance, goals[0], losses[0]), repeat=30)


def test_diagonals_solved_side_by_side_give_the_figures_solved_one_after_the_other():
    goals, losses = amounts(80, 120, 5), amounts(280, 320, 5)
    alone = planmap.compute(1, 1000, goals, losses, threads=1, diagonals=True)
    together = planmap.compute(1, 1000, goals, losses, threads=4, diagonals=True)
    assert together.cells == alone.cells


def test_the_numeric_work_of_a_diagonal_lets_other_threads_run():
    """While one thread solves a diagonal of a fine grid, another keeps
    running Python code: the solve does not hold the interpreter's lock."""
    done = threading.Event()
    beats = []

    def solve():
        Morvane_odds.exact_odds_diagonal(0.02, 1000, [10], [100], DOZEN, COLUMN)
        done.set()

    worker = threading.Thread(target=solve)
    started = time.perf_counter()
    worker.start()
    while not done.is_set():
        beats.append(time.perf_counter())
        time.sleep(0.001)
    worker.join()
    took = time.perf_counter() - started
    # With the lock held throughout, this thread could not beat at all until the end.
    assert len(beats) > 20 and beats[len(beats) // 2] - started < took


def test_ctrl_c_stops_a_diagonal_promptly():
    import _thread

    timer = threading.Timer(0.3, _thread.interrupt_main)
    started = time.perf_counter()
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        Morvane_odds.exact_odds_diagonal(0.01, 1000, [10], [300], DOZEN, COLUMN)
    assert time.perf_counter() - started < 2.0
    timer.cancel()


def test_ctrl_c_stops_a_map_and_the_solves_under_way_on_every_thread():
    """Signals reach the main thread only: the solves on the others are
    ended through their progress, so the map stops at once, not when the
    solves under way would have finished (seconds each here)."""
    import _thread

    threads = threading.active_count()
    timer = threading.Timer(0.3, _thread.interrupt_main)
    started = time.perf_counter()
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        planmap.compute(0.01, 1000, amounts(10, 40, 10), [900], threads=2, diagonals=False)
    assert time.perf_counter() - started < 1.5
    timer.join()
    assert threading.active_count() == threads  # no solve left running


DIAGONAL = (0.02, 1000, [10, 20, 30], [100, 90, 80])  # 350,000 states: most of a second


def test_a_diagonal_tells_progress_the_share_done_from_zero_to_one():
    shares = []
    figures = Morvane_odds.exact_odds_diagonal(*DIAGONAL, DOZEN, COLUMN, progress=shares.append)
    assert figures == Morvane_odds.exact_odds_diagonal(*DIAGONAL, DOZEN, COLUMN)
    assert shares[0] == 0.0 and shares[-1] == 1.0 and shares == sorted(shares)
    assert all(type(s) is float for s in shares) and any(0.15 < s < 1.0 for s in shares), shares


def test_a_diagonal_takes_progress_by_keyword_only_and_callable():
    with pytest.raises(TypeError, match="^progress must be callable or None, not int$"):
        Morvane_odds.exact_odds_diagonal(1, 1000, [100], [300], DOZEN, COLUMN, progress=5)
    with pytest.raises(TypeError):
        Morvane_odds.exact_odds_diagonal(1, 1000, [100], [300], DOZEN, COLUMN, 20_000_000, None)


# -- the inverse question -------------------------------------------------------------

def probability(base_unit, balance, goal, max_loss):
    return solved(base_unit, balance, goal, max_loss)["probability"]


@pytest.mark.parametrize("solve_for, target", [("goal", 60), ("goal", 25.5), ("max-loss", 30), ("max-loss", 50),
                                               ("balance", 30)])
def test_the_plan_found_reaches_the_target_and_the_next_cent_does_not(solve_for, target):
    answer = inverse.solve(solve_for, target, 0.5, 100, 20, 50)
    assert answer.found is not None and answer.reason is None
    assert probability(0.5, answer.balance, answer.goal, answer.max_loss) >= target
    cent = 0.01 if solve_for == "goal" else -0.01
    changed = {"goal": dict(goal=round(answer.goal + cent, 2)),
               "max-loss": dict(max_loss=round(answer.max_loss + cent, 2)),
               "balance": dict(balance=round(answer.balance + cent, 2), max_loss=round(answer.max_loss + cent, 2))}
    neighbour = {"balance": answer.balance, "goal": answer.goal, "max_loss": answer.max_loss, **changed[solve_for]}
    assert probability(0.5, **neighbour) < target
    assert answer.neighbour.odds.probability == pytest.approx(probability(0.5, **neighbour), abs=1e-12)


def test_the_probability_falls_with_the_goal_and_rises_with_the_loss_limit():
    """What makes the bisection exact, on a stretch of the cents grid."""
    by_goal = [probability(0.5, 100, goal / 100, 50) for goal in range(500, 2600, 37)]
    by_loss = [probability(0.5, 100, 20, loss / 100) for loss in range(100, 10000, 173)]
    assert all(a >= b for a, b in zip(by_goal, by_goal[1:]))
    assert all(a <= b for a, b in zip(by_loss, by_loss[1:]))


@pytest.mark.parametrize("solve_for, target, reason", [
    ("goal", 99.9, "even a goal of 0.01 is reached only"),
    ("max-loss", 99, "no loss limit up to 100 reaches the target"),
])
def test_a_target_no_plan_reaches_is_said(solve_for, target, reason):
    answer = inverse.solve(solve_for, target, 0.5, 100, 20, 50)
    assert answer.found is None and reason in answer.reason
