"""`morvane odds` with the exact figure beside the estimate, and
`morvane best-unit --exact`."""

from __future__ import annotations

import re

import pytest

import Morvane_odds
from morvane_table import progression
from morvane_table.cli import main

PLAN = ["--base-unit", "1", "--balance", "50", "--goal", "10", "--max-loss", "20"]
EXACT = re.compile(r"Exact probability of reaching the goal: ([\d.]+)%  \(expected ([\d.]+) rounds,"
                   r" expected final balance ([\d.]+); (\d+) states, residual ([\d.e+-]+)\)")
ESTIMATE = re.compile(r"Probability of reaching the goal: ([\d.]+)%  \(95% confidence interval ([\d.]+)% to ([\d.]+)%")


def solved(base_unit, balance, goal, max_loss):
    return Morvane_odds.exact_odds(base_unit, balance, goal, max_loss,
                                   progression.modified_fibonacci_1, progression.modified_fibonacci_2)


def test_odds_prints_the_exact_figure_beside_the_estimate(capsys):
    assert main(["odds", "--seed", "5", *PLAN]) == 0
    out = capsys.readouterr().out
    probability, rounds, final, states, residual = EXACT.search(out).groups()
    figures = solved(1, 50, 10, 20)
    assert float(probability) == pytest.approx(figures["probability"], abs=5e-5)
    assert float(rounds) == pytest.approx(figures["expected_rounds"], abs=0.05)
    assert float(final) == pytest.approx(figures["expected_final_balance"], abs=0.005)
    assert int(states) == figures["states"] and float(residual) <= 1e-12
    estimate, low, high = map(float, ESTIMATE.search(out).groups())
    side = "inside" if low <= float(probability) <= high else "outside"
    assert f"Estimate minus exact: {estimate - figures['probability']:+.2f} points" in out
    assert f"the exact figure is {side} the 95% interval" in out


def test_exact_only_simulates_nothing(capsys):
    assert main(["odds", "--exact-only", *PLAN]) == 0
    captured = capsys.readouterr()
    assert EXACT.search(captured.out)
    assert "Please wait" not in captured.out and not ESTIMATE.search(captured.out)
    assert "Estimate minus exact" not in captured.out and "simulating" not in captured.err


def test_monte_carlo_only_prints_no_exact_figure(capsys):
    assert main(["odds", "--seed", "5", "--monte-carlo-only", *PLAN]) == 0
    out = capsys.readouterr().out
    assert ESTIMATE.search(out) and "Exact" not in out and "Estimate minus exact" not in out


def test_exact_only_and_monte_carlo_only_exclude_each_other(capsys):
    with pytest.raises(SystemExit) as exit_:
        main(["odds", "--exact-only", "--monte-carlo-only"])
    assert exit_.value.code == 2
    assert "not allowed with argument" in capsys.readouterr().err


def test_a_plan_too_large_for_the_solver_is_reported(capsys):
    argv = ["odds", "--exact-only", "--base-unit", "0.01", "--balance", "100000", "--goal", "100",
            "--max-loss", "30000"]
    assert main(argv) == 1
    err = capsys.readouterr().err
    assert "morvane odds: no exact figure: the state space is too large:" in err
    assert "Traceback" not in err


ROW = re.compile(r"^\s*(\d+)\.\s+([\d.]+)\s+([\d.]+)%", re.M)


def test_best_unit_exact_ranks_the_eligible_units(capsys):
    assert main(["best-unit", "--exact", "--balance", "100", "--goal", "3", "--max-loss", "30"]) == 0
    out = capsys.readouterr().out
    assert "Please wait" not in out  # nothing simulated
    rows = [(int(rank), unit, float(p)) for rank, unit, p in ROW.findall(out)]
    assert [rank for rank, _, _ in rows] == list(range(1, len(rows) + 1))
    assert [p for _, _, p in rows] == sorted((p for _, _, p in rows), reverse=True)
    for _, unit, p in rows:
        assert p == pytest.approx(solved(float(unit) if "." in unit else int(unit), 100, 3, 30)["probability"],
                                  abs=5e-5)
    assert len(rows) == 5 and re.search(r"^  6\.\s+5  not evaluated", out, re.M)  # 5 is above the goal, ranked last
    best = re.search(r"Best base unit: ([\d.]+) \(([\d.]+)%, exact\)", out).groups()
    assert (best[0], float(best[1])) == (rows[0][1], rows[0][2])


def test_best_unit_exact_with_no_eligible_unit_takes_the_first(capsys):
    # Every candidate counts 0.0: the tie goes to the first in the table's order.
    assert main(["best-unit", "--exact", "--balance", "20", "--goal", "2", "--max-loss", "0.01"]) == 0
    out = capsys.readouterr().out
    assert out.count("not evaluated") == 6
    assert "Best base unit: 0.1 (0.0000%, exact)" in out
