"""Whole sessions of Morvane_Strategy at the simulated table: the chips the
table received, its own balance, the strategy's books, the record, the
report and the chart, each checked against figures computed here from what
the table saw."""

from __future__ import annotations

import email
import email.policy
import json
import re
import sqlite3
import sys
from datetime import date

import pytest

from morvane_table.main import main
from morvane_table.records.database import RECORD_FIELDS
from morvane_table.play.session import PlaySettings, play
from tests.support.charts import MATPLOTLIB

DOZEN = {k: set(range(12 * k - 11, 12 * k + 1)) for k in (1, 2, 3)}
COLUMN = {k: {p for p in range(1, 37) if p % 3 == k % 3} for k in (1, 2, 3)}


def fib_1(step):
    a, b = 1, 1
    for _ in range(step):
        a, b = b, a + b
    return a


def fib_2(step):
    return fib_1(max(0, step - 1))


def cents(amount):
    return round(amount * 100)


def settings(tmp_path, **overrides):
    values = dict(base_unit=0.5, balance=100, goal=20, max_loss=50, table="Classic Roulette", currency="EUR", seed=1,
                  chart=tmp_path / "chart.png", db=tmp_path / "records.sqlite3", outbox=tmp_path / "outbox",
                  to_addr="me@example.org")
    values.update(overrides)
    return PlaySettings(**values)


class Books:
    """The strategy's money rules, replayed on the pockets the table spun."""

    def __init__(self, base_unit, initial_balance, goal, max_loss):
        self.base_unit = base_unit
        self.initial = round(initial_balance, 2)
        self.balance = self.initial
        self.floor = self.initial - round(max_loss, 2)
        self.target = self.initial + round(goal, 2)
        self.step = self.straight = 0
        self.before_rounds = []

    def stakes(self):
        b1 = round(self.base_unit * fib_1(self.step), 2)
        b2 = round(self.base_unit * fib_2(self.step), 2)
        return b1, b2, round(b1 + b2, 2)

    def play_round(self, pocket, in_dozen, in_column):
        self.before_rounds.append(self.balance)
        b1, b2, _ = self.stakes()
        self.balance = round(self.balance - round(b1, 2), 2)
        self.balance = round(self.balance - round(b2, 2), 2)
        three, s = 3 * self.base_unit, self.step
        if s <= 2:
            if in_dozen:
                self.balance, self.step = round(self.balance + round(three * fib_1(s), 2), 2), 0
            else:
                self.step += 1
        elif in_dozen and in_column:
            self.balance = round(self.balance + round(three * (fib_1(s) + fib_2(s)), 2), 2)
            self.step = self.straight = 0
        elif in_dozen:
            self.balance = round(self.balance + round(three * fib_1(s), 2), 2)
            self.straight += 1
            self.step = 0 if self.straight == 3 else s - 1
        elif in_column:
            self.balance = round(self.balance + round(three * fib_2(s), 2), 2)
            self.straight = 0
        else:
            self.step, self.straight = s + 1, 0

    def outcome(self, last_bet):
        if self.balance >= self.target:
            return "Won"
        if self.balance - last_bet < self.floor and self.balance != self.initial:
            return "Lost"
        return "Tied" if self.balance == self.initial else "Table Limit"


CASES = {
    "classic": dict(seed=1),
    "classic-2": dict(seed=2, base_unit=1, balance=200, goal=30, max_loss=120),
    "sek": dict(seed=3, currency="SEK", base_unit=5, balance=1000, goal=200, max_loss=500),
    "instant": dict(seed=4, table="Instant Roulette", base_unit=0.2, balance=50, goal=10, max_loss=30),
    "table-limit": dict(seed=5, table="Instant Roulette", base_unit=20, balance=100000, goal=100000, max_loss=90000),
    "high-roller": dict(seed=6, table="High Roller Roulette", currency="GBP", base_unit=5, balance=1000, goal=100,
                        max_loss=400),
}


