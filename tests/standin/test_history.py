"""`morvane history`: the sessions of the record database, newest first,
read from the database alone and without changing it."""

from __future__ import annotations

import json
import re
import sqlite3

import pytest

from morvane_table.main import main
from tests.support.records import LEGACY_SCHEMA, SCHEMA_1

HEADINGS = ["#", "Date", "Table", "Currency", "Base unit", "Start", "Goal", "Final (books)", "Final (chips)",
            "Outcome", "Spins", "Seed"]


def play(tmp_path, capsys, seed, *options):
    """Plays a session into tmp_path's records; its --json document."""
    argv = ["play", "--json", "--seed", str(seed), "--db", str(tmp_path / "r.sqlite3"), "--outbox",
            str(tmp_path / "out"), "--chart", str(tmp_path / f"c{seed}.png"), *options]
    assert main(argv) == 0
    return json.loads(capsys.readouterr().out)


def test_history_lists_the_sessions_newest_first(tmp_path, capsys):
    first = play(tmp_path, capsys, 3)
    play(tmp_path, capsys, 5, "--table", "instant roulette", "--currency", "gbp", "--base-unit", "0.2", "--balance",
         "50", "--goal", "10", "--max-loss", "30")
    assert main(["history", "--db", str(tmp_path / "r.sqlite3")]) == 0
    out = capsys.readouterr().out.splitlines()
    assert out[0] == f"Sessions in {tmp_path / 'r.sqlite3'} (2, newest first):"
    assert re.split(r"\s{2,}", out[1]) == HEADINGS
    newest, older = (re.split(r"\s{2,}", line.strip()) for line in out[2:4])
    assert newest[:7] == ["2", newest[1], "Instant Roulette", "GBP", "0.20", "50.00", "10.00"]
    assert re.fullmatch(r"\d{4}-\d\d-\d\d", newest[1]) and newest[-1] == "5"
    assert older[2:7] == ["Classic Roulette", "EUR", "0.50", "100.00", "20.00"] and older[-1] == "3"
    # As the summary of that session said: the books, then the player's chips, which differ there.
    assert older[7:10] == [f"{first['books']['final_balance']:.2f}", f"{first['chips']['final_balance']:.2f}", "Won"]
    assert first["books"]["final_balance"] != first["chips"]["final_balance"]
    assert out[4:] == ["Final (books): the balance by the strategy's books, which its outcome follows.",
                       "Final (chips): the player's chips at the table."]

    assert main(["history", "--db", str(tmp_path / "r.sqlite3"), "--limit", "1", "--json"]) == 0
    document = json.loads(capsys.readouterr().out)
    (session,) = document["sessions"]
    assert document["more"] is True
    assert {k: session[k] for k in ("id", "table_name", "currency", "base_unit", "initial_balance", "goal",
                                    "max_loss", "seed")} == {
        "id": 2, "table_name": "Instant Roulette", "currency": "GBP", "base_unit": 0.2, "initial_balance": 50,
        "goal": 10, "max_loss": 30, "seed": 5}
    assert main(["history", "--db", str(tmp_path / "r.sqlite3"), "--json"]) == 0
    older = json.loads(capsys.readouterr().out)["sessions"][1]
    assert (older["final_balance"], older["final_chips"]) == (first["books"]["final_balance"],
                                                              first["chips"]["final_balance"])


def test_history_of_no_database_yet(tmp_path, capsys):
    assert main(["history", "--db", str(tmp_path / "none.sqlite3")]) == 0
    assert capsys.readouterr().out == f"No sessions recorded in {tmp_path / 'none.sqlite3'} yet.\n"
    assert not (tmp_path / "none.sqlite3").exists()


@pytest.mark.parametrize("script, row", [
    (LEGACY_SCHEMA, ["1", "2024-12-31", "-", "-", "0.50", "100.00", "20.00", "120.50", "unknown", "Won", "-", "-"]),
    (SCHEMA_1, ["1", "2026-02-01", "Classic Roulette", "EUR", "0.50", "100.00", "20.00", "93.50", "unknown", "Lost",
                "2", "7"]),
], ids=["unversioned", "version 1"])
def test_history_reads_an_earlier_database_as_it_is(tmp_path, capsys, script, row):
    path = tmp_path / "old.sqlite3"
    with sqlite3.connect(path) as db:
        db.executescript(script)
    before = path.read_bytes()
    assert main(["history", "--db", str(path)]) == 0
    out = capsys.readouterr().out.splitlines()
    assert re.split(r"\s{2,}", out[1]) == HEADINGS
    assert re.split(r"\s{2,}", out[2].strip()) == row  # the chips were not kept then: unknown, not the books'
    assert out[-1] == ("Final (chips): the player's chips at the table; unknown for a session stored before they"
                       " were kept.")
    assert main(["history", "--db", str(path), "--json"]) == 0
    (session,) = json.loads(capsys.readouterr().out)["sessions"]
    assert session["final_chips"] is None and session["final_balance"] == float(row[7])
    assert path.read_bytes() == before


