"""`morvane report`: one self-contained HTML page with the plan's whole
picture, and `morvane odds` printing that picture after the probability."""

from __future__ import annotations

import base64
import json
import re

import pytest

import Morvane_odds
from morvane_table.table import progression
from morvane_table.reports import charts as report_charts
from morvane_table.main import main
from morvane_table.reports.picture import percent_text
from tests.support.html_check import Page

from tests.standin.test_exact_odds_cli import solved

PLAN = ["--base-unit", "1", "--balance", "50", "--goal", "10", "--max-loss", "20"]
REFUSED_PLAN = ["--base-unit", "0.01", "--balance", "100000", "--goal", "100", "--max-loss", "30000"]
CHARTS = report_charts.available()


def report(tmp_path, capsys, *options, name="report.html"):
    path = tmp_path / name
    status = main(["report", *PLAN, "--seed", "5", "-o", str(path), *options])
    return status, path, capsys.readouterr()


def test_report_is_one_valid_page_with_the_whole_picture(tmp_path, capsys):
    status, path, captured = report(tmp_path, capsys)
    assert status == 0
    assert f"Report: {path}" in captured.out
    page = Page(path.read_text(encoding="utf-8"))
    assert page.doctype.lower() == "doctype html"
    assert page.all("html")[0]["lang"] == "en"
    assert {"name": "viewport", "content": "width=device-width, initial-scale=1"} in page.all("meta")
    # Nothing is fetched from elsewhere: no script, no style sheet, every image inline.
    assert not page.all("script") and not page.all("link") and not page.all("iframe")
    assert all(not a.get("href", "#").split(":")[0] in ("http", "https") for _, a in page.elements)
    sections = [a["id"] for a in page.all("section")]
    assert sections == ["plan", "goal", "final-balance", "chips", "length", "exposure", "session", "settings"]
    exact = solved(1, 50, 10, 20, length=True, exposure=True)
    text = page.text
    assert (f"Exact probability that the strategy reaches its goal (by its books):"
            f" {percent_text(exact['probability'])}") in text
    # The player's money beside it: the chips of the same sessions.
    chips = exact["chips"]
    assert f"The player walks away ahead (in chips): {percent_text(chips['probability_ahead'])}" in text
    assert f"Every one of the {len(chips['final_chips'])} results in chips is counted" in text
    for level, name in ((5, "5% of sessions end at or below"), (50, "Half end at or below (median)")):
        assert f"{name} {chips['percentiles'][level]:.2f} EUR" in text.split("What the player's chips did")[1]
    assert re.search(r"estimate from 10000 simulated sessions \(seed 5\): [\d.]+%, 95% confidence interval"
                     r" [\d.]+% to [\d.]+%", text)
    count = sum(len(rows) for rows in exact["final_balances"].values())
    assert f"Every one of the {count} balances a session can end at" in text
    for level, rounds in exact["length"]["percentiles"].items():
        assert f"{level}% end within {rounds}" in text or f"Half of the sessions end within {rounds}" in text
    exposure_rows = page.text.split("Sessions that stake there or deeper")[-1]
    for row in exact["exposure"]:
        assert f"{row['step']} " in exposure_rows and percent_text(row["probability"]) in exposure_rows
    assert "morvane report --base-unit 1 --balance 50 --goal 10 --max-loss 20 --table 'Classic Roulette'" \
           " --currency EUR --seed 5" in text
    images = page.all("img")
    if CHARTS:
        assert len(images) == 5 and all(a["alt"].startswith("Chart: ") for a in images)
        for attrs in images:
            assert attrs["src"].startswith("data:image/png;base64,")
            assert base64.b64decode(attrs["src"].split(",", 1)[1]).startswith(b"\x89PNG\r\n\x1a\n")
    else:
        assert not images and "No charts: matplotlib is not installed" in text