@pytest.mark.parametrize("case", CASES)
def test_session_at_the_simulated_table(tmp_path, case):
    lines = []
    s = settings(tmp_path, **CASES[case])
    result = play(s, log=lines.append)
    table = result.table
    assert table.rounds, "the session placed no chips"
    assert table.chips_on_layout() == 0

    # The chips of each round are the stakes the books give for that step,
    # and the strategy's own total stake (the chart's) is what the table got.
    books = Books(s.base_unit, s.balance, s.goal, s.max_loss)
    for settled in table.rounds:
        (dozen,) = [k for kind, k in settled.stakes if kind == "dozen"]
        (column,) = [k for kind, k in settled.stakes if kind == "column"]
        b1, b2, _ = books.stakes()
        assert settled.stakes == {("dozen", dozen): cents(b1), ("column", column): cents(b2)}
        books.play_round(settled.pocket, settled.pocket in DOZEN[dozen], settled.pocket in COLUMN[column])
    chart_stakes = result.chart.stakes
    assert chart_stakes[0] == chart_stakes[-1] == 0
    assert [cents(x) for x in chart_stakes[1:-1]] == [sum(r.stakes.values()) for r in table.rounds]

    # The table's own balance, from the chips it received and the pockets:
    # the player's chips before each round and at the end.
    expected = cents(s.balance)
    chips_before_rounds = []
    for settled in table.rounds:
        chips_before_rounds.append(expected)
        expected -= sum(settled.stakes.values())
        expected += sum(3 * c for (kind, k), c in settled.stakes.items()
                        if settled.pocket in (DOZEN if kind == "dozen" else COLUMN)[k])
    assert table.balance == expected

    # The strategy's books, read back from the records: it read every result once.
    spins, balances = result.series
    n = len(table.rounds)
    assert balances[:n] == books.before_rounds and balances[-1] == books.balance
    assert spins[:n] == list(range(n)) and spins[-1] == n
    ended_in_range = books.floor <= books.balance < books.target
    last_bet = books.stakes()[2] if ended_in_range else sum(table.rounds[-1].stakes.values()) / 100
    record = result.record
    assert record["outcome"] == books.outcome(last_bet)
    assert (record["date"], record["casino"], record["strategy"]) == (date.today().strftime("%d/%m/%Y"),
                                                                      s.casino, "Morvane")
    assert (record["base_unit"], record["initial_balance"], record["goal"], record["final_balance"]) == (
        s.base_unit, s.balance, s.goal, books.balance)
    (row,) = result.stored_sessions  # as read back from the database file
    assert {k: row[k] for k in RECORD_FIELDS} == record
    # What tells it apart from other sessions, and the date in a form that sorts.
    assert (row["table_name"], row["currency"], row["seed"], row["max_loss"], row["spins"]) == (
        s.table, s.currency, s.seed, s.max_loss, spins[-1])
    assert row["played_on"] == date.today().isoformat()
    # Beside the books, the player's chips as the table counted them.
    assert cents(row["final_chips"]) == expected

    # The report in the outbox.
    (eml,) = s.outbox.glob("*.eml")
    message = email.message_from_bytes(eml.read_bytes(), policy=email.policy.default)
    body = message.get_content()
    assert message["To"] == "me@example.org" and record["outcome"] in message["Subject"]
    fields = dict(re.findall(r"^(.+?): +(.+)$", body, re.M))
    assert fields["Duration"] == record["duration"]
    for label, amount in (("Final balance (strategy's books)", cents(books.balance)),
                          ("Final chips (at the table)", expected)):
        assert fields[label] == f"{amount / 100:.2f} ({(amount - cents(s.balance)) / 100:+.2f})", label

    # The chart (or, without matplotlib, the line saying why there is none) and the round log.
    # The chart's chips beside its books, point for point: before each round, then (at a betting phase that
    # placed nothing, and at the close) the final chips.
    assert len(result.chart.chips) == len(result.chart.balances) == len(balances)
    assert [cents(c) for c in result.chart.chips] == chips_before_rounds + [expected] * (len(balances) - n)
    if MATPLOTLIB:
        assert s.chart.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    else:
        assert not s.chart.exists() and any("matplotlib is not installed" in line for line in lines)
    assert sum(line.startswith("spin ") for line in lines) == n


