"""The `morvane` command line: bad arguments, odds, best-unit and
install-page (play runs in tests/standin/test_table_play.py)."""

from __future__ import annotations

import os
import re
import subprocess
import sys

import pytest

from morvane_table.main import main, parser
from morvane_table.commands import install_page, odds
from morvane_table.errors import RecordError


@pytest.mark.parametrize("argv, message", [
    ([], "the following arguments are required: COMMAND"),
    (["dance"], "invalid choice: 'dance'"),
    (["play", "--base-unit", "0"], "argument --base-unit: '0' must be greater than 0"),
    (["play", "--balance", "lots"], "argument --balance: 'lots' is not a number"),
    (["play", "--goal", "nan"], "argument --goal: 'nan' is not a finite number"),
    (["play", "--max-loss", "-5"], "argument --max-loss: '-5' must not be negative"),
    (["play", "--balance", "99999999999999999999999"], "argument --balance: '99999999999999999999999' is too large"),
    (["odds", "--goal", "1e13"], "argument --goal: '1e13' is too large (at most 1000000000000)"),
    (["play", "--table", "Kitchen Table"],
     "argument --table: no table named 'Kitchen Table'; the tables are: Classic Roulette, Instant Roulette,"
     " High Roller Roulette"),
    (["best-unit", "--currency", "XYZ"], "argument --currency: no currency named 'XYZ'; the currencies are: EUR, USD"),
    (["play", "--seed", "1.5"], "argument --seed: '1.5' is not a whole number"),
    (["play", "--seed", "-1"], "argument --seed: '-1' is not a whole number from 0 to 9223372036854775807"),
    (["play", "--to", "me"], "argument --to: 'me' is not an e-mail address"),
    (["play", "--to", "a@b.org, c@d.org"], "argument --to: 'a@b.org, c@d.org' is not an e-mail address"),
    (["play", "--to", "a@b.org\nBcc: c@d.org"], "is not an e-mail address"),
    (["play", "--smtp-host", "a..b"], "argument --smtp-host: 'a..b' is not a host name or an IP address"),
    (["play", "--smtp-host", "."], "argument --smtp-host: '.' is not a host name"),
    (["play", "--smtp-port", "70000"], "argument --smtp-port: '70000' is not a port number from 1 to 65535"),
    (["history", "--limit", "-3"], "argument --limit: '-3' is not a whole number of at least 0"),
    (["odds", "--table", "Classic Roulette"], "unrecognized arguments: --table"),
    (["best-unit", "--base-unit", "1"], "unrecognized arguments: --base-unit"),
    (["install-page"], "the following arguments are required: DIR"),
])
def test_bad_arguments_give_a_message_and_status_2(argv, message, capsys):
    with pytest.raises(SystemExit) as exit_:
        main(argv)
    assert exit_.value.code == 2
    err = capsys.readouterr().err
    assert message in err and "usage: morvane" in err


@pytest.mark.parametrize("argv, shown", [
    (["history", "--json", "#aMQ\x1e"], "unrecognized arguments: #aMQ\\x1e"),
    (["odds", "a\nb"], "unrecognized arguments: a\\nb"),
    (["play", "--seed", "7", "\x1b[2J"], "unrecognized arguments: \\x1b[2J"),
    (["history", "--\u2028x"], "unrecognized arguments: --\\u2028x"),
])
def test_bad_arguments_are_shown_escaped_on_one_line(argv, shown, capsys):
    """An argument the parser quotes as typed cannot break its line or reach
    the terminal as a control sequence."""
    with pytest.raises(SystemExit) as exit_:
        main(argv)
    assert exit_.value.code == 2
    err = capsys.readouterr().err
    usage, line = err.splitlines()[-2:]
    assert usage.startswith("usage: morvane") and line.startswith("morvane") and line.endswith(shown)
    assert all(c.isprintable() for c in line)


