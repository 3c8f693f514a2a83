"""`morvane backtest`: the live strategy replayed over a recorded history of
winning numbers. The history file and what is refused in it, the sessions
(the same at the patient table as at one read every QUERY_COST, tiling the
history, a goal reached on a known number), the comparison with the exact
figure (a fair history agrees, a biased one shows), and the command's
output, records and refusals."""

from __future__ import annotations

import json
import random
import re
import sqlite3

import pytest

from morvane_table.play.backtest import BOARD, BacktestSettings, longest_losing_run, replay
from morvane_table.main import main
from morvane_table.host.clock import VirtualClock
from morvane_table.errors import SpinFileError
from morvane_table.play.spinfile import read_spins
from morvane_table.host.spinwright import Host


def fair(count, seed=1):
    rng = random.Random(seed)
    return [rng.randint(0, 36) for _ in range(count)]


def write(path, text):
    path.write_bytes(text.encode() if isinstance(text, str) else text)
    return path


# -- the history file ---------------------------------------------------------

@pytest.mark.parametrize("text, numbers, csv_column", [
    ("1\n2\n36\n0\n", [1, 2, 36, 0], None),
    ("7\r\n\r\n 13 \r\n", [7, 13], None),  # Windows lines, a blank line, blanks around a number
    ("\ufeff05\n", [5], None),  # a byte order mark, a leading zero
    ("date,number\n2026-01-01,5\n2026-01-01,\"17\"\n\n", [5, 17], 1),
    ("Number;table\n3;a\n4;b\n", [3, 4], 0),
    ("spin\tNUMBER\n1\t36\n", [36], 1),
])
def test_a_history_is_read_as_text_or_csv(tmp_path, text, numbers, csv_column):
    history = read_spins(write(tmp_path / "spins", text))
    assert list(history.numbers) == numbers and history.csv_column == csv_column


@pytest.mark.parametrize("text, message", [
    ("1\n2\n37\n", "line 3: '37' is not a whole number from 0 to 36"),
    ("1\n-1\n", "line 2: '-1' is not a whole number from 0 to 36"),
    ("1\n7.0\n", "line 2: '7.0' is not a whole number from 0 to 36"),
    ("1\n\n1 2\n", "line 3: '1 2' is not a whole number from 0 to 36"),
    ("\u0663\n", "line 1: '\u0663' is not a whole number from 0 to 36"),  # a digit, but not 0-9
    ("date,result\n1,2\n", "line 1: 'date,result' is not a whole number from 0 to 36 (nor a CSV header row"
                           " naming a column 'number')"),
    ("a,number\n1,2\n3\n", "line 3: no value in the column 'number' ('3')"),
    ("number\n4\nfive\n", "line 3: 'five' is not a whole number from 0 to 36"),
    (b"1\n2\n\xff\n", "line 3 is not UTF-8 text"),
    ("", "holds no winning numbers: nothing to replay"),
    ("\n \n", "holds no winning numbers: nothing to replay"),
    ("number\n", "holds only a header row: nothing to replay"),
])
def test_a_history_with_anything_but_winning_numbers_is_refused(tmp_path, text, message):
    with pytest.raises(SpinFileError, match="^" + str(tmp_path / "spins").replace("\\", "\\\\") + ".*") as error:
        read_spins(write(tmp_path / "spins", text))
    assert message in str(error.value)


# -- the patient table ----------------------------------------------------------

@pytest.mark.parametrize("table, base_unit", [("Classic Roulette", 0.5), ("Instant Roulette", 0.2),
                                              ("High Roller Roulette", 5)])
def test_the_patient_table_plays_the_very_sessions_of_the_table_read_every_query(table, base_unit):
    settings = BacktestSettings(base_unit, 100 * max(1, base_unit), 20 * max(1, base_unit),
                                50 * max(1, base_unit), table, "EUR", seed=4)
    numbers = fair(1500, seed=len(table))
    patient = replay(settings, numbers)
    polled = replay(settings, numbers, patient=False)
    assert patient.sessions == polled.sessions and len(patient.sessions) > 10
    assert patient.unfinished == polled.unfinished


