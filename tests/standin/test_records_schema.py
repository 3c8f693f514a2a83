"""The record database's schema versions: a database an earlier version
wrote is brought up to date when a session is next stored, in that
session's transaction (whole or not at all, whatever stops it), its
sessions keeping what they held and their chips unknown."""

from __future__ import annotations

import sqlite3
import subprocess
import sys
import textwrap

import pytest

from morvane_table.errors import RecordStoreError
from morvane_table.records import schema
from morvane_table.records.database import Records, recorded_sessions
from morvane_table.records.details import SessionDetails
from tests.support.records import LEGACY_SCHEMA, SCHEMA_1

EARLIER = {"unversioned": (LEGACY_SCHEMA, 0), "version 1": (SCHEMA_1, 1)}
RECORD = ["05/03/2026", "Simulated Casino", "Morvane", 0.2, 50, 10, 47.5, "Lost", "0:00:30"]


def earlier_database(path, name):
    with sqlite3.connect(path) as db:
        db.executescript(EARLIER[name][0])
    return path


def state(path):
    """What the file holds, as SQLite reads it: the version, the session
    table's columns and every row of every table."""
    with sqlite3.connect(path) as db:
        tables = [r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")]
        return {
            "version": db.execute("PRAGMA user_version").fetchone()[0],
            "application_id": db.execute("PRAGMA application_id").fetchone()[0],
            "columns": [r[1] for r in db.execute("SELECT * FROM pragma_table_info('session')")],
            "rows": {t: db.execute(f"SELECT * FROM {t} ORDER BY rowid").fetchall() for t in tables},
        }


def store_a_session(path, chips=lambda: 52.5):
    records = Records(path)
    records.save_series([0, 1, 2, 3])
    records.save_series([50, 49, 48, 47.5])
    records.save_record(RECORD, SessionDetails("Instant Roulette", "GBP", seed=9, goal=10, max_loss=30, spins=3,
                                               chips=chips))


def rows(path):
    with sqlite3.connect(path) as db:
        db.row_factory = sqlite3.Row
        return [dict(r) for r in db.execute("SELECT * FROM session ORDER BY id")]


@pytest.mark.parametrize("earlier", EARLIER)
def test_an_earlier_database_is_brought_up_to_date_with_its_sessions(tmp_path, earlier):
    path = earlier_database(tmp_path / "r.sqlite3", earlier)
    (before,) = rows(path)
    store_a_session(path)
    fresh = tmp_path / "fresh.sqlite3"
    store_a_session(fresh)
    # The migrated layout is the one a new database gets, column for column.
    assert state(path)["columns"] == state(fresh)["columns"]
    assert (state(path)["version"], state(path)["application_id"]) == (schema.VERSION, schema.APPLICATION_ID)
    old, new = rows(path)
    assert {k: old[k] for k in before} == before  # what the old session held, unchanged
    assert old["final_chips"] is None  # not known then; never the books' figure
    assert (new["final_balance"], new["final_chips"], new["table_name"]) == (47.5, 52.5, "Instant Roulette")
    listed = {s["id"]: s for s in recorded_sessions(path)}
    assert (listed[1]["final_chips"], listed[2]["final_chips"]) == (None, 52.5)


def test_a_session_without_a_table_stores_its_chips_as_unknown(tmp_path):
    path = tmp_path / "r.sqlite3"
    store_a_session(path, chips=None)
    ((books, chips),) = [(r["final_balance"], r["final_chips"]) for r in rows(path)]
    assert (books, chips) == (47.5, None)


def interrupted_in_the_last_step(monkeypatch, path):
    step = schema.MIGRATIONS[schema.VERSION - 1]

    def then_ctrl_c(db):
        step(db)
        assert "final_chips" in [r[1] for r in db.execute("SELECT * FROM pragma_table_info('session')")]
        raise KeyboardInterrupt

    monkeypatch.setitem(schema.MIGRATIONS, schema.VERSION - 1, then_ctrl_c)
    return KeyboardInterrupt


def refused_at_the_session_row(monkeypatch, path):
    with sqlite3.connect(path) as db:
        db.execute("CREATE TRIGGER refuse BEFORE INSERT ON session BEGIN SELECT RAISE(ABORT, 'disk says no'); END")
    return RecordStoreError


@pytest.mark.parametrize("earlier", EARLIER)
@pytest.mark.parametrize("failure", [interrupted_in_the_last_step, refused_at_the_session_row])
def test_a_migration_that_does_not_finish_leaves_the_database_as_it_was(tmp_path, monkeypatch, earlier, failure):
    path = earlier_database(tmp_path / "r.sqlite3", earlier)
    expected = failure(monkeypatch, path)
    before, data = state(path), path.read_bytes()
    with pytest.raises(expected):
        store_a_session(path)
    assert path.read_bytes() == data and state(path) == before
    assert before["version"] == EARLIER[earlier][1] and "final_chips" not in before["columns"]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["r.sqlite3"]  # no journal left behind


@pytest.mark.parametrize("earlier", EARLIER)
def test_a_process_that_dies_while_migrating_leaves_the_database_as_it_was(tmp_path, earlier):
    # The process ends at once, in the middle of the transaction, with no
    # chance to roll back: SQLite does it from its journal when the file is
    # next opened.
    path = earlier_database(tmp_path / "r.sqlite3", earlier)
    before = state(path)
    script = textwrap.dedent(f"""
        import os, sys
        sys.path[:0] = {sys.path!r}
        from morvane_table.records import schema
        from tests.standin.test_records_schema import store_a_session
        step = schema.MIGRATIONS[schema.VERSION - 1]

        def then_die(db):
            step(db)
            db.execute("INSERT INTO series (run, seq, saved_at) VALUES ('x', 1, 'now')")
            os._exit(9)

        schema.MIGRATIONS[schema.VERSION - 1] = then_die
        store_a_session({str(path)!r})
    """)
    died = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert died.returncode == 9, died.stderr
    assert (tmp_path / "r.sqlite3-journal").exists()  # it died inside the transaction
    assert state(path) == before
    store_a_session(path)  # and the next session migrates it whole
    assert state(path)["version"] == schema.VERSION and len(rows(path)) == 2
