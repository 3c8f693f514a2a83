"""`morvane play` and the files it writes: the paths refused before the
first spin, the record database (refused untouched when play cannot use
it, a failure at the close reported with the session still reported, an
earlier version brought up to date), the report and the chart."""

from __future__ import annotations

import os
import socket
import sqlite3
import stat

import pytest

from morvane_table.host import trendwick
from morvane_table.records import database as records_module
from morvane_table.reports.charts import available as charts_available
from morvane_table.main import main
from morvane_table.records.database import Records
from morvane_table.records.schema import APPLICATION_ID, VERSION
from tests.support.records import LEGACY_SCHEMA


@pytest.fixture
def player(tmp_path):
    """Runs `morvane play` with its files in tmp_path; returns (status, stdout, stderr)."""
    db = tmp_path / "records.sqlite3"

    def run(*options, capsys):
        argv = ["play", "--seed", "2", "--db", str(db), "--outbox", str(tmp_path / "outbox"),
                "--chart", str(tmp_path / "chart.png"), *options]
        status = main(argv)
        captured = capsys.readouterr()
        return status, captured.out, captured.err

    run.db = db
    run.folder = tmp_path
    return run


def sqlite_file(path, script):
    with sqlite3.connect(path) as db:
        db.executescript(script)
    return path.read_bytes()


def text_file(path):
    path.write_bytes(b"name,balance\nann,100\n" * 100)
    return path.read_bytes()


def damaged(path):
    """A Morvane database with one of its pages overwritten."""
    records = Records(path)
    records.save_series(list(range(3000)))
    records.save_record(["05/03/2026", "c", "Morvane", 1, 100, 20, 101, "Won", "0:00:01"])
    data = bytearray(path.read_bytes())
    data[3 * 4096:4 * 4096] = b"\xa5" * 4096
    path.write_bytes(bytes(data))
    return bytes(data)


@pytest.mark.parametrize("prepare, message", [
    (lambda path: sqlite_file(path, "CREATE TABLE session (id INTEGER, who TEXT); CREATE TABLE users (name TEXT);"
                                    "INSERT INTO session VALUES (1, 'x');"),
     "is not a Morvane record database (it holds the tables session, users); it was left untouched"),
    (lambda path: sqlite_file(path, f"PRAGMA application_id = {APPLICATION_ID}; PRAGMA user_version = 99;"
                                    "CREATE TABLE future (x);"),
     "was written by a newer morvane (schema version 99; this one knows up to"),
    (text_file, "is not a SQLite database"),
    (damaged, "is damaged"),
])
def test_a_database_play_cannot_use_is_refused_before_the_first_spin_and_left_untouched(player, capsys, prepare,
                                                                                          message):
    before = prepare(player.db)
    status, out, err = player(capsys=capsys)
    assert status == 1 and out == ""
    assert err.startswith(f"morvane play: --db: ") and message in err and err.count("\n") == 1
    assert str(player.db) in err
    assert player.db.read_bytes() == before
    assert sorted(p.name for p in player.folder.iterdir()) == ["records.sqlite3"]  # no report, no chart


def test_a_locked_or_read_only_database_is_refused_before_the_first_spin(player, capsys, monkeypatch):
    Records(player.db).check()
    sqlite_file(player.db, "")
    monkeypatch.setattr(records_module, "LOCK_WAIT", 0.2)
    holder = sqlite3.connect(player.db, isolation_level=None)
    holder.execute("BEGIN EXCLUSIVE")
    status, out, err = player(capsys=capsys)
    holder.execute("ROLLBACK")
    holder.close()
    assert status == 1 and "is locked by another program (waited 0.2 s)" in err
    # A database the process may read but not write (opened read-only here).
    opened = records_module._connect
    monkeypatch.setattr(records_module, "_connect", lambda path, read_only=False: opened(path, read_only=True))
    status, out, err = player(capsys=capsys)
    assert status == 1 and err.startswith("morvane play: --db: the record database") and "cannot be written" in err


def test_a_database_that_fails_at_the_close_loses_nothing_else(player, capsys, monkeypatch):
    # Another program takes the database after the check: the session is
    # played to its end, its report is kept, and the status says what failed.
    monkeypatch.setattr(records_module, "LOCK_WAIT", 0.2)
    check = Records.check
    holders = []

    def check_then_lock(self):
        check(self)
        holders.append(sqlite3.connect(self.path, isolation_level=None))
        holders[-1].execute("BEGIN EXCLUSIVE")

    monkeypatch.setattr(Records, "check", check_then_lock)
    status, out, err = player(capsys=capsys)
    for holder in holders:
        holder.close()
    assert status == 1
    assert err.splitlines()[-1].startswith("morvane play: the session was played but not recorded: the record database")
    assert "Record:           not stored" in out and "Outcome:" in out
    assert len(list((player.folder / "outbox").glob("*.eml"))) == 1
    with sqlite3.connect(player.db) as db:
        assert db.execute("SELECT COUNT(*) FROM sqlite_master").fetchone() == (0,)  # nothing half-written