def test_a_patient_table_reads_far_less_often_and_plays_every_spin():
    """A session at a patient table: every spin holds the player's chips and
    is read once, with a handful of readings per spin instead of hundreds."""
    clock = VirtualClock(0.0)
    host = Host(clock, seed=9, log=lambda line: None)
    table = host.open_table("c", "Classic Roulette", "EUR", 1000, patient=True)
    readings = 1
    while table.is_light():
        readings += 1
    for spin in range(30):
        assert table.can_I_bet()
        table.select_chip(50)
        table.place(("dozen", 1))
        assert table.bet_time_closed() and table.can_I_bet()  # the round is over: its result is out
        readings += 4
        assert table.result_check(1) == table.rounds[-1].pocket and table.spins == spin + 1
    assert len(table.rounds) == 30 and readings <= 3 + 30 * 4
    assert clock.time() >= 30 * table.profile.cycle


# -- the sessions -----------------------------------------------------------------

PLAN = BacktestSettings(base_unit=1, balance=100, goal=1, max_loss=10, table="Classic Roulette", currency="EUR",
                        seed=1)


def test_a_goal_reached_on_the_first_spin():
    # The board 13, 14, 25 leaves the first dozen out, so the strategy backs it:
    # 5 wins the dozen (credit 3 for a stake of 2), reaching 101 at once.
    backtest = replay(PLAN, [13, 14, 25, 5])
    (session,) = backtest.sessions
    assert (session.first_spin, session.spins, session.stopped_by, session.outcome) == (4, 1, "goal", "Won")
    assert (session.final_balance, session.result, session.longest_losing_run) == (101, 1, 0)
    assert backtest.unfinished is None and backtest.spins_used == 4


# Books and chips apart. The board 13, 14, 25 leaves the first dozen and the third column out.
# Session 1: 15 wins the column only at step 0, 14 and 13 the column only at steps 1 and 2, which the books
# do not credit: books 100 - 2 - 2 - 3 = 93, and the next stakes (3 + 2) would cross the floor 90: Lost. The
# chips got 3 back from each of those columns: 100 + 1 + 1 + 0 = 102, ahead.
# Session 2: 3 wins the dozen and the column at step 0, the books credit the dozen: 101, the goal. The chips
# got both: 100 - 2 + 3 + 3 = 104.
APART = [13, 14, 25, 15, 14, 13, 3]
APART_SESSIONS = [  # outcome, books (final, result), chips (final, result), wagered
    ("Lost", 93, -7, 102, 2, 7),
    ("Won", 101, 1, 104, 4, 2),
]


def test_books_and_chips_part_where_the_books_do_not_credit_a_column():
    backtest = replay(PLAN, APART)
    assert [(s.outcome, s.final_balance, s.result, s.final_chips, s.table_result, s.wagered)
            for s in backtest.sessions] == APART_SESSIONS
    assert backtest.unfinished is None


def test_an_unfinished_session_keeps_the_chips_of_the_round_the_history_ended_under():
    # Session 2 loses 2 on its first 0; its second round's chips are placed and never spun.
    backtest = replay(PLAN, [13, 14, 25, 15, 0, 0, 0])
    assert backtest.sessions[0].table_result == -4
    assert backtest.unfinished.spins == 1 and backtest.unfinished.table_result == -2


def test_the_sessions_tile_the_history_and_the_last_one_is_unfinished():
    numbers = fair(3000, seed=8)
    backtest = replay(BacktestSettings(0.5, 100, 20, 50, "Classic Roulette", "EUR", 3), numbers)
    first = BOARD + 1
    for session in backtest.sessions:
        assert session.first_spin == first and session.spins > 0
        first += session.spins
    unfinished = backtest.unfinished
    assert unfinished is not None and unfinished.first_spin == first
    assert first - 1 + unfinished.spins == len(numbers) == backtest.spins_used