def test_history_refuses_another_programs_database(tmp_path, capsys):
    path = tmp_path / "other.sqlite3"
    with sqlite3.connect(path) as db:
        db.execute("CREATE TABLE session (id INTEGER, who TEXT)")
    assert main(["history", "--db", str(path)]) == 1
    assert capsys.readouterr().err.startswith(f"morvane history: {path} is not a Morvane record database")


@pytest.fixture(scope="module")
def recorded(tmp_path_factory):
    """The bytes of a database holding one session played by morvane."""
    folder = tmp_path_factory.mktemp("recorded")
    assert main(["play", "--quiet", "--seed", "3", "--db", str(folder / "r.sqlite3"), "--outbox", str(folder / "out"),
                 "--chart", str(folder / "c3.png")]) == 0
    return (folder / "r.sqlite3").read_bytes()


@pytest.mark.parametrize("column, value", [
    ("base_unit", "abc"),  # SQLite keeps text that no number reads in a NUMERIC column
    ("final_balance", b"\x00\x01"),
    ("final_chips", "104 chips"),
    ("goal", float("inf")),
    ("outcome", b"Won"),  # bytes where a name belongs: no JSON for them
    ("casino", b"\x00Casino"),  # a TEXT column turns numbers into text, but keeps bytes
    ("seed", 1.5),
    ("spins", "12 spins"),
])
@pytest.mark.parametrize("json_output", [False, True], ids=["text", "json"])
def test_history_refuses_a_session_holding_what_morvane_never_records(tmp_path, capsys, recorded, column, value,
                                                                       json_output):
    path = tmp_path / "r.sqlite3"
    path.write_bytes(recorded)
    with sqlite3.connect(path) as db:
        db.execute(f"UPDATE session SET {column} = ?", (value,))
    before = path.read_bytes()
    capsys.readouterr()
    assert main(["history", "--db", str(path), *(["--json"] if json_output else [])]) == 1
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and err.startswith(f"morvane history: {path} holds a session whose {column} is ")
    assert path.read_bytes() == before


def test_history_shows_an_amount_beyond_28_digits_in_full(tmp_path, capsys, recorded):
    path = tmp_path / "r.sqlite3"
    path.write_bytes(recorded)
    with sqlite3.connect(path) as db:
        db.execute("UPDATE session SET final_balance = ?", (1e30,))
    capsys.readouterr()
    assert main(["history", "--db", str(path)]) == 0
    row = re.split(r"\s{2,}", capsys.readouterr().out.splitlines()[2].strip())
    assert row[7] == "1" + "0" * 30 + ".00"


def text_not_utf8_in_a_table_name(path, recorded):
    with sqlite3.connect(path) as db:
        db.executescript(LEGACY_SCHEMA + "CREATE TABLE qqqqqqqq (x);")
    path.write_bytes(path.read_bytes().replace(b"qqqqqqqq", b"\xff" * 8))


def text_not_utf8_in_a_session(path, recorded):
    path.write_bytes(recorded)
    with sqlite3.connect(path) as db:
        db.execute("UPDATE session SET outcome = CAST(x'ff' AS TEXT)")


@pytest.mark.parametrize("damage", [text_not_utf8_in_a_table_name, text_not_utf8_in_a_session])
@pytest.mark.parametrize("command", ["history", "play"])
def test_text_that_is_not_utf8_is_refused_as_damage(tmp_path, capsys, recorded, damage, command):
    path = tmp_path / "r.sqlite3"
    damage(path, recorded)
    before = path.read_bytes()
    argv = ["history"] if command == "history" else ["play", "--quiet", "--seed", "1", "--outbox", str(tmp_path / "o")]
    capsys.readouterr()
    status = main([*argv, "--db", str(path)])
    err = capsys.readouterr().err
    if command == "play" and damage is text_not_utf8_in_a_session:
        # play writes its own session and reads no other: the database takes it.
        assert status == 0, err
        return
    assert status == 1
    assert err.count("\n") == 1 and err.startswith(f"morvane {command}: ")
    assert err.endswith(f"the record database {path} is damaged: it holds text that is not UTF-8\n")
    assert path.read_bytes() == before
