"""`morvane explore`: maps of goals against loss limits solved by
anti-diagonals (each cell against exact_odds for its own plan), the
inverse question (the plan found reaches the target, the one a cent the
other way does not), and the command's output, files and refusals."""

from __future__ import annotations

import csv
import json
import threading
import time

import pytest

import Morvane_odds
from morvane_table.planning import inverse, planmap
from morvane_table.records import paths
from morvane_table.table import progression
from morvane_table.main import main
from tests.support.charts import needs_matplotlib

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


# -- the command -----------------------------------------------------------------------

@pytest.fixture
def data_home(tmp_path, monkeypatch):
    """The player's data folder in tmp_path (XDG_DATA_HOME, or APPDATA on Windows): where the maps go."""
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path / "data"))
    monkeypatch.setenv("APPDATA", str(tmp_path / "data"))
    return paths.maps_dir()


def test_explore_prints_a_small_map_and_writes_its_csv(data_home, capsys):
    assert main(["explore", "--goals", "10:30:10", "--max-losses", "20:60:20"]) == 0
    out = capsys.readouterr().out
    rows = [line.split() for line in out.splitlines() if line.strip().startswith(("10.00", "20.00", "30.00"))
            and len(line.split()) == 4]
    assert [row[0] for row in rows] == ["10.00", "20.00", "30.00"]
    assert float(rows[1][2]) == pytest.approx(probability(0.5, 100, 20, 40), abs=0.005)
    (table,) = data_home.glob("*.csv")
    with open(table, newline="") as file:
        cells = list(csv.DictReader(file))
    assert len(cells) == 9 and cells[0].keys() >= {"goal", "max_loss", "probability", "expected_final_balance"}
    assert float(cells[4]["probability"]) == pytest.approx(probability(0.5, 100, 20, 40), abs=1e-10)
    assert f"CSV file: {table}" in out
    assert "Highest probability:" in out and "goal 10.00, loss limit 60.00" in out


@needs_matplotlib
def test_explore_draws_the_heat_map(data_home, capsys):
    assert main(["explore", "--goals", "10:30:10", "--max-losses", "20:60:20"]) == 0
    (chart,) = data_home.glob("*.png")
    assert chart.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n" and chart.stat().st_size > 10_000
    assert f"Heat map: {chart}" in capsys.readouterr().out


def test_explore_json_is_one_document_with_every_cell(data_home, capsys):
    assert main(["explore", "--goals", "10:20:10", "--max-losses", "20:60:20", "--json"]) == 0
    document = json.loads(capsys.readouterr().out)
    assert [(c["goal"], c["max_loss"]) for c in document["cells"]] == [(g, m) for g in (10, 20) for m in (20, 40, 60)]
    for cell in document["cells"]:
        assert cell["probability"] == pytest.approx(probability(0.5, 100, cell["goal"], cell["max_loss"]), abs=1e-10)
    assert document["best"]["probability"][0]["goal"] == 10 and document["chart"] is None and document["csv"] is None
    assert not data_home.exists()  # with --json, files only when named


def test_explore_percentiles_solve_each_plan_for_its_5th_percentile(capsys):
    argv = ["explore", "--goals", "10:40:10", "--max-losses", "20:50:10", "--json"]
    assert main(argv) == 0
    fast = json.loads(capsys.readouterr().out)
    # The diagonal of four plans (goal + loss limit 60) is solved at once, without percentiles.
    assert fast["method"] == "diagonals"
    assert [c["percentile_5"] for c in fast["cells"] if c["goal"] + c["max_loss"] == 60] == [None] * 4
    assert main([*argv, "--percentiles"]) == 0
    document = json.loads(capsys.readouterr().out)
    assert document["method"] == "plans"
    for cell in document["cells"]:
        figures = solved(0.5, 100, cell["goal"], cell["max_loss"])
        assert cell["percentile_5"] == figures["final_balance_percentiles"][5]


def test_explore_marks_cells_the_solver_refuses(tmp_path, capsys):
    argv = ["explore", "--base-unit", "0.01", "--balance", "100000", "--goals", "100", "--max-losses", "100:20100:20000",
            "--json"]
    assert main(argv) == 0
    cells = json.loads(capsys.readouterr().out)["cells"]
    assert cells[0]["probability"] is not None and cells[0]["refused"] is None
    assert cells[1]["probability"] is None and "the state space is too large" in cells[1]["refused"]
    assert main(argv[:-1] + ["--csv", str(tmp_path / "map.csv")]) == 0
    out = capsys.readouterr().out
    assert "No figure for 1 plans (marked -)" in out and "1 of 2 plans solved exactly" in out


def test_explore_answers_the_inverse_question(capsys):
    assert main(["explore", "--target", "60", "--json"]) == 0
    document = json.loads(capsys.readouterr().out)
    found = document["found"]
    assert document["solve_for"] == "goal" and found["probability"] >= 60 > document["neighbour"]["probability"]
    assert document["plan"] == {"base_unit": 0.5, "balance": 100, "goal": found["amount"], "max_loss": 50}
    assert main(["explore", "--target", "60"]) == 0
    out = capsys.readouterr().out
    assert f"The largest goal with at least 60% probability of reaching the goal:\n  {found['amount']:.2f}" in out