def test_a_history_that_ends_between_sessions_leaves_none_unfinished():
    numbers = fair(3000, seed=8)
    settings = BacktestSettings(0.5, 100, 20, 50, "Classic Roulette", "EUR", 3)
    whole = replay(settings, numbers).sessions
    end = whole[2].first_spin + whole[2].spins - 1  # the last spin of the third session
    cut = replay(settings, numbers[:end])
    assert cut.sessions == whole[:3] and cut.unfinished is None


@pytest.mark.parametrize("balances, longest", [
    ([100, 98, 96, 99, 97, 95, 93, 94], 3), ([100], 0), ([100, 101, 102], 0), ([10, 9.5, 9.0, 9.0, 8.5], 2),
])
def test_the_longest_losing_run_counts_rounds_that_lowered_the_books(balances, longest):
    assert longest_losing_run(balances) == longest


def test_a_fair_history_agrees_with_the_exact_figure_and_a_biased_one_does_not(tmp_path, capsys):
    fair_file = write(tmp_path / "fair.txt", "\n".join(map(str, fair(30000, seed=5))))
    assert main(["backtest", str(fair_file), "--json", "--seed", "1"]) == 0
    document = json.loads(capsys.readouterr().out)
    assert document["agreement"]["exact_inside_interval"] is True
    # A wheel that favours the first dozen: the strategy backs dozens that
    # did not come up, so it keeps missing.
    rng = random.Random(6)
    biased = [rng.randint(1, 12) if rng.random() < 0.4 else rng.randint(0, 36) for _ in range(30000)]
    biased_file = write(tmp_path / "biased.txt", "\n".join(map(str, biased)))
    assert main(["backtest", str(biased_file), "--json", "--seed", "1"]) == 0
    document = json.loads(capsys.readouterr().out)
    assert document["agreement"]["exact_inside_interval"] is False
    low, high = document["totals"]["interval_95"]
    assert high < document["exact"]["probability"]


# -- the command --------------------------------------------------------------------

def test_backtest_prints_each_session_and_the_totals(tmp_path, capsys, monkeypatch):
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path / "data"))
    monkeypatch.setenv("APPDATA", str(tmp_path / "data"))
    spins = write(tmp_path / "spins.txt", "\n".join(map(str, fair(2000, seed=2))))
    assert main(["backtest", str(spins), "--seed", "3"]) == 0
    captured = capsys.readouterr()
    assert main(["backtest", str(spins), "--seed", "3", "--json"]) == 0
    document = json.loads(capsys.readouterr().out)
    out = captured.out
    t = document["totals"]
    assert t["sessions"] == len(document["sessions"]) > 5
    assert t["goals"] + t["loss_limits"] + t["table_maximum"] == t["sessions"]
    assert t["goals"] == sum(s["stopped_by"] == "goal" for s in document["sessions"])
    assert t["mean_result"] == pytest.approx(sum(s["result"] for s in document["sessions"]) / t["sessions"])
    chips = t["chips"]
    assert chips["total_result"] == pytest.approx(sum(s["table_result"] for s in document["sessions"]))
    assert chips["sessions_ahead"] == sum(s["final_chips"] > 100 for s in document["sessions"])
    assert all(s["final_chips"] - 100 == pytest.approx(s["table_result"]) for s in document["sessions"])
    assert f"{chips['mean_result']:+.2f} EUR by the player's chips" in out
    assert f"Sessions played:    {t['sessions']}\n" in out
    assert f"Goals reached:      {t['goals']} ({t['share_of_goals']:.2f}%; 95% interval" in out
    assert f"Exact probability:  {document['exact']['probability']:.4f}% for this plan" in out
    assert out.count("\n") > t["sessions"]  # a line per session
    unfinished = document["unfinished"]
    assert f"session {unfinished['number']}, from spin {unfinished['first_spin']}" in out
    assert document["history"] == {"file": str(spins), "spins": 2000, "format": "text", "board": 3,
                                   "replayed": 2000}
    assert "replaying" in captured.err and "Traceback" not in captured.err
    assert not (tmp_path / "data").exists()  # no records, no report, no chart unless asked