def test_the_same_seed_writes_the_same_report(tmp_path, capsys):
    first = json.loads(report(tmp_path, capsys, "--json", name="a.html")[2].out)
    second = json.loads(report(tmp_path, capsys, "--json", name="b.html")[2].out)
    assert first.pop("output").endswith("a.html") and second.pop("output").endswith("b.html")
    assert first == second
    assert first["session"]["played"] and first["estimate"]["sessions"] == 10000
    exact = json.loads(json.dumps(solved(1, 50, 10, 20, length=True, exposure=True)))
    assert first["exact"] == {key: exact[key] for key in first["exact"]}


def test_flat_betting_beside_the_plan_where_the_solver_takes_it(tmp_path, capsys):
    # A goal of one unit and a loss limit of two: one round, the same at
    # flat stakes (the plan's first stakes are one unit on each bet).
    path = tmp_path / "flat.html"
    assert main(["report", "--base-unit", "1", "--balance", "100", "--goal", "1", "--max-loss", "2", "--seed", "1",
                 "-o", str(path), "--json"]) == 0
    document = json.loads(capsys.readouterr().out)
    flat, exact = document["strategy_flat_stakes"], document["exact"]
    assert flat["available"] and flat["probability"] == pytest.approx(exact["probability"])
    assert flat["expected_rounds"] == 1 and flat["result_per_unit_wagered"] == exact["result_per_unit_wagered"]
    assert "not available" not in Page(path.read_text(encoding="utf-8")).text
    # Betting flat by the chips, the one round reaches the goal unless both bets lose (17 pockets of 37).
    chips = document["flat_betting"]
    assert chips["available"] and chips["probability"] == pytest.approx(100 * 20 / 37)
    assert chips["expected_rounds"] == 1 and chips["result_per_unit_wagered"] == pytest.approx(-1 / 37)


def test_flat_betting_is_the_players_beside_the_strategys_own_flat_plan(tmp_path, capsys):
    # 1/100/10/30: flat betting by the chips reaches the goal 62.09% of the time, the strategy's
    # own plan with flat stakes (its books: a column alone is not credited at low steps) 0.0041%.
    path = tmp_path / "flat.html"
    assert main(["report", "--base-unit", "1", "--balance", "100", "--goal", "10", "--max-loss", "30", "--seed", "1",
                 "-o", str(path), "--json"]) == 0
    document = json.loads(capsys.readouterr().out)
    assert round(document["flat_betting"]["probability"], 2) == 62.09
    assert document["flat_betting"]["result_per_unit_wagered"] == pytest.approx(-1 / 37, rel=1e-9)
    assert round(document["strategy_flat_stakes"]["probability"], 4) == 0.0041
    text = Page(path.read_text(encoding="utf-8")).text
    rows = text.split("Flat betting The strategy, flat stakes", 1)[1]
    assert "Probability of the goal 23.52% 62.09% 0.004%" in rows and "stopping by the chips" in rows
    assert "flat stakes: 1 unit on the dozen and 1 on the column every round at every step, with the strategy's" \
           " books and stop rules" in rows


def test_flat_betting_is_solved_beside_the_usual_plans(tmp_path, capsys):
    # Flat stakes leave the step without bound; the solver holds such plans
    # to a stated bound (test_exact_odds_capped.py), so the comparison is
    # there whatever the range.
    status, path, captured = report(tmp_path, capsys, "--json")
    assert status == 0
    flat = json.loads(captured.out)["strategy_flat_stakes"]
    one_unit = lambda step: 1  # noqa: E731
    expected = Morvane_odds.exact_odds(1, 50, 10, 20, one_unit, one_unit)
    assert flat["available"] and flat["probability"] == expected["probability"]
    assert flat["expected_rounds"] == expected["expected_rounds"]
    assert "not available" not in Page(path.read_text(encoding="utf-8")).text


