"""Session records in SQLite.

The strategy's series (`save_balance`) are kept here until its session
record (`save_data`) arrives, and then written with it in one transaction;
`run` ties together what one `Records` stored. The tables and what they
hold: docs/commands.md, 'Records: SQLite'; the schema's version and how an
older database is migrated: `schema.py`.

Whatever the database refuses (it cannot be opened or written, another
program holds it locked, it is damaged or is not Morvane's) is raised as
RecordStoreError, one line naming the file. `check()` finds most of that
before a session starts, and changes nothing.
"""

from __future__ import annotations

import math
import sqlite3
import uuid
from contextlib import closing, contextmanager
from datetime import datetime, timezone
from numbers import Real
from pathlib import Path

from ..errors import RecordError, RecordStoreError
from .details import SessionDetails
from .schema import bring_up_to_date, found_version
from .writable import check_file, make_folder

RECORD_FIELDS = ("date", "casino", "strategy", "base_unit", "initial_balance", "goal", "final_balance",
                 "outcome", "duration")
LOCK_WAIT = 10.0  # seconds to wait for another program's lock before giving up
_INT64 = 2**63 - 1
_PROBLEMS = {  # SQLite's primary result codes, as the player reads them
    "SQLITE_BUSY": "is locked by another program (waited {wait:g} s)",
    "SQLITE_LOCKED": "is locked by another program (waited {wait:g} s)",
    "SQLITE_READONLY": "cannot be written: {error}",
    "SQLITE_CORRUPT": "is damaged: {error}",
    "SQLITE_NOTADB": "is not a SQLite database",
    "SQLITE_CANTOPEN": "cannot be opened: {error}",
    "SQLITE_FULL": "cannot grow: the disk is full",
    "SQLITE_IOERR": "cannot be read or written: {error}",
}


def _number(value, what: str):
    if isinstance(value, bool) or not isinstance(value, Real):
        raise RecordError(f"{what} must be a number, not {value!r}")
    if isinstance(value, int) and abs(value) > _INT64:
        raise RecordError(f"{what} {value} is too large to store")
    if isinstance(value, float) and not math.isfinite(value):
        raise RecordError(f"{what} must be a finite number, not {value!r}")
    return value


def _iso_date(text: str) -> str | None:
    """The host's "%d/%m/%Y" date as YYYY-MM-DD (None if it is not one)."""
    try:
        return datetime.strptime(text, "%d/%m/%Y").date().isoformat()
    except ValueError:
        return None


def refusal(error: sqlite3.Error | UnicodeDecodeError, path) -> RecordStoreError:
    if isinstance(error, UnicodeDecodeError):
        # SQLite's own message quoting a damaged schema's text, which is
        # not UTF-8 either.
        error = _not_utf8()
    name = (getattr(error, "sqlite_errorname", "") or "").split("_")[:2]
    problem = _PROBLEMS.get("_".join(name), "failed: {error}")
    return RecordStoreError(f"the record database {path} " + problem.format(wait=LOCK_WAIT, error=error))


def _text(data: bytes) -> str:
    """Text read from the database: text that is not UTF-8 (a damaged file,
    or another program's) is refused as damage, like SQLite's own."""
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        raise _not_utf8() from None


def _not_utf8() -> sqlite3.DataError:
    error = sqlite3.DataError("it holds text that is not UTF-8")
    error.sqlite_errorname = "SQLITE_CORRUPT"
    return error


def _connect(path: Path, read_only: bool = False) -> sqlite3.Connection:
    if read_only:
        db = sqlite3.connect(path.resolve().as_uri() + "?mode=ro", uri=True, timeout=LOCK_WAIT,
                             isolation_level=None)
    else:
        db = sqlite3.connect(path, timeout=LOCK_WAIT, isolation_level=None)
    db.text_factory = _text
    return db