def test_books_and_chips_apart_come_out_right_everywhere_the_session_leaves_them(tmp_path, capsys):
    # The board 13, 14, 25 leaves the first dozen and the third column out. 15, 14 and 13 win the column only,
    # at steps 0, 1 and 2, where the books do not credit it: books 100 - 2 - 2 - 3 = 93, and the next stakes
    # (3 + 2) would cross the floor 90: Lost. The table paid each column 3: chips 100 + 1 + 1 + 0 = 102.
    from morvane_table.commands.play import summary
    from morvane_table.play.replay import ReplayWheel
    from morvane_table.play.session import document
    from morvane_table.records.database import recorded_sessions

    s = settings(tmp_path, base_unit=1, balance=100, goal=1, max_loss=10,
                 wheel=ReplayWheel([13, 14, 25, 15, 14, 13, 0, 0], start=3))
    result = play(s, log=lambda _: None)
    assert [r.pocket for r in result.table.rounds] == [15, 14, 13]
    doc = document(result, 0.0)
    assert (doc["outcome"], doc["stopped_by"]) == ("Lost", "loss limit")
    assert doc["books"] == {"final_balance": 93, "result": -7}
    assert doc["chips"] == {"final_balance": 102, "result": 2, "ahead": True}
    assert (doc["strategy_balance"], doc["table_balance"]) == (93, 102)
    text = list(summary(doc))
    assert any(line.startswith("Strategy's books: 93.00 EUR (-7.00; ") for line in text)
    assert any(line.startswith("Player's chips:   102.00 EUR (+2.00; ") for line in text)
    # The record, and history.
    ((stored,),) = [[(r["final_balance"], r["final_chips"])] for r in recorded_sessions(s.db)]
    assert stored == (93, 102)
    assert main(["history", "--db", str(s.db)]) == 0
    row = re.split(r"\s{2,}", capsys.readouterr().out.splitlines()[2].strip())
    assert row[7:10] == ["93.00", "102.00", "Lost"]
    # The report.
    (eml,) = s.outbox.glob("*.eml")
    body = email.message_from_bytes(eml.read_bytes(), policy=email.policy.default).get_content()
    fields = dict(re.findall(r"^(.+?): +(.+)$", body, re.M))
    assert fields["Final balance (strategy's books)"] == "93.00 (-7.00)"
    assert fields["Final chips (at the table)"] == "102.00 (+2.00)"
    # The chart: before each round, at the betting phase that stopped, at the close.
    chart = result.chart
    assert (chart.spins, chart.balances, chart.chips) == ([0, 1, 2, 3, 3], [100, 98, 96, 93, 93],
                                                          [100, 101, 102, 102, 102])


def test_same_seed_same_session(tmp_path):
    first = play(settings(tmp_path / "a", table="Instant Roulette", base_unit=0.2, seed=9), log=lambda _: None)
    second = play(settings(tmp_path / "b", table="Instant Roulette", base_unit=0.2, seed=9), log=lambda _: None)
    assert first.series == second.series and first.table.history == second.table.history
    assert first.record["final_balance"] == second.record["final_balance"]


def play_argv(tmp_path, *options):
    return ["play", "--db", str(tmp_path / "r.sqlite3"), "--outbox", str(tmp_path / "out"),
            "--chart", str(tmp_path / "c.png"), *options]