@pytest.mark.parametrize("argv, status, message", [
    (["play", "--balance", "0.001"], 2, "morvane play: 0.001 is not a whole number of cents"),
    (["play", "--smtp-host", "h"], 2, "morvane play: the SMTP port must be a number from 1 to 65535, not 'x'"),
    # Below a plain file: no folder can be made there, on any platform.
    (["play", "--db", "{file}/records/records.sqlite3"], 1, "morvane play: --db: the record database "),
    (["install-page", "{missing}"], 2, "morvane install-page: {missing} is not a folder"),
])
def test_bad_values_found_after_parsing(argv, status, message, capsys, tmp_path, monkeypatch):
    monkeypatch.setenv("MORVANE_SMTP_PORT", "x")
    (tmp_path / "file").write_text("not a folder")
    paths = {"file": tmp_path / "file", "missing": tmp_path / "missing" / "folder"}
    assert main([arg.format(**paths) for arg in argv]) == status
    assert message.format(**paths) in capsys.readouterr().err


@pytest.mark.parametrize("typed, table, currency", [
    (["--table", "classic roulette", "--currency", "eur"], "Classic Roulette", "EUR"),
    (["--table", "INSTANT  roulette", "--currency", "Sek"], "Instant Roulette", "SEK"),
])
def test_table_and_currency_names_in_any_case(typed, table, currency):
    args = parser().parse_args(["best-unit", *typed])
    assert (args.table, args.currency) == (table, currency)


@pytest.mark.parametrize("address", ["player@localhost", "me.too+morvane@mail.example.org", "x_y@a-b.c"])
def test_addresses_that_look_like_addresses_pass(address):
    assert parser().parse_args(["play", "--to", address]).to == address


def test_version(capsys):
    with pytest.raises(SystemExit) as exit_:
        main(["--version"])
    assert exit_.value.code == 0
    assert re.fullmatch(r"morvane \d+\.\d+\.\d+ \(Python 3\.\d+\.\d+\)\n", capsys.readouterr().out)


def test_module_entry_point_never_shows_a_traceback():
    bad = subprocess.run([sys.executable, "-m", "morvane_table", "odds", "--goal", "x"], capture_output=True, text=True)
    assert bad.returncode == 2 and "Traceback" not in bad.stderr and "'x' is not a number" in bad.stderr
    ok = subprocess.run([sys.executable, "-m", "morvane_table", "--help"], capture_output=True, text=True)
    assert ok.returncode == 0 and "play" in ok.stdout and "best-unit" in ok.stdout


@pytest.mark.parametrize("failure, status, message", [
    (KeyboardInterrupt(), 130, "morvane odds: interrupted"),
    (RecordError("the record database r.sqlite3 is locked"), 1, "morvane odds: the record database r.sqlite3 is locked"),
    (PermissionError(13, "Permission denied", "charts"), 1, "morvane odds: charts: Permission denied"),
    (TypeError("boom"), 3, "morvane odds: internal error: TypeError: boom (set MORVANE_DEBUG=1 to see where"),
])
def test_failures_become_one_line_and_a_named_status(failure, status, message, monkeypatch, capsys):
    def run(args, console):
        raise failure

    monkeypatch.setattr(odds, "run", run)
    monkeypatch.delenv("MORVANE_DEBUG", raising=False)
    assert main(["odds"]) == status
    captured = capsys.readouterr()
    assert captured.err.startswith(message) and captured.err.count("\n") == 1 and captured.out == ""


FIGURE = re.compile(r"Probability of reaching the goal: ([\d.]+)%  \(95% confidence interval ([\d.]+)% to ([\d.]+)%;"
                    r" 10000 simulated sessions\)")


def test_odds_prints_the_estimate_with_its_interval_and_progress(capsys):
    assert main(["odds", "--seed", "5", "--base-unit", "1", "--balance", "50", "--goal", "10", "--max-loss", "20"]) == 0
    first = capsys.readouterr()
    assert first.out.startswith("Please wait while calculating the probability ...\n")
    estimate, low, high = map(float, FIGURE.search(first.out).groups())
    assert 0 < low < estimate < high < 100 and high - low < 2.5  # 10000 sessions: about +-1 point
    assert "simulating: 100%" in first.err
    assert main(["odds", "--seed", "5", "--base-unit", "1", "--balance", "50", "--goal", "10", "--max-loss", "20"]) == 0
    assert capsys.readouterr().out == first.out  # a seed repeats the estimate


