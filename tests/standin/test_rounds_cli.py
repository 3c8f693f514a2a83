"""`--rounds N` of `morvane odds` and `morvane report`: where sessions stand
after N rounds, exactly, in the text, the JSON document and the page."""

from __future__ import annotations

import json

import pytest

from morvane_table.main import main
from morvane_table.reports.picture import percent_text
from morvane_table.table.money import amount_text
from tests.standin.test_exact_odds_cli import PLAN, solved
from tests.support.html_check import Page


def limited(rounds):
    return solved(1, 50, 10, 20, rounds=rounds)["rounds_limited"]


def test_odds_prints_where_sessions_stand_after_n_rounds(capsys):
    assert main(["odds", "--exact-only", *PLAN, "--rounds", "12"]) == 0
    out = capsys.readouterr().out
    lim = limited(12)
    section = out.split("after 12 rounds:")[1]
    lines = {line.split(":")[0].strip(): " ".join(line.split(":", 1)[1].split()) for line in section.splitlines()
             if ":" in line}
    assert lines["goal reached"] == percent_text(lim["stops"]["goal"])
    assert lines["loss limit"] == percent_text(lim["stops"]["loss_limit"])
    assert "below the loss limit in a round" not in lines  # no session ends so
    rows = lim["still_playing_balances"]
    assert lines["still playing"] == (f"{percent_text(lim['still_playing'])} at {amount_text(rows[0][0])} to"
                                      f" {amount_text(rows[-1][0])},"
                                      f" {amount_text(round(lim['still_playing_expected_balance'], 2))} on average")
    assert f"expected balance {amount_text(round(lim['expected_balance'], 2))} by the books" in section
    assert f"{lim['expected_rounds']:.1f} rounds played on average" in section
    assert f"expected result in chips by then: {lim['chips']['expected_result']:+.2f} (-2.70% of what is wagered)" \
        in section


def test_odds_without_rounds_shows_none(capsys):
    assert main(["odds", "--exact-only", *PLAN]) == 0
    assert "after " not in capsys.readouterr().out
    assert main(["odds", "--exact-only", *PLAN, "--json"]) == 0
    assert "rounds_limited" not in json.loads(capsys.readouterr().out)["exact"]


@pytest.mark.parametrize("parts", [["--exact-only"], ["--exact-only", "--picture"]], ids=["probability", "picture"])
def test_odds_json_holds_the_limited_figures(capsys, parts):
    assert main(["odds", *parts, *PLAN, "--rounds", "30", "--json"]) == 0
    document = json.loads(capsys.readouterr().out)
    lim = limited(30)
    lim["still_playing_balances"] = [list(row) for row in lim["still_playing_balances"]]
    assert document["exact"]["rounds_limited"] == lim


@pytest.mark.parametrize("value", ["0", "-3", "1.5", "ten", "1000000001", ""])
def test_bad_rounds_are_refused_before_any_work(capsys, value):
    with pytest.raises(SystemExit) as exit_:
        main(["odds", "--exact-only", *PLAN, "--rounds", value])
    assert exit_.value.code == 2
    assert f"argument --rounds: {value!r} is not a number of rounds" in capsys.readouterr().err


def test_rounds_the_solver_refuses_are_reported_as_its_other_refusals(capsys):
    # 12,555 states: a billion rounds of them would take hours.
    plan = ["--base-unit", "1", "--balance", "1000", "--goal", "100", "--max-loss", "300"]
    assert main(["odds", "--exact-only", *plan, "--rounds", "1000000000"]) == 1
    err = capsys.readouterr().err
    assert "no exact figure: rounds=1000000000 is too many for this plan" in err


def test_report_shows_a_table_after_n_rounds(tmp_path, capsys):
    path = tmp_path / "report.html"
    assert main(["report", *PLAN, "--seed", "5", "-o", str(path), "--rounds", "12"]) == 0
    capsys.readouterr()
    page = Page(path.read_text(encoding="utf-8"))
    assert [a["id"] for a in page.all("section")] == ["plan", "goal", "final-balance", "chips", "length", "exposure",
                                                      "rounds", "session", "settings"]
    lim = limited(12)
    text = page.text.split("After 12 rounds")[1]
    for figure in (percent_text(lim["stops"]["goal"]), percent_text(lim["stops"]["loss_limit"]),
                   percent_text(lim["still_playing"]), f"{lim['expected_rounds']:.1f}",
                   f"Result in chips by then, on average {lim['chips']['expected_result']:.2f} EUR"):
        assert figure in text
    # The command that writes the page again asks for the same rounds.
    assert "--seed 5 --rounds 12" in page.text
    assert main(["report", *PLAN, "--seed", "5", "-o", str(path), "--rounds", "12", "--json"]) == 0
    assert json.loads(capsys.readouterr().out)["exact"]["rounds_limited"]["rounds"] == 12
