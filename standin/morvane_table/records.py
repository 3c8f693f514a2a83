"""Session records in SQLite.

Schema (created on first use):

    series(id INTEGER PRIMARY KEY, run TEXT, seq INTEGER, saved_at TEXT)
    series_point(series_id INTEGER, position INTEGER, value NUMERIC,
                 PRIMARY KEY (series_id, position))
    session(id INTEGER PRIMARY KEY, run TEXT, saved_at TEXT, date TEXT,
            casino TEXT, strategy TEXT, base_unit NUMERIC,
            initial_balance NUMERIC, goal NUMERIC, final_balance NUMERIC,
            outcome TEXT, duration TEXT)

`run` ties together what one stand-in host stored (one `morvane play`):
the strategy stores its spin numbers (seq 1), then its balances (seq 2),
then the session record. Every statement is parameterised.
"""

from __future__ import annotations

import sqlite3
import uuid
from contextlib import closing
from datetime import datetime, timezone
from numbers import Real
from pathlib import Path

from .errors import RecordError

SCHEMA = """
CREATE TABLE IF NOT EXISTS series (
    id INTEGER PRIMARY KEY,
    run TEXT NOT NULL,
    seq INTEGER NOT NULL,
    saved_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS series_point (
    series_id INTEGER NOT NULL REFERENCES series(id),
    position INTEGER NOT NULL,
    value NUMERIC NOT NULL,
    PRIMARY KEY (series_id, position)
);
CREATE TABLE IF NOT EXISTS session (
    id INTEGER PRIMARY KEY,
    run TEXT NOT NULL,
    saved_at TEXT NOT NULL,
    date TEXT NOT NULL,
    casino TEXT NOT NULL,
    strategy TEXT NOT NULL,
    base_unit NUMERIC NOT NULL,
    initial_balance NUMERIC NOT NULL,
    goal NUMERIC NOT NULL,
    final_balance NUMERIC NOT NULL,
    outcome TEXT NOT NULL,
    duration TEXT NOT NULL
);
"""

RECORD_FIELDS = ("date", "casino", "strategy", "base_unit", "initial_balance", "goal", "final_balance",
                 "outcome", "duration")


def _number(value, what: str):
    if isinstance(value, bool) or not isinstance(value, Real):
        raise RecordError(f"{what} must be a number, not {value!r}")
    return value


class Records:
    def __init__(self, path):
        self.path = Path(path)
        self.run = uuid.uuid4().hex
        self._seq = 0
        self.last_record: dict | None = None

    def check(self) -> None:
        """Open (and if need be create) the database now, so that a bad path
        is reported before a session starts rather than at its end."""
        self._connect().close()

    def _connect(self) -> sqlite3.Connection:
        try:
            self.path.parent.mkdir(parents=True, exist_ok=True)
            connection = sqlite3.connect(self.path)
            connection.executescript(SCHEMA)
        except (OSError, sqlite3.Error) as error:
            raise RecordError(f"cannot open the record database {self.path}: {error}") from None
        return connection

    @staticmethod
    def _now() -> str:
        return datetime.now(timezone.utc).isoformat(timespec="seconds")

    def save_series(self, values) -> None:
        points = [_number(v, "a series value") for v in values]
        self._seq += 1
        with closing(self._connect()) as db, db:
            cursor = db.execute("INSERT INTO series (run, seq, saved_at) VALUES (?, ?, ?)",
                                (self.run, self._seq, self._now()))
            db.executemany("INSERT INTO series_point (series_id, position, value) VALUES (?, ?, ?)",
                           [(cursor.lastrowid, i, v) for i, v in enumerate(points)])

    def save_record(self, record) -> None:
        fields = list(record)
        if len(fields) != len(RECORD_FIELDS):
            raise RecordError(f"a session record has {len(RECORD_FIELDS)} fields, not {len(fields)}")
        row = dict(zip(RECORD_FIELDS, fields))
        for name in ("base_unit", "initial_balance", "goal", "final_balance"):
            _number(row[name], name)
        for name in ("date", "casino", "strategy", "outcome", "duration"):
            row[name] = str(row[name])
        with closing(self._connect()) as db, db:
            db.execute(
                "INSERT INTO session (run, saved_at, date, casino, strategy, base_unit, initial_balance, goal,"
                " final_balance, outcome, duration) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                (self.run, self._now(), *(row[name] for name in RECORD_FIELDS)))
        self.last_record = row

    # -- reading back (the summary and the tests) --------------------------
    def series(self, run: str | None = None) -> list[list]:
        """The series stored by `run` (this one by default), in order."""
        with closing(self._connect()) as db:
            ids = [r[0] for r in db.execute("SELECT id FROM series WHERE run = ? ORDER BY seq", (run or self.run,))]
            return [[r[0] for r in db.execute(
                "SELECT value FROM series_point WHERE series_id = ? ORDER BY position", (i,))] for i in ids]

    def sessions(self, run: str | None = None) -> list[dict]:
        with closing(self._connect()) as db:
            db.row_factory = sqlite3.Row
            rows = db.execute("SELECT * FROM session WHERE run = ? ORDER BY id", (run or self.run,))
            return [dict(r) for r in rows]