STAKES_ABOVE_THE_LOSS_LIMIT = "the first stakes, 120.00 in all, are more than the loss limit 50.00"
GOAL_OF_0 = "a goal of 0.00 is reached before the first spin"
LOSS_LIMIT_ABOVE_THE_BANKROLL = "the loss limit (200.00) is above the bankroll (100.00)"


@pytest.mark.parametrize("argv, message", [
    (["odds", "--base-unit", "60"], STAKES_ABOVE_THE_LOSS_LIMIT),
    (["odds", "--exact-only", "--goal", "0"], GOAL_OF_0),
    (["odds", "--monte-carlo-only", "--max-loss", "200"], LOSS_LIMIT_ABOVE_THE_BANKROLL),
    (["report", "--base-unit", "60"], STAKES_ABOVE_THE_LOSS_LIMIT),
    (["report", "--goal", "0"], GOAL_OF_0),
    (["play", "--goal", "0"], GOAL_OF_0),
    (["play", "--max-loss", "0"], "the first stakes, 1.00 in all, are more than the loss limit 0.00"),
    (["play", "--max-loss", "200"], LOSS_LIMIT_ABOVE_THE_BANKROLL),
    (["best-unit", "--goal", "0"], GOAL_OF_0),
    (["best-unit", "--exact", "--max-loss", "200"], LOSS_LIMIT_ABOVE_THE_BANKROLL),
    (["explore", "--goals", "0:10:5"], "--goals and --max-losses: " + GOAL_OF_0),
    (["explore", "--max-losses", "50:200:50"], "--goals and --max-losses: " + LOSS_LIMIT_ABOVE_THE_BANKROLL),
    (["explore", "--target", "50", "--max-loss", "0.5"], "the first stakes, 1.00 in all, are more than the loss"
                                                         " limit 0.50"),
    (["explore", "--target", "50", "--solve-for", "max-loss", "--goal", "0"], GOAL_OF_0),
    (["backtest", "{missing}", "--base-unit", "60"], STAKES_ABOVE_THE_LOSS_LIMIT),
    (["backtest", "{missing}", "--max-loss", "200"], LOSS_LIMIT_ABOVE_THE_BANKROLL),
])
def test_a_plan_that_cannot_play_is_refused_by_every_command_before_any_work(argv, message, capsys, tmp_path,
                                                                              monkeypatch):
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path / "data"))
    assert main([arg.format(missing=tmp_path / "missing.txt") for arg in argv]) == 2
    captured = capsys.readouterr()
    # One line naming why: no progress, no session, no solve before it.
    assert captured.out == "" and captured.err.startswith(f"morvane {argv[0]}: {message}")
    assert len(captured.err.splitlines()) == 1
    assert not (tmp_path / "data").exists()  # nothing written




def test_best_unit_lists_the_candidates_and_picks_the_best(capsys):
    assert main(["best-unit", "--seed", "2", "--balance", "20", "--goal", "2", "--max-loss", "0.2"]) == 0
    out = capsys.readouterr().out
    assert out.startswith("Please wait while calculating the optimal base unit ...\n")
    rows = dict(re.findall(r"^\s+([\d.]+)\s+([\d.]+)%", out, re.M))
    assert set(rows) == {"0.1", "0.2"}  # the only units within the max loss
    assert out.count("not estimated") == 4
    best = re.search(r"Best base unit: ([\d.]+) \(([\d.]+)%\)", out).groups()
    assert float(best[1]) == max(map(float, rows.values())) == float(rows[best[0]])


@pytest.mark.parametrize("mode", [[], ["--exact"]])
def test_best_unit_with_no_eligible_unit_says_so(capsys, mode):
    argv = ["best-unit", *mode, "--table", "Instant Roulette", "--balance", "10", "--goal", "0.1", "--max-loss", "5"]
    assert main(argv) == 1
    captured = capsys.readouterr()
    assert captured.out == ""  # nothing simulated, no "best" unit
    assert captured.err == ("morvane best-unit: no base unit of Instant Roulette fits the plan: each of 0.2, 0.4, 1, 2"
                            " EUR is above the goal 0.1, the balance 10 or the max loss 5\n")


SEED = re.compile(r"^Seed: (\d+) \(--seed \1 repeats (?:this estimate|these estimates)\)$", re.M)