SUMMARY = re.compile(
    r"""
Outcome:          (?P<outcome>Won|Lost|Tied|Table Limit), stopped by the (?P<rule>goal|loss limit|table maximum): (?P<reason>.+)
Strategy's books: (?P<books>\d+\.\d\d) EUR \((?P<books_result>[+-]\d+\.\d\d); the balance as the strategy counts it, which its outcome and stop rules follow\)
Player's chips:   (?P<chips>\d+\.\d\d) EUR \((?P<chips_result>[+-]\d+\.\d\d); what the chips placed at the table won and lost: the player's money\)
Spins:            (?P<spins>\d+), (?P<rounds>\d+) of them with chips on the table
Time:             \d+:\d\d:\d\d of table time, simulated in \d+\.\d s
(?:Chart:            (?P<chart>.+)
)?Record:           session 1 in (?P<db>.+)
Report:           (?P<report>.+\.eml)
Seed:             (?P<seed>\d+) \(--seed (?P=seed) plays this session again\)
$""")


@pytest.mark.parametrize("options, outcome, rule, reason", [
    (["--seed", "3"], "Won", "goal", "the balance 124.00 reached the target 120.00"),
    (["--seed", "7"], "Lost", "loss limit", "the next stakes, 27.50 in all, would take the balance 64.00 below 50.00"),
    (["--seed", "5", "--table", "Instant Roulette", "--base-unit", "20", "--balance", "100000", "--goal", "100000",
      "--max-loss", "90000"], "Table Limit", "table maximum",
     "the next dozen stake, 680.00, is above the table's maximum 500.00"),
])
def test_play_summary_explains_itself(tmp_path, capsys, options, outcome, rule, reason):
    assert main(play_argv(tmp_path, *options)) == 0
    out = capsys.readouterr().out
    summary = SUMMARY.search(out)
    assert summary, out
    assert (summary["outcome"], summary["rule"], summary["reason"]) == (outcome, rule, reason)
    # The chart's line names the drawn chart; with no matplotlib there is none.
    assert summary["chart"] == (str(tmp_path / "c.png") if MATPLOTLIB else None)
    assert summary["db"] == str(tmp_path / "r.sqlite3")
    with sqlite3.connect(tmp_path / "r.sqlite3") as db:
        assert db.execute("SELECT outcome, seed, spins FROM session").fetchall() == [
            (outcome, int(summary["seed"]), int(summary["spins"]))]
        (start, books, chips), = db.execute("SELECT initial_balance, final_balance, final_chips FROM session")
    # Each figure under its own name, as stored, with what it made of the start.
    assert (summary["books"], summary["chips"]) == (f"{books:.2f}", f"{chips:.2f}")
    assert (summary["books_result"], summary["chips_result"]) == (f"{books - start:+.2f}", f"{chips - start:+.2f}")


def test_play_json_and_quiet_say_the_same_as_the_summary(tmp_path, capsys):
    assert main(play_argv(tmp_path, "--seed", "3", "--json")) == 0
    captured = capsys.readouterr()
    document = json.loads(captured.out)
    assert main(play_argv(tmp_path / "quiet", "--seed", "3", "--quiet")) == 0
    quiet = capsys.readouterr().out
    assert "spin " not in quiet and "voice:" not in quiet  # no running commentary
    summary = SUMMARY.search(quiet)
    assert document["plan"] == {"base_unit": 0.5, "balance": 100, "goal": 20, "max_loss": 50,
                                "table": "Classic Roulette", "currency": "EUR"}
    assert (document["seed"], document["outcome"], document["stopped_by"], document["stop_reason"]) == (
        3, summary["outcome"], summary["rule"], summary["reason"])
    assert f"{document['strategy_balance']:.2f}" == summary["books"]
    assert f"{document['table_balance']:.2f}" == summary["chips"]
    # The same figures under names that say whose they are.
    assert document["books"] == {"final_balance": document["strategy_balance"],
                                 "result": pytest.approx(float(summary["books_result"]), abs=1e-9)}
    assert document["chips"] == {"final_balance": document["table_balance"],
                                 "result": pytest.approx(float(summary["chips_result"]), abs=1e-9),
                                 "ahead": float(summary["chips_result"]) > 0}
    assert (document["spins"], document["rounds_with_chips"]) == (int(summary["spins"]), int(summary["rounds"]))
    assert document["record"] == {"database": str(tmp_path / "r.sqlite3"), "session_id": 1}
    assert document["chart"] == (str(tmp_path / "c.png") if MATPLOTLIB else None)
    assert document["report"].endswith(".eml")
    assert document["simulated_time"] is True and document["problems"] == []
    rounds = document["rounds"]
    assert len(rounds) == document["rounds_with_chips"] and rounds[-1]["table_balance"] == document["table_balance"]
    assert all(set(r["stakes"]) <= {f"{kind} {k}" for kind in ("dozen", "column") for k in (1, 2, 3)} for r in rounds)