@pytest.mark.parametrize("options, caps", [
    (["--cap-dozen", "8", "--cap-column", "5"], {"cap_dozen": 8, "cap_column": 5, "flat_stakes": False}),
    (["--flat"], {"cap_dozen": None, "cap_column": None, "flat_stakes": True}),
])
def test_explore_maps_and_searches_capped_and_flat_plans(options, caps, capsys):
    """Every cell is that plan's exact figure (solved plan by plan: stakes
    that stop growing have no ladder), and the inverse search probes that plan."""
    dozen, column = progression.plan_progressions(**caps)
    assert main(["explore", "--goals", "5:15:5", "--max-losses", "20:60:20", *options, "--json"]) == 0
    document = json.loads(capsys.readouterr().out)
    assert document["plan"]["progression"] == caps and document["method"] == "plans"
    for cell in document["cells"]:
        want = Morvane_odds.exact_odds(0.5, 100, cell["goal"], cell["max_loss"], dozen, column)["probability"]
        assert cell["probability"] == pytest.approx(want, abs=1e-10)
    assert main(["explore", "--target", "20", *options, "--json"]) == 0
    answer = json.loads(capsys.readouterr().out)
    goal, beyond = answer["found"]["amount"], answer["neighbour"]["amount"]
    assert answer["progression"] == caps and round(beyond - goal, 2) == 0.01
    assert Morvane_odds.exact_odds(0.5, 100, goal, 50, dozen, column)["probability"] >= 20
    assert Morvane_odds.exact_odds(0.5, 100, beyond, 50, dozen, column)["probability"] < 20
    assert main(["explore", "--goals", "5", "--max-losses", "20", *options]) == 0
    assert "Plan: " in capsys.readouterr().out


def test_the_best_cells_include_every_cell_within_the_solvers_accuracy():
    cells = [[planmap.Cell(5, m, p, b, 10.0) for m, p, b in ((20, 1.0, 90.0), (30, 1.0 + 1e-13, 80.0), (40, 0.9, 90.0))]]
    plan_map = planmap.PlanMap(0.5, 100, [5], [20, 30, 40], cells, "plans", 1)
    assert [c.max_loss for c in plan_map.best("probability")] == [20, 30]
    assert [c.max_loss for c in plan_map.best("expected_final_balance")] == [20, 40]


def test_explore_max_states_is_the_solvers_limit(capsys):
    assert main(["explore", "--goals", "5", "--max-losses", "20:40:20", "--max-states", "2000", "--json"]) == 0
    cells = json.loads(capsys.readouterr().out)["cells"]
    assert cells[0]["refused"] is None and "more than max_states (2,000)" in cells[1]["refused"]
    assert main(["explore", "--target", "60", "--max-states", "1000"]) == 1
    assert "the solver refused the plan with goal 0.01" in capsys.readouterr().err


@pytest.mark.parametrize("argv, message", [
    (["--goals", "50:10:5"], "argument --goals: '50:10:5' is reversed"),
    (["--goals", "5:50:7"], "TO is not FROM plus a whole number of steps"),
    (["--max-losses", "10:50:0"], "'0' must be greater than 0"),
    (["--goals", "5:50"], "is not a range FROM:TO:STEP"),
    (["--goals", "0.001:1:1"], "'0.001' is not a whole number of cents"),
    (["--target", "0"], "'0' must be greater than 0"),
    (["--target", "100.5"], "is not a percentage above 0 and up to 100"),
    (["--target", "-3"], "must be greater than 0"),
    (["--threads", "0"], "argument --threads"),
])
def test_explore_refuses_bad_ranges_and_targets(argv, message, capsys):
    with pytest.raises(SystemExit) as exit_:
        main(["explore", *argv])
    assert exit_.value.code == 2 and message in capsys.readouterr().err


@pytest.mark.parametrize("argv, message", [
    (["--base-unit", "0.01", "--balance", "100000", "--goals", "1:1000:1", "--max-losses", "1:1000:1"],
     "would take about"),
    (["--target", "50", "--goals", "5:10:5"], "--goals draws a map: it does not go with --target"),
    (["--target", "50", "--percentiles"], "--percentiles draws a map: it does not go with --target"),
    (["--target", "50", "--goal", "10"], "--goal is what --solve-for goal searches"),
    (["--target", "50", "--solve-for", "balance", "--max-loss", "10"], "--max-loss is what --solve-for balance"),
    (["--goal", "10"], "--goal and --max-loss go with --target"),
    (["--chart", "map.png", "--csv", "./map.png"], "--chart and --csv name the same file"),
    (["--flat", "--cap-dozen", "3"], "--flat takes no --cap-dozen or --cap-column"),
    (["--target", "50", "--flat", "--cap-column", "3"], "--flat takes no --cap-dozen or --cap-column"),
])
def test_explore_refuses_before_any_work(argv, message, capsys, data_home, monkeypatch, tmp_path):
    monkeypatch.chdir(tmp_path)  # for relative paths
    started = time.perf_counter()
    assert main(["explore", *argv]) == 2
    err = capsys.readouterr().err
    assert message in err and err.count("\n") == 1 and time.perf_counter() - started < 5
    assert not data_home.exists()
