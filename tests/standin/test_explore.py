"""`morvane explore`: the command's map (its table, CSV file, heat map and
JSON document), its answer to the inverse question, and its refusals. What
it solves is checked in tests/solver/test_explore_diagonals.py."""

from __future__ import annotations

import csv
import json
import time

import pytest

import Morvane_odds
from morvane_table.commands import explore
from morvane_table.main import main
from morvane_table.planning import planmap
from morvane_table.records import paths
from morvane_table.table import progression
from tests.solver.test_explore_diagonals import probability, solved
from tests.support.charts import needs_matplotlib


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


@pytest.mark.parametrize("base_unit", ["1", "0.125"])
def test_explore_maps_the_share_ahead_in_chips(data_home, capsys, base_unit):
    argv = ["explore", "--base-unit", base_unit, "--goals", "5:10:5", "--max-losses", "20:30:10"]
    assert main([*argv, "--figure", "chips", "--json"]) == 0
    document = json.loads(capsys.readouterr().out)
    assert document["figure"] == "chips" and document["method"] == "plans"
    for cell in document["cells"]:
        chips = Morvane_odds.exact_odds(float(base_unit), 100, cell["goal"], cell["max_loss"],
                                        progression.modified_fibonacci_1, progression.modified_fibonacci_2)["chips"]
        assert cell["chips_ahead"] == chips.get("probability_ahead")
        assert cell["chips_expected_result"] == chips["expected_result"]
        assert cell["chips_refused"] == chips.get("distribution_refused")
        assert cell["probability"] == probability(float(base_unit), 100, cell["goal"], cell["max_loss"])
    # The best cells by the chips: every cell within the solver's accuracy of the most ahead.
    ahead = [c["chips_ahead"] for c in document["cells"] if c["chips_ahead"] is not None]
    assert [c["chips_ahead"] for c in document["best"]["chips_ahead"]] == ([max(ahead)] if ahead else [])
    # The printed map shows the chips' figure under its name, or marks the cells without one.
    assert main(argv + ["--figure", "chips"]) == 0
    out = capsys.readouterr().out
    assert "Probability that the player walks away ahead, in chips (%), goals down, loss limits across:" in out
    row = next(line.split() for line in out.splitlines() if line.strip().startswith("5.00") and "%" not in line)
    first = document["cells"][0]
    assert row[1] == ("-" if first["chips_ahead"] is None else f"{first['chips_ahead']:.2f}")
    if not ahead:
        assert "No chips' distribution for 4 plans (marked -)" in out and f": {first['chips_refused']}\n" in out
    assert main(argv) == 0  # the default map stays the books'
    assert "Probability that the strategy reaches its goal, by its books (%)" in capsys.readouterr().out


def test_explore_json_is_one_document_with_every_cell(data_home, capsys):
    assert main(["explore", "--goals", "10:20:10", "--max-losses", "20:60:20", "--json"]) == 0
    document = json.loads(capsys.readouterr().out)
    assert [(c["goal"], c["max_loss"]) for c in document["cells"]] == [(g, m) for g in (10, 20) for m in (20, 40, 60)]
    for cell in document["cells"]:
        assert cell["probability"] == pytest.approx(probability(0.5, 100, cell["goal"], cell["max_loss"]), abs=1e-10)
    assert document["best"]["probability"][0]["goal"] == 10 and document["chart"] is None and document["csv"] is None
    assert not data_home.exists()  # with --json, files only when named


def test_each_best_plan_stands_beside_flat_betting_at_its_goal_and_loss_limit(data_home, capsys, monkeypatch):
    from morvane_table.planning.flat import flat_betting

    assert main(["explore", "--goals", "10:20:10", "--max-losses", "20:60:20", "--json"]) == 0
    best = json.loads(capsys.readouterr().out)["best"]
    for cell in (c for cells in best.values() for c in cells):
        flat = flat_betting(0.5, 100, cell["goal"], cell["max_loss"])
        assert cell["flat_betting"]["available"] and cell["flat_betting"]["probability"] == flat.probability
    # Where flat betting has no figure, the line says why instead of a figure.
    monkeypatch.setattr(explore, "flat_betting", lambda *a: (_ for _ in ()).throw(
        explore.ExactOddsError("too many balances")))
    assert main(["explore", "--goals", "10:20:10", "--max-losses", "20:60:20"]) == 0
    out = capsys.readouterr().out
    assert "  beside flat betting: no figure (too many balances)" in out and "% reach the goal" not in out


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


@pytest.mark.parametrize("goals, max_losses, solved", [
    ("10", "20", "1 plan solved exactly"),
    ("10", "20:40:20", "2 plans solved exactly"),
])
def test_explore_counts_the_plans_solved_in_words(data_home, capsys, goals, max_losses, solved):
    assert main(["explore", "--goals", goals, "--max-losses", max_losses]) == 0
    assert capsys.readouterr().out.splitlines()[-1].startswith(solved)


def test_explore_marks_cells_the_solver_refuses(tmp_path, capsys):
    argv = ["explore", "--base-unit", "0.01", "--balance", "100000", "--goals", "100", "--max-losses", "100:20100:20000",
            "--json"]
    assert main(argv) == 0
    cells = json.loads(capsys.readouterr().out)["cells"]
    assert cells[0]["probability"] is not None and cells[0]["refused"] is None
    assert cells[1]["probability"] is None and "the state space is too large" in cells[1]["refused"]
    assert main(argv[:-1] + ["--csv", str(tmp_path / "map.csv")]) == 0
    out = capsys.readouterr().out
    assert "No figure for 1 plan (marked -)" in out and "1 of 2 plans solved exactly" in out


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
    (["--figure", "money"], "argument --figure: invalid choice: 'money'"),
])
def test_explore_refuses_bad_ranges_and_targets(argv, message, capsys):
    with pytest.raises(SystemExit) as exit_:
        main(["explore", *argv])
    assert exit_.value.code == 2 and message in capsys.readouterr().err


@pytest.mark.parametrize("argv, message", [
    (["--base-unit", "0.01", "--balance", "100000", "--goals", "1:1000:1", "--max-losses", "1:1000:1"],
     "would take about"),
    (["--base-unit", "0.01", "--balance", "100000", "--goals", "1:1000:1", "--max-losses", "1:1000:1"],
     "or pass --no-limit to wait for it"),
    (["--target", "50", "--goals", "5:10:5"], "--goals draws a map: it does not go with --target"),
    (["--target", "50", "--percentiles"], "--percentiles draws a map: it does not go with --target"),
    (["--target", "50", "--figure", "chips"], "--figure draws a map: it does not go with --target"),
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


def test_explore_no_limit_waits_for_a_map_it_would_refuse(data_home, capsys, monkeypatch):
    monkeypatch.setattr(explore, "MAX_SECONDS", 0.0)  # every map is "too long" here
    argv = ["explore", "--goals", "10:20:10", "--max-losses", "20:40:20"]
    assert main(argv) == 2
    assert "or pass --no-limit to wait for it" in capsys.readouterr().err
    assert main([*argv, "--no-limit"]) == 0
    assert "4 plans solved exactly" in capsys.readouterr().out