CLASSIC_UNITS = "the base units it offers in EUR are 0.1, 0.2, 0.5, 1, 2, 5"


@pytest.mark.parametrize("argv, message", [
    (["--base-unit", "0.001"], "Classic Roulette cannot stake the base unit 0.001: the dozen stake at step 0"
                               f" (0.001 x 1) rounds to 0.00; {CLASSIC_UNITS}"),
    (["--base-unit", "0.004"], "the dozen stake at step 0 (0.004 x 1) rounds to 0.00"),
    (["--base-unit", "0.001", "--table", "instant roulette"],
     "Instant Roulette cannot stake the base unit 0.001: the dozen stake at step 0 (0.001 x 1) rounds to 0.00;"
     " the base units it offers in EUR are 0.2, 0.4, 1, 2"),
    (["--base-unit", "0.05"], "the dozen stake at step 0 (0.05 x 1) is 0.05, which no sum of the chips 0.10, 0.50,"
                              " 1.00, 2.00, 5.00, 25.00, 100.00 makes up"),
    (["--base-unit", "0.1", "--table", "Instant Roulette", "--currency", "SEK"],
     "the dozen stake at step 0 (0.1 x 1) is 0.10, which no sum of the chips 2.00, 10.00, 50.00, 250.00 makes up"),
    # Steps 0 and 1 stake 0.10 each, step 2 a dozen stake of 0.21, which a losing run reaches.
    (["--base-unit", "0.105"], "the dozen stake at step 2 (0.105 x 2) is 0.21, which no sum of the chips"),
])
def test_play_refuses_a_base_unit_the_table_cannot_stake(tmp_path, capsys, argv, message):
    argv = ["play", "--seed", "1", "--db", str(tmp_path / "r.sqlite3"), "--outbox", str(tmp_path / "o"),
            "--chart", str(tmp_path / "c.png"), *argv]
    assert main(argv) == 2
    captured = capsys.readouterr()
    assert captured.err == f"morvane play: {captured.err.split(': ', 1)[1]}" and message in captured.err
    assert captured.err.count("\n") == 1 and captured.out == ""
    assert list(tmp_path.iterdir()) == []  # nothing played, nothing written


def test_play_takes_a_base_unit_for_the_stakes_a_session_reaches(tmp_path, capsys):
    # 0.10 + 0.10 at steps 0 and 1; the dozen stake 0.21 of step 2 would pass goal plus loss limit (0.30).
    argv = ["play", "--seed", "1", "--db", str(tmp_path / "r.sqlite3"), "--outbox", str(tmp_path / "o"),
            "--chart", str(tmp_path / "c.png"), "--base-unit", "0.105", "--goal", "0.1", "--max-loss", "0.2"]
    assert main(argv) == 0, capsys.readouterr().err


@pytest.mark.parametrize("base_unit, goal, max_loss, table", [
    (0.001, 0, 50, "Classic Roulette"),  # won before any round: nothing to stake
    (0.125, 0.1, 0.1, "Instant Roulette"),  # no round fits
])
def test_the_stake_check_weighs_only_the_rounds_a_session_plays(base_unit, goal, max_loss, table):
    # Such plans are refused as plans that cannot play (tests/standin/test_cli.py); the table's own check
    # finds nothing to stake in them.
    from morvane_table.table.catalogue import currency_scale, table_profile
    from morvane_table.table.stakeable import stake_problem

    assert stake_problem(base_unit, goal, max_loss, table_profile(table), currency_scale("EUR")) is None