@pytest.mark.parametrize("argv", [
    ["odds", "--monte-carlo-only", "--base-unit", "1", "--balance", "30", "--goal", "5", "--max-loss", "10"],
    ["best-unit", "--balance", "30", "--goal", "5", "--max-loss", "0.2"],
])
def test_a_drawn_seed_is_printed_and_repeats_the_run(capsys, argv):
    assert main(argv) == 0
    first = capsys.readouterr().out
    (seed,) = SEED.findall(first)
    assert main([*argv, "--seed", seed]) == 0
    assert capsys.readouterr().out == first


TARGET = '<option value="Quenrith">Quenrith</option> '
PAGE = f"<select>\n{' ' * 48}{TARGET}\n</select>\n"


def test_install_page_without_the_installer(tmp_path, capsys, monkeypatch):
    # A module name nothing provides stands for an installation without it.
    missing = "Add_strategy_Missing"
    monkeypatch.setattr(install_page, "INSTALLER", missing)
    monkeypatch.setattr(install_page, "_CHILD", install_page._CHILD.replace("Add_strategy_Morvane", missing))
    (tmp_path / "index.html").write_text(PAGE, encoding="utf-8")
    assert main(["install-page", str(tmp_path)]) == 1
    assert f"the installer module {missing} is not installed" in capsys.readouterr().err
    assert (tmp_path / "index.html").read_text(encoding="utf-8") == PAGE


def test_install_page_adds_the_option_once(tmp_path, capsys):
    page = tmp_path / "index.html"
    page.write_text(PAGE, encoding="utf-8")
    assert main(["install-page", str(tmp_path)]) == 0
    lines = page.read_text(encoding="utf-8").splitlines()
    assert lines[2] == " " * 48 + '<option value="Morvane">Morvane</option>'
    assert capsys.readouterr().out == f"{page}: Morvane added to the selection page\n"
    installed = page.read_bytes()
    assert main(["install-page", str(tmp_path)]) == 0  # run again: nothing is added twice
    assert capsys.readouterr().out == f"{page}: Morvane is already installed on the selection page; nothing changed\n"
    assert page.read_bytes() == installed


@pytest.mark.parametrize("content", [
    "<select></select>\n",
    f"<select>\n{' ' * 48}{TARGET.rstrip()}\n</select>\n",  # no blank after the closing tag
])
def test_install_page_says_what_the_page_needs(tmp_path, capsys, content):
    page = tmp_path / "index.html"
    page.write_text(content, encoding="utf-8")
    assert main(["install-page", str(tmp_path)]) == 1
    captured = capsys.readouterr()
    assert captured.out == ""
    assert captured.err == (f"morvane install-page: {page} has no line holding {TARGET!r} (the Quenrith option"
                            " followed by one blank), below which Morvane's option goes; the page was not changed\n")
    assert page.read_text(encoding="utf-8") == content


def fifo(page):
    os.mkfifo(page)


def folder(page):
    page.mkdir()


def device(page):
    os.symlink(os.devnull, page)


@pytest.mark.parametrize("make", [
    pytest.param(fifo, marks=pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs here")),
    pytest.param(device, marks=pytest.mark.skipif(sys.platform == "win32", reason="no device files here")),
    folder,
])
def test_install_page_refuses_a_page_that_is_not_a_regular_file(tmp_path, capsys, make):
    make(tmp_path / "index.html")
    assert main(["install-page", str(tmp_path)]) == 1  # at once: nothing is read from it
    assert capsys.readouterr().err == (f"morvane install-page: {tmp_path / 'index.html'} is not a regular file;"
                                       " the page was not touched\n")


def test_install_page_refuses_a_page_too_large_or_missing(tmp_path, capsys, monkeypatch):
    assert main(["install-page", str(tmp_path)]) == 1
    assert "index.html does not exist: DIR must be the folder that holds the selection page" in capsys.readouterr().err
    monkeypatch.setattr(install_page, "MAX_PAGE_BYTES", 2**20)
    (tmp_path / "index.html").write_text(PAGE + " " * 2**20, encoding="utf-8")
    assert main(["install-page", str(tmp_path)]) == 1
    assert "is larger than 1 MiB, too large for a selection page" in capsys.readouterr().err