class Records:
    def __init__(self, path):
        self.path = Path(path)
        self.run = uuid.uuid4().hex
        self._seq = 0
        self._pending: list[tuple[int, list]] = []  # (seq, values) of series not yet written
        self.last_record: dict | None = None
        self.session_id: int | None = None  # row id of the session last stored

    @contextmanager
    def _transaction(self, *, keep: bool):
        """A write transaction on the database (BEGIN IMMEDIATE: the write
        lock is taken at once), committed if `keep`, else rolled back."""
        make_folder(self.path.parent, f"the record database {self.path}", RecordStoreError)
        try:
            db = _connect(self.path)
        except (sqlite3.Error, UnicodeDecodeError) as error:
            raise refusal(error, self.path) from None
        try:
            with closing(db):
                db.execute("BEGIN IMMEDIATE")
                try:
                    yield db
                except BaseException:
                    if db.in_transaction:  # SQLite has rolled back itself after some errors
                        db.execute("ROLLBACK")
                    raise
                db.execute("COMMIT" if keep else "ROLLBACK")
        except (sqlite3.Error, UnicodeDecodeError) as error:
            raise refusal(error, self.path) from None

    def check(self) -> None:
        """Before a session: the database can be created, or is Morvane's,
        sound and writable. Nothing is changed (a new file is not created)."""
        if not self.path.exists() or self.path.is_dir():
            check_file(self.path, f"the record database {self.path}", RecordStoreError)
            return
        with self._transaction(keep=False) as db:
            found_version(db, self.path)
            findings = "\n".join(str(row[0]) for row in db.execute("PRAGMA quick_check(10)")).splitlines()
            if findings != ["ok"]:
                more = f" (and {len(findings) - 1} more findings)" if len(findings) > 1 else ""
                raise RecordStoreError(f"the record database {self.path} is damaged: {findings[0]}{more}")
            db.execute(f"PRAGMA user_version = {db.execute('PRAGMA user_version').fetchone()[0]}")  # a write

    def save_series(self, values) -> None:
        points = [_number(v, "a series value") for v in values]
        self._seq += 1
        self._pending.append((self._seq, points))

    def save_record(self, record, details: SessionDetails | None = None) -> None:
        """Store the session: its record and the series kept for it, in one transaction."""
        fields = list(record)
        if len(fields) != len(RECORD_FIELDS):
            raise RecordError(f"a session record has {len(RECORD_FIELDS)} fields, not {len(fields)}")
        row = dict(zip(RECORD_FIELDS, fields))
        for name in ("base_unit", "initial_balance", "goal", "final_balance"):
            _number(row[name], name)
        for name in ("date", "casino", "strategy", "outcome", "duration"):
            row[name] = str(row[name])
        details = details or SessionDetails(table=None, currency=None)
        extra = {"played_on": _iso_date(row["date"]), "table_name": details.table, "currency": details.currency,
                 "seed": details.seed, "max_loss": details.max_loss, "spins": details.spins,
                 "final_chips": details.chips_now()}
        for name in ("seed", "max_loss", "spins", "final_chips"):
            if extra[name] is not None:
                _number(extra[name], name)
        now = datetime.now(timezone.utc).isoformat(timespec="seconds")
        with self._transaction(keep=True) as db:
            bring_up_to_date(db, self.path)
            for seq, points in self._pending:
                series_id = db.execute("INSERT INTO series (run, seq, saved_at) VALUES (?, ?, ?)",
                                       (self.run, seq, now)).lastrowid
                db.executemany("INSERT INTO series_point (series_id, position, value) VALUES (?, ?, ?)",
                               [(series_id, i, v) for i, v in enumerate(points)])
            columns = ("run", "saved_at", *RECORD_FIELDS, *extra)
            self.session_id = db.execute(
                f"INSERT INTO session ({', '.join(columns)}) VALUES ({', '.join('?' * len(columns))})",
                (self.run, now, *(row[name] for name in RECORD_FIELDS), *extra.values())).lastrowid
        self._pending = []
        self.last_record = row

    # -- reading back (the summary and the tests) --------------------------
    def series(self, run: str | None = None) -> list[list]:
        """The series stored by `run` (this one by default), in order."""
        with closing(_connect(self.path, read_only=True)) as db:
            ids = [r[0] for r in db.execute("SELECT id FROM series WHERE run = ? ORDER BY seq", (run or self.run,))]
            return [[r[0] for r in db.execute(
                "SELECT value FROM series_point WHERE series_id = ? ORDER BY position", (i,))] for i in ids]

    def sessions(self, run: str | None = None) -> list[dict]:
        with closing(_connect(self.path, read_only=True)) as db:
            db.row_factory = sqlite3.Row
            rows = db.execute("SELECT * FROM session WHERE run = ? ORDER BY id", (run or self.run,))
            return [dict(r) for r in rows]


HISTORY_COLUMNS = ("id", "played_on", "date", "table_name", "currency", "base_unit", "initial_balance", "goal",
                   "max_loss", "final_balance", "final_chips", "outcome", "spins", "seed", "duration", "casino")


def recorded_sessions(path, limit: int | None = None) -> list[dict]:
    """The sessions of the database at `path`, newest first, read without
    changing it (an older schema is read as it is: what it lacks is None,
    the chips of a session stored before they were kept among them)."""
    path = Path(path)
    if not path.exists():
        return []
    if path.is_dir():
        raise RecordStoreError(f"the record database {path} is a folder")
    try:
        with closing(_connect(path, read_only=True)) as db:
            version = found_version(db, path)
            if version is None:
                return []
            present = {row[1] for row in db.execute("SELECT * FROM pragma_table_info('session')")}
            select = ", ".join(c if c in present else f"NULL AS {c}" for c in HISTORY_COLUMNS)
            db.row_factory = sqlite3.Row
            rows = db.execute(f"SELECT {select} FROM session ORDER BY id DESC LIMIT ?",
                              (-1 if limit is None else limit,))
            return [_checked(dict(r), path) for r in rows]
    except (sqlite3.Error, UnicodeDecodeError) as error:
        raise refusal(error, path) from None


# What each column of a session row read back holds, when it holds anything:
# SQLite keeps whatever a program put in a column, whatever its declared
# type, and a record shown or printed as JSON must be one morvane wrote.
_AMOUNT_COLUMNS = {"base_unit", "initial_balance", "goal", "max_loss", "final_balance", "final_chips"}
_WHOLE_COLUMNS = {"id", "spins", "seed"}


def _fits(column: str, value) -> bool:
    if value is None:
        return column != "id"
    if column in _WHOLE_COLUMNS:
        return type(value) is int
    if column in _AMOUNT_COLUMNS:
        return type(value) is int or (type(value) is float and math.isfinite(value))
    return type(value) is str


def _checked(session: dict, path: Path) -> dict:
    """`session` as read, or RecordStoreError naming the file and the first
    column that holds what morvane never writes there (text or bytes for
    an amount, an amount for a name, an infinite balance)."""
    for column, value in session.items():
        if not _fits(column, value):
            shown = repr(value)
            shown = shown if len(shown) <= 40 else shown[:40] + "..."
            raise RecordStoreError(f"{path} holds a session whose {column} is {shown}, which morvane never"
                                   f" records: it was left untouched")
    return session