@pytest.mark.parametrize("store", [True, False])
def test_backtest_stopped_by_ctrl_c_says_what_it_kept(tmp_path, capsys, monkeypatch, store):
    from morvane_table.cli import progress
    from morvane_table.commands import backtest as command

    class CtrlC(progress.Progress):
        def advance(self, count=1):
            super().advance(count)
            if self.done > 400:
                raise KeyboardInterrupt

    monkeypatch.setattr(command, "Progress", CtrlC)
    spins = write(tmp_path / "spins.txt", "\n".join(map(str, fair(2000))) + "\n")
    db = ["--db", str(tmp_path / "r.sqlite3")] if store else []
    assert main(["backtest", str(spins), "--seed", "2", *db]) == 130
    captured = capsys.readouterr()
    played = int(re.search(r"^Sessions played: +(\d+)$", captured.out, re.M)[1])
    assert played > 0 and "Goals reached:" in captured.out and "Exact probability" not in captured.out
    stored = None
    if store:
        with sqlite3.connect(tmp_path / "r.sqlite3") as records:
            (stored,) = records.execute("SELECT count(*) FROM session").fetchone()
        assert stored in (played, played + 1)  # Ctrl-C may come between a session's storing and its end
    kept = f"{stored} sessions stored in {tmp_path / 'r.sqlite3'}" if store else "nothing stored"
    assert captured.err.splitlines()[-1] == (f"morvane backtest: interrupted: after {played} finished sessions,"
                                             f" {kept}; the totals printed are those of the finished sessions")


def test_backtest_quiet_leaves_out_the_sessions(tmp_path, capsys):
    spins = write(tmp_path / "spins.txt", "\n".join(map(str, fair(2000, seed=2))))
    assert main(["backtest", str(spins), "--seed", "3", "--quiet"]) == 0
    out = capsys.readouterr().out
    assert "First spin" not in out and "Sessions played:" in out


def test_backtest_stores_the_sessions_only_when_asked(tmp_path, capsys):
    spins = write(tmp_path / "spins.txt", "\n".join(map(str, fair(1500, seed=2))))
    db = tmp_path / "records.sqlite3"
    assert main(["backtest", str(spins), "--seed", "3", "--db", str(db), "--json"]) == 0
    document = json.loads(capsys.readouterr().out)
    with sqlite3.connect(db) as connection:
        rows = connection.execute("SELECT final_balance, spins, table_name, max_loss FROM session ORDER BY id").fetchall()
    assert [(r[0], r[1]) for r in rows] == [(s["final_balance"], s["spins"]) for s in document["sessions"]]
    assert document["records"] == {"database": str(db), "stored": len(rows)}
    assert {(r[2], r[3]) for r in rows} == {("Classic Roulette", 50)}


def test_backtest_gives_books_and_chips_everywhere(tmp_path, capsys):
    spins = write(tmp_path / "spins.txt", "\n".join(map(str, APART)))
    db = tmp_path / "records.sqlite3"
    plan = ["--base-unit", "1", "--balance", "100", "--goal", "1", "--max-loss", "10", "--seed", "1"]
    assert main(["backtest", str(spins), *plan, "--db", str(db), "--json"]) == 0
    document = json.loads(capsys.readouterr().out)
    assert [(s["outcome"], s["final_balance"], s["result"], s["final_chips"], s["table_result"], s["wagered"])
            for s in document["sessions"]] == APART_SESSIONS
    t = document["totals"]
    assert t["books"] == {"total_result": -6, "mean_result": -3}
    assert t["chips"] == {"total_result": 6, "mean_result": 3, "wagered": 9,
                          "result_per_unit_wagered": pytest.approx(100 * 6 / 9), "sessions_ahead": 2,
                          "lost_sessions": 1, "lost_sessions_not_behind": 1}
    assert (t["mean_result"], t["mean_table_result"]) == (-3, 3)
    # The records hold both figures, and history lists them.
    with sqlite3.connect(db) as connection:
        assert connection.execute("SELECT final_balance, final_chips FROM session ORDER BY id").fetchall() == [
            (93, 102), (101, 104)]
    assert main(["history", "--db", str(db)]) == 0
    listed = [re.split(r"\s{2,}", line.strip()) for line in capsys.readouterr().out.splitlines()[2:4]]
    assert [row[7:10] for row in listed] == [["101.00", "104.00", "Won"], ["93.00", "102.00", "Lost"]]
    # The text, each figure named.
    assert main(["backtest", str(spins), *plan]) == 0
    out = capsys.readouterr().out
    rows = [re.split(r"\s{2,}", line.strip()) for line in out.splitlines() if re.match(r" {0,6}(Session|\d+)  ", line)]
    assert rows == [["Session", "First spin", "Spins", "Outcome", "Stopped by", "Books result", "Chips result",
                     "Losing run"],
                    ["1", "4", "3", "Lost", "loss limit", "-7.00", "+2.00", "3"],
                    ["2", "7", "1", "Won", "goal", "+1.00", "+4.00", "0"]]
    assert "Mean result:        -3.00 EUR a session by the strategy's books, +3.00 EUR by the player's chips\n" in out
    assert ("Total result:       -6.00 EUR by the books, +6.00 EUR by the chips (+66.67% of the 9.00 EUR wagered)\n"
            in out)
    assert ("Chips ahead:        2 of 2 sessions (100.00%) ended with more chips than they started with\n"
            "                    1 of the 1 sessions lost by the books ended with the chips at or above the start\n"
            ) in out