def test_a_capped_plan_is_reported_beside_flat_betting_exactly(tmp_path, capsys):
    status, path, captured = report(tmp_path, capsys, "--cap-dozen", "8", "--cap-column", "5", "--json")
    assert status == 0
    document = json.loads(captured.out)
    assert document["plan"]["progression"] == {"cap_dozen": 8, "cap_column": 5, "flat_stakes": False}
    capped = Morvane_odds.exact_odds(1, 50, 10, 20, *progression.plan_progressions(cap_dozen=8, cap_column=5))
    flat = Morvane_odds.exact_odds(1, 50, 10, 20, *progression.plan_progressions(flat_stakes=True))
    for key in ("probability", "expected_rounds", "result_per_unit_wagered"):
        assert document["exact"][key] == capped[key] and document["strategy_flat_stakes"][key] == flat[key], key
    low, high = document["estimate"]["interval_95"]
    assert low <= capped["probability"] <= high  # the estimate plays the capped plan too
    # The table plays its own progressions: no session of another plan there.
    assert not document["session"]["played"]
    assert "not the Fibonacci progressions, the dozen capped at 8 and the column capped at 5" in \
           document["session"]["reason"]
    text = Page(path.read_text(encoding="utf-8")).text
    assert "base unit x 1, 1, 2, 3, 5, 8, 8, 8, 8, 8, ..." in text and "base unit x 1, 1, 1, 2, 3, 5, 5, 5" in text
    rows = text.split("Flat betting")[1]
    assert percent_text(capped["probability"]) in rows and percent_text(flat["probability"]) in rows
    assert "--seed 5 --cap-dozen 8 --cap-column 5" in text  # the command that writes it again
    assert main(["report", *PLAN, "--seed", "5", "-o", str(path), "--flat"]) == 0
    assert "Plan: flat betting (1 unit on the dozen and 1 on the column every round)" in capsys.readouterr().out


def test_flat_betting_the_solver_refuses_is_marked_not_available(tmp_path, capsys, monkeypatch):
    solve = Morvane_odds.exact_odds

    def refusing_flat(*args, **options):
        if args[4](50) == 1 and args[5](50) == 1:
            raise Morvane_odds.PlanTooLarge("the state space is too large: sessions of this plan reach more than"
                                            " 4,000,001 states, more than max_states (2,000,000)")
        return solve(*args, **options)

    monkeypatch.setattr(Morvane_odds, "exact_odds", refusing_flat)
    status, path, _ = report(tmp_path, capsys)
    assert status == 0
    text = Page(path.read_text(encoding="utf-8")).text
    assert "not available" in text and "the state space is too large" in text


def test_a_table_that_cannot_stake_the_plan_still_gets_its_report(tmp_path, capsys):
    path = tmp_path / "r.html"
    assert main(["report", "--base-unit", "0.125", "--balance", "10", "--goal", "1", "--max-loss", "3", "--seed", "2",
                 "-o", str(path)]) == 0
    text = Page(path.read_text(encoding="utf-8")).text
    assert "Not played: Classic Roulette cannot stake the base unit 0.125" in text
    assert len(Page(path.read_text(encoding="utf-8")).all("img")) == (3 if CHARTS else 0)


def test_a_refused_plan_is_reported_as_odds_reports_it_and_writes_nothing(tmp_path, capsys):
    path = tmp_path / "kept.html"
    path.write_text("the report from before", encoding="utf-8")
    assert main(["odds", "--exact-only", *REFUSED_PLAN]) == 1
    odds_error = capsys.readouterr().err.splitlines()[-1]
    assert main(["report", *REFUSED_PLAN, "-o", str(path)]) == 1
    captured = capsys.readouterr()
    assert captured.err.splitlines()[-1] == odds_error.replace("morvane odds:", "morvane report:")
    assert "the state space is too large" in odds_error and "Traceback" not in captured.err
    assert "simulating" not in captured.err  # refused before any session is simulated
    assert path.read_text(encoding="utf-8") == "the report from before"
    assert [p.name for p in tmp_path.iterdir()] == ["kept.html"]  # no temporary file left beside it


def test_an_output_that_cannot_be_written_is_refused_before_any_work(tmp_path, capsys):
    blocker = tmp_path / "a-file"
    blocker.write_text("", encoding="utf-8")
    assert main(["report", *PLAN, "-o", str(blocker / "report.html")]) == 1
    err = capsys.readouterr().err
    assert err.splitlines()[-1].startswith("morvane report: --output: ") and "solving" not in err
    assert main(["report", *PLAN, "-o", str(tmp_path)]) == 1
    assert f"--output: {tmp_path} is a folder" in capsys.readouterr().err