def refuse_the_fifth_chip(monkeypatch):
    from morvane_table.errors import TableError
    from morvane_table.table.table import SimulatedTable

    place, placed = SimulatedTable.place, []

    def refusing(table, area):
        placed.append(area)
        if len(placed) % 5 == 0:  # the fifth chip of each session
            raise TableError("the dealer closed the layout")
        place(table, area)

    monkeypatch.setattr(SimulatedTable, "place", refusing)


@pytest.mark.parametrize("plan, refuse, outcome, reason", [
    # The table's own balance is the player's money: it cannot cover chips beyond it. Only a loss limit above
    # the bankroll, which the command refuses before the first spin, lets a session stake so much.
    (["--balance", "1", "--max-loss", "500", "--goal", "100"], None, "Lost", "the table's chips ran out"),
    ([], refuse_the_fifth_chip, "Table Limit", "the dealer closed the layout"),
], ids=["chips-ran-out", "chip-refused"])
def test_a_session_the_table_cuts_short_ends_with_its_outcome_chart_and_record(tmp_path, capsys, monkeypatch, plan,
                                                                               refuse, outcome, reason):
    from morvane_table.commands import play as play_command

    monkeypatch.setattr(play_command, "refuse_plans_that_cannot_play", lambda **plan: None)
    if refuse is not None:
        refuse(monkeypatch)
    db, chart, outbox = tmp_path / "r.sqlite3", tmp_path / "c.png", tmp_path / "o"
    argv = ["play", "--seed", "1", "--db", str(db), "--outbox", str(outbox), "--chart", str(chart), *plan]
    assert main([*argv, "--json"]) == 0
    captured = capsys.readouterr()
    assert "Traceback" not in captured.err and "does not cover" not in captured.err
    doc = json.loads(captured.out)
    assert (doc["outcome"], doc["stopped_by"], doc["stop_reason"]) == (outcome, "table", reason)
    assert doc["record"] == {"database": str(db), "session_id": 1}
    assert doc["chart"] == (str(chart) if MATPLOTLIB else None) and len(list(outbox.iterdir())) == 1
    assert (chart.stat().st_size > 0) if MATPLOTLIB else not chart.exists()
    # The round that could not be placed is not played: its chips are back with the player.
    assert doc["table_balance"] == (doc["rounds"][-1]["table_balance"] if doc["rounds"] else doc["plan"]["balance"])
    with sqlite3.connect(db) as connection:
        stored = connection.execute("SELECT outcome, final_balance, final_chips FROM session").fetchall()
    assert stored == [(outcome, doc["strategy_balance"], doc["table_balance"])]
    assert doc["chips"]["final_balance"] == doc["table_balance"]
    assert main(argv) == 0
    assert f"Outcome:          {outcome}, stopped by the table: {reason}" in capsys.readouterr().out


class ReaderLeaves:
    """Standard output whose reader goes away after the first line, as with
    `morvane play | head -1`."""

    def __init__(self):
        self.lines = []

    def write(self, text):
        if self.lines:
            raise BrokenPipeError(32, "Broken pipe")
        self.lines.append(text)
        return len(text)

    def flush(self):
        pass


def test_a_closed_output_stops_the_printing_not_the_session(tmp_path, monkeypatch, capsys):
    monkeypatch.setattr(sys, "stdout", ReaderLeaves())
    db = tmp_path / "r.sqlite3"
    argv = ["play", "--seed", "3", "--db", str(db), "--outbox", str(tmp_path / "out"), "--chart", str(tmp_path / "c.png")]
    assert main(argv) == 0
    assert capsys.readouterr().err == ""
    with sqlite3.connect(db) as records:
        assert records.execute("SELECT COUNT(*) FROM session").fetchone() == (1,)
    assert len(list((tmp_path / "out").glob("*.eml"))) == 1 and (tmp_path / "c.png").exists() == MATPLOTLIB
