"""`morvane history`: the sessions of the record database, newest first,
read from the database alone and without changing it."""

from __future__ import annotations

import json
import re
import sqlite3

from morvane_table.main import main
from tests.support.records import LEGACY_SCHEMA


def play(tmp_path, seed, *options):
    argv = ["play", "--quiet", "--seed", str(seed), "--db", str(tmp_path / "r.sqlite3"), "--outbox",
            str(tmp_path / "out"), "--chart", str(tmp_path / f"c{seed}.png"), *options]
    assert main(argv) == 0


def test_history_lists_the_sessions_newest_first(tmp_path, capsys):
    play(tmp_path, 3)
    play(tmp_path, 5, "--table", "instant roulette", "--currency", "gbp", "--base-unit", "0.2", "--balance", "50",
         "--goal", "10", "--max-loss", "30")
    capsys.readouterr()
    assert main(["history", "--db", str(tmp_path / "r.sqlite3")]) == 0
    out = capsys.readouterr().out.splitlines()
    assert out[0] == f"Sessions in {tmp_path / 'r.sqlite3'} (2, newest first):"
    assert re.split(r"\s{2,}", out[1]) == ["#", "Date", "Table", "Currency", "Base unit", "Start", "Goal",
                                            "Final balance", "Outcome", "Spins", "Seed"]
    newest, older = (re.split(r"\s{2,}", line.strip()) for line in out[2:4])
    assert newest[:7] == ["2", newest[1], "Instant Roulette", "GBP", "0.20", "50.00", "10.00"]
    assert re.fullmatch(r"\d{4}-\d\d-\d\d", newest[1]) and newest[-1] == "5"
    assert older[2:7] == ["Classic Roulette", "EUR", "0.50", "100.00", "20.00"] and older[-1] == "3"
    assert older[7:9] == ["124.00", "Won"]  # as the summary of that session said

    assert main(["history", "--db", str(tmp_path / "r.sqlite3"), "--limit", "1", "--json"]) == 0
    document = json.loads(capsys.readouterr().out)
    (session,) = document["sessions"]
    assert document["more"] is True
    assert {k: session[k] for k in ("id", "table_name", "currency", "base_unit", "initial_balance", "goal",
                                    "max_loss", "seed")} == {
        "id": 2, "table_name": "Instant Roulette", "currency": "GBP", "base_unit": 0.2, "initial_balance": 50,
        "goal": 10, "max_loss": 30, "seed": 5}


def test_history_of_no_database_yet(tmp_path, capsys):
    assert main(["history", "--db", str(tmp_path / "none.sqlite3")]) == 0
    assert capsys.readouterr().out == f"No sessions recorded in {tmp_path / 'none.sqlite3'} yet.\n"
    assert not (tmp_path / "none.sqlite3").exists()


def test_history_reads_an_earlier_database_as_it_is(tmp_path, capsys):
    path = tmp_path / "old.sqlite3"
    with sqlite3.connect(path) as db:
        db.executescript(LEGACY_SCHEMA)
    before = path.read_bytes()
    assert main(["history", "--db", str(path)]) == 0
    row = re.split(r"\s{2,}", capsys.readouterr().out.splitlines()[2].strip())
    assert row == ["1", "2024-12-31", "-", "-", "0.50", "100.00", "20.00", "120.50", "Won", "-", "-"]
    assert path.read_bytes() == before


def test_history_refuses_another_programs_database(tmp_path, capsys):
    path = tmp_path / "other.sqlite3"
    with sqlite3.connect(path) as db:
        db.execute("CREATE TABLE session (id INTEGER, who TEXT)")
    assert main(["history", "--db", str(path)]) == 1
    assert capsys.readouterr().err.startswith(f"morvane history: {path} is not a Morvane record database")