def test_without_matplotlib_the_page_has_the_figures_and_says_why_no_charts(tmp_path, capsys, monkeypatch):
    monkeypatch.setattr(report_charts, "available", lambda: False)
    status, path, _ = report(tmp_path, capsys)
    page = Page(path.read_text(encoding="utf-8"))
    assert status == 0 and not page.all("img")
    assert "No charts: matplotlib is not installed" in page.text and "How long sessions last" in page.text


def test_page_text_from_the_run_is_escaped(tmp_path, capsys, monkeypatch):
    # A refusal's reason is shown as it comes; markup in it stays text.
    from morvane_table.reports import plan as plan_report

    refused = {"available": False, "reason": "<b>x</b> & y"}
    monkeypatch.setattr(plan_report, "flat_comparison", lambda args: refused)
    monkeypatch.setattr(plan_report, "strategy_flat_stakes", lambda args, states: refused)
    status, path, _ = report(tmp_path, capsys)
    html = path.read_text(encoding="utf-8")
    assert status == 0 and "&lt;b&gt;x&lt;/b&gt; &amp; y" in html and not Page(html).all("b")


# --- morvane odds: the picture after the probability -------------------------

def test_odds_prints_the_picture_after_the_probability(capsys):
    assert main(["odds", "--exact-only", "--picture", *PLAN]) == 0
    out = capsys.readouterr().out
    exact = solved(1, 50, 10, 20, length=True, exposure=True)
    assert (out.index("Exact probability that the strategy reaches its goal (by its books)")
            < out.index("How the sessions end (exact, by the strategy's books):"))
    assert re.search(rf"goal reached: +{re.escape(percent_text(exact['stops']['goal']))}", out)
    levels = exact["final_balance_percentiles"]
    assert f"5% end at or below {levels[5]:.2f}, half at or below {levels[50]:.2f}" in out
    length = exact["length"]
    assert (f"rounds: {length['mean']:.1f} on average (standard deviation {length['sd']:.1f}); half end within"
            f" {length['percentiles'][50]}, 90% within {length['percentiles'][90]}") in out
    assert (f"staked per session: {exact['expected_wagered']:.2f} on average; the expected result in chips is -2.70% of"
            f" it (by the strategy's books {exact['result_per_unit_wagered']:+.2%})") in out
    chips = exact["chips"]
    assert f"expected result in chips: {chips['expected_result']:+.2f} (standard deviation {chips['sd']:.2f})" in out
    assert re.search(rf"walk away ahead \(in chips\): +{re.escape(percent_text(chips['probability_ahead']))}", out)
    levels = chips["percentiles"]
    assert f"chips result: 5% end at or below {levels[5]:.2f}, half at or below {levels[50]:.2f}" in out
    rows = re.findall(r"^ +(\d+) +[\d.]+ +[\d.]+ +([\d.]+) +([\d.]+)%$", out, re.M)
    assert [(int(step), float(stake)) for step, stake, _ in rows] == [(r["step"], r["stake"]) for r in exact["exposure"]]


def test_odds_monte_carlo_only_prints_no_picture(capsys):
    assert main(["odds", "--monte-carlo-only", "--seed", "1", *PLAN]) == 0
    assert "How the sessions end" not in capsys.readouterr().out


def test_report_gives_the_expected_result_per_hour_at_the_pace_asked(tmp_path, capsys):
    status, path, captured = report(tmp_path, capsys, "--spins-per-hour", "30")
    assert status == 0
    line = next(line for line in captured.out.splitlines() if line.startswith("At 30 spins an hour: "))
    loss = float(re.search(r"loses ([\d.]+) an hour on average by the books", line)[1])
    chips_loss = float(re.search(r"in chips the player loses ([\d.]+) an hour", line)[1])
    page = path.read_text()
    assert f"<td>Expected result an hour by the books, at 30 spins an hour</td><td>-{loss:.2f} EUR</td>" in page
    assert f"<td>Expected result in chips an hour, at 30 spins an hour</td><td>-{chips_loss:.2f} EUR</td>" in page
