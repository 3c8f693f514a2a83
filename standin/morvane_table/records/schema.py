"""The record database's schema: how a file is told to be Morvane's, and how
one written by an earlier version is brought up to date.

A Morvane database carries `PRAGMA application_id` = APPLICATION_ID and
`PRAGMA user_version` = the version of its schema. The first version wrote
neither (both 0); such a file is still known by its three tables and their
columns. Anything else (another program's database, a newer schema) is
refused and left as it is.
"""

from __future__ import annotations

import sqlite3

from ..errors import RecordStoreError

APPLICATION_ID = 0x4D6F7276  # "Morv"
VERSION = 2

# The unversioned layout (version 0): these tables with exactly these columns.
LAYOUT_0 = {
    "series": ("id", "run", "seq", "saved_at"),
    "series_point": ("series_id", "position", "value"),
    "session": ("id", "run", "saved_at", "date", "casino", "strategy", "base_unit", "initial_balance", "goal",
                "final_balance", "outcome", "duration"),
}

# Columns version 1 adds to `session`: what tells one session from another.
SESSION_DETAILS = (
    ("played_on", "TEXT"),  # the host's date as YYYY-MM-DD, so that it sorts
    ("table_name", "TEXT"),
    ("currency", "TEXT"),
    ("seed", "INTEGER"),
    ("max_loss", "NUMERIC"),
    ("spins", "INTEGER"),
)

# Column version 2 adds to `session`: the player's chips at the end, as the
# table counted them, beside the strategy's books (`final_balance`). A
# session stored before has none: NULL, unknown, never the books' figure.
CHIPS = (("final_chips", "NUMERIC"),)

CREATE = (
    """CREATE TABLE series (
        id INTEGER PRIMARY KEY,
        run TEXT NOT NULL,
        seq INTEGER NOT NULL,
        saved_at TEXT NOT NULL
    )""",
    """CREATE TABLE series_point (
        series_id INTEGER NOT NULL REFERENCES series(id),
        position INTEGER NOT NULL,
        value NUMERIC NOT NULL,
        PRIMARY KEY (series_id, position)
    )""",
    """CREATE TABLE session (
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
        duration TEXT NOT NULL,
        """ + ",\n        ".join(f"{name} {kind}" for name, kind in SESSION_DETAILS + CHIPS) + """
    )""",
)


def _migrate_0_to_1(db: sqlite3.Connection) -> None:
    for name, kind in SESSION_DETAILS:
        db.execute(f"ALTER TABLE session ADD COLUMN {name} {kind}")
    db.execute("UPDATE session SET played_on = substr(date, 7, 4) || '-' || substr(date, 4, 2) || '-' || substr(date, 1, 2)"
               " WHERE date GLOB '[0-9][0-9]/[0-9][0-9]/[0-9][0-9][0-9][0-9]'")
    # The spin count is the last of the run's spin numbers (its first series).
    db.execute("UPDATE session SET spins = (SELECT p.value FROM series s JOIN series_point p ON p.series_id = s.id"
               " WHERE s.run = session.run AND s.seq = 1 ORDER BY p.position DESC LIMIT 1)")


def _migrate_1_to_2(db: sqlite3.Connection) -> None:
    for name, kind in CHIPS:
        db.execute(f"ALTER TABLE session ADD COLUMN {name} {kind}")


MIGRATIONS = {0: _migrate_0_to_1, 1: _migrate_1_to_2}  # from version n to n + 1


def _tables(db: sqlite3.Connection) -> dict[str, tuple[str, ...]]:
    names = [row[0] for row in db.execute(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name")]
    return {name: tuple(row[1] for row in db.execute("SELECT * FROM pragma_table_info(?)", (name,))) for name in names}


def found_version(db: sqlite3.Connection, path) -> int | None:
    """The schema version of Morvane's database `db` (None: an empty
    database); raises RecordStoreError, touching nothing, for any other."""
    application_id = db.execute("PRAGMA application_id").fetchone()[0]
    version = db.execute("PRAGMA user_version").fetchone()[0]
    if application_id == APPLICATION_ID:
        if version > VERSION:
            raise RecordStoreError(f"the record database {path} was written by a newer morvane (schema version"
                                   f" {version}; this one knows up to {VERSION}); name another file with --db")
        return version
    tables = _tables(db)
    if application_id == 0 and version == 0:
        if not tables:
            return None
        if tables == LAYOUT_0:
            return 0
    held = f"it holds the tables {', '.join(tables)}" if tables else "it belongs to another program"
    raise RecordStoreError(f"{path} is not a Morvane record database ({held}); it was left untouched,"
                           " name another file with --db")


def bring_up_to_date(db: sqlite3.Connection, path) -> int | None:
    """Inside a write transaction: create the schema in an empty database or
    migrate an older one to VERSION, step by step. Returns the version found.
    The steps and the new version number are written in the caller's
    transaction, so a database is never left half-migrated: it is at its old
    version, untouched, unless the transaction commits."""
    found = found_version(db, path)
    if found is None:
        for statement in CREATE:
            db.execute(statement)
    else:
        for version in range(found, VERSION):
            MIGRATIONS[version](db)
    if found != VERSION:
        db.execute(f"PRAGMA application_id = {APPLICATION_ID}")
        db.execute(f"PRAGMA user_version = {VERSION}")
    return found