def test_an_unversioned_database_is_migrated_with_its_sessions(player, capsys):
    sqlite_file(player.db, LEGACY_SCHEMA)
    status, out, err = player(capsys=capsys)
    assert status == 0, err
    with sqlite3.connect(player.db) as db:
        assert db.execute("PRAGMA application_id").fetchone() == (APPLICATION_ID,)
        assert db.execute("PRAGMA user_version").fetchone() == (VERSION,)
        db.row_factory = sqlite3.Row
        old, new = [dict(row) for row in db.execute("SELECT * FROM session ORDER BY id")]
    assert (old["date"], old["played_on"], old["spins"], old["final_balance"]) == ("31/12/2024", "2024-12-31", 2, 120.5)
    assert old["table_name"] is None and old["seed"] is None  # not known then
    assert (new["table_name"], new["currency"], new["seed"], new["max_loss"]) == ("Classic Roulette", "EUR", 2, 50)
    assert new["played_on"] == "-".join(reversed(new["date"].split("/"))) and new["spins"] > 0


def in_the_way(folder):
    (folder / "taken").write_text("a file", encoding="utf-8")
    return folder / "taken"


@pytest.mark.parametrize("option, value, message", [
    ("--outbox", lambda folder: in_the_way(folder), "--outbox: {folder}/taken is a file, not a folder"),
    ("--outbox", lambda folder: in_the_way(folder) / "inner", "--outbox: {folder}/taken is a file, not a folder"),
    ("--chart", lambda folder: in_the_way(folder) / "c.png", "--chart: {folder}/taken is a file, not a folder"),
    ("--chart", lambda folder: folder, "--chart: {folder} is a folder"),
    ("--db", lambda folder: in_the_way(folder) / "r.sqlite3",
     "--db: the record database {folder}/taken/r.sqlite3: {folder}/taken is a file, not a folder"),
])
def test_output_paths_are_checked_before_the_first_spin(tmp_path, capsys, option, value, message):
    target = value(tmp_path)
    defaults = {"--db": tmp_path / "r.sqlite3", "--outbox": tmp_path / "outbox", "--chart": tmp_path / "c.png"}
    defaults[option] = target
    argv = ["play", "--seed", "2", *(item for pair in defaults.items() for item in map(str, pair))]
    assert main(argv) == 1
    captured = capsys.readouterr()
    expected = message.format(folder=tmp_path).replace("/", os.sep)
    assert captured.out == "" and captured.err == f"morvane play: {expected}\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["taken"] * (option != "--chart" or target != tmp_path)


def test_a_report_that_cannot_be_sent_is_kept_and_said(player, capsys, monkeypatch):
    # A server that refuses the connection (a closed port on this machine).
    closed = socket.create_server(("127.0.0.1", 0))
    port = closed.getsockname()[1]
    closed.close()
    status, out, err = player("--smtp-host", "127.0.0.1", "--smtp-port", str(port), capsys=capsys)
    (kept,) = (player.folder / "outbox").glob("*.eml")
    assert status == 1
    assert err == (f"morvane play: the report was not sent via 127.0.0.1:{port} (ConnectionRefusedError:"
                   f" {err.split('(ConnectionRefusedError: ')[1].split(')')[0]}); it is kept in {kept}\n")
    with sqlite3.connect(player.db) as db:
        assert db.execute("SELECT COUNT(*) FROM session").fetchone() == (1,)  # the session itself is recorded


@pytest.mark.parametrize("options, stdout_lines, stderr_lines", [
    ([], {"sound: Classic Roulette muted": 1, "voice: The table is getting ready.": 1}, {}),
    (["--live-chart"], {"sound: ": 1, "voice: ": 1}, {"--live-chart: no display found": 1}),
    (["--live-chart", "--quiet"], {"sound: ": 0, "voice: ": 0, "no display": 0},
     {"--live-chart: no display found": 1}),
    (["--live-chart", "--json"], {"no display": 0}, {"--live-chart: no display found": 1}),
])
def test_play_says_each_note_once(player, capsys, monkeypatch, options, stdout_lines, stderr_lines):
    # The strategy asks the host to speak through the whole light phase; the player hears it once.
    monkeypatch.setattr(trendwick, "display_available", lambda: False)
    status, out, err = player(*options, capsys=capsys)
    assert status == 0, err
    for lines, text in ((stdout_lines, out), (stderr_lines, err)):
        for start, count in lines.items():
            assert sum(line.startswith(start) or start in line for line in text.splitlines()) == count, (start, text)


@pytest.mark.skipif(os.name == "nt", reason="POSIX file modes")
def test_files_follow_the_umask_unless_they_hold_an_address(player, capsys, tmp_path):
    # The chart, the record database, reports, maps and CSV files are the player's like any file; the kept
    # e-mail names the player's address, so only its owner may read it.
    saved = os.umask(0o022)
    try:
        status, out, err = player(capsys=capsys)
        assert status == 0, err
        assert main(["report", "--seed", "1", "-o", str(tmp_path / "report.html")]) == 0
        assert main(["explore", "--goals", "10", "--max-losses", "20", "--csv", str(tmp_path / "map.csv"),
                     "--chart", str(tmp_path / "map.png")] if charts_available() else
                    ["explore", "--goals", "10", "--max-losses", "20", "--csv", str(tmp_path / "map.csv")]) == 0
    finally:
        os.umask(saved)
    (mail,) = (tmp_path / "outbox").glob("*.eml")
    modes = {path.name: stat.S_IMODE(path.stat().st_mode) for path in
             [player.db, tmp_path / "report.html", tmp_path / "map.csv", mail]
             + [p for p in (tmp_path / "chart.png", tmp_path / "map.png") if p.exists()]}
    assert modes == {**{name: 0o644 for name in modes}, mail.name: 0o600}