@pytest.mark.parametrize("text, message", [
    ("1\n2\nred\n", "line 3: 'red' is not a whole number from 0 to 36"),
    ("", "holds no winning numbers"),
    ("1\n2\n3\n", "holds 3 winning numbers: the first 3 fill the board, so at least 4 are needed"),
])
def test_backtest_refuses_a_history_in_one_line(tmp_path, capsys, text, message):
    spins = write(tmp_path / "spins.txt", text)
    assert main(["backtest", str(spins)]) == 1
    err = capsys.readouterr().err
    assert err.startswith(f"morvane backtest: SPINS: {spins}") and message in err and err.count("\n") == 1


def test_backtest_of_a_history_shorter_than_a_session(tmp_path, capsys):
    spins = write(tmp_path / "spins.txt", "13\n14\n25\n0\n0\n")
    assert main(["backtest", str(spins), "--json"]) == 0
    document = json.loads(capsys.readouterr().out)
    assert document["sessions"] == [] and document["totals"]["share_of_goals"] is None
    assert document["unfinished"]["spins"] == 2 and document["agreement"] is None
    assert main(["backtest", str(spins)]) == 0
    assert "no session finished" in capsys.readouterr().out


@pytest.mark.parametrize("options, message", [
    (["--goal", "0"], "a goal of 0.00 is reached before the first spin"),
    (["--base-unit", "5", "--max-loss", "9"], "the first stakes, 10.00 in all, are more than the loss limit 9.00"),
    (["--base-unit", "0.25"], "cannot stake the base unit 0.25"),
    (["--base-unit", "2000", "--goal", "10000", "--max-loss", "10000", "--balance", "20000"],
     "above the table maximum of Classic Roulette"),
])
def test_backtest_refuses_a_plan_that_cannot_be_replayed_before_reading_the_file(tmp_path, capsys, options,
                                                                                 message):
    assert main(["backtest", str(tmp_path / "missing.txt"), *options]) == 2
    err = capsys.readouterr().err
    assert message in err and "missing" not in err


def test_backtest_names_a_file_it_cannot_open(tmp_path, capsys):
    assert main(["backtest", str(tmp_path / "missing.txt")]) == 1
    err = capsys.readouterr().err
    assert "missing.txt" in err and "No such file" in err and "Traceback" not in err
    assert main(["backtest", str(tmp_path)]) == 1
    assert "is a folder" in capsys.readouterr().err


def test_backtest_max_states_limits_the_exact_figure_only(tmp_path, capsys):
    spins = write(tmp_path / "spins.txt", "\n".join(str(n % 37) for n in range(200)) + "\n")
    assert main(["backtest", str(spins), "--max-states", "100", "--json"]) == 1
    document = json.loads(capsys.readouterr().out)
    assert document["totals"]["sessions"] > 0 and document["exact"] is None
    assert "more than max_states (100)" in document["exact_error"]
