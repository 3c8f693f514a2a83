"""`morvane history`: the sessions in the record database, newest first,
read from the database alone (without changing it: a database of an
earlier version is read as it is, and what it did not record shows as -,
the player's chips of a session stored before they were kept as unknown)."""

from __future__ import annotations

from datetime import datetime
from pathlib import Path

from ..cli import arguments
from ..cli.status import SUCCESS
from ..records import paths
from ..records.database import recorded_sessions
from ..table.money import amount_text

NAME = "history"
HELP = "list the sessions in the record database, newest first"
DEFAULT_LIMIT = 20

COLUMNS = (  # heading, key, alignment
    ("#", "id", ">"),
    ("Date", "day", "<"),
    ("Table", "table_name", "<"),
    ("Currency", "currency", "<"),
    ("Base unit", "base_unit", ">"),
    ("Start", "initial_balance", ">"),
    ("Goal", "goal", ">"),
    ("Final (books)", "final_balance", ">"),
    ("Final (chips)", "final_chips", ">"),
    ("Outcome", "outcome", "<"),
    ("Spins", "spins", ">"),
    ("Seed", "seed", ">"),
)
AMOUNTS = {"base_unit", "initial_balance", "goal", "final_balance", "final_chips"}
# What a column that was not recorded shows: the chips are never stood in for by the books.
MISSING = {"final_chips": "unknown"}
KEY = ("Final (books): the balance by the strategy's books, which its outcome follows.",
       "Final (chips): the player's chips at the table")


def add_arguments(parser) -> None:
    parser.add_argument("--db", type=Path, default=None, metavar="PATH",
                        help=f"SQLite file of the session records (default: {paths.default_db()})")
    parser.add_argument("--limit", type=arguments.whole_number(0), default=DEFAULT_LIMIT, metavar="N",
                        help=f"list the N newest sessions (default: {DEFAULT_LIMIT}; 0 lists them all)")
    arguments.add_json(parser)


def day(session: dict) -> str | None:
    """The session's date as YYYY-MM-DD (from the host's own text where the
    database of an earlier version did not store it)."""
    if session.get("played_on"):
        return session["played_on"]
    try:
        return datetime.strptime(session["date"], "%d/%m/%Y").date().isoformat()
    except (TypeError, ValueError):
        return session.get("date")


def cell(session: dict, key: str) -> str:
    value = day(session) if key == "day" else session.get(key)
    if value is None:
        return MISSING.get(key, "-")
    return amount_text(value) if key in AMOUNTS else str(value)


def lines(document):
    sessions = document["sessions"]
    if not sessions:
        yield f"No sessions recorded in {document['database']} yet."
        return
    shown = f"the {len(sessions)} newest" if document["more"] else f"{len(sessions)}"
    yield f"Sessions in {document['database']} ({shown}, newest first):"
    rows = [[heading for heading, _, _ in COLUMNS]] + [[cell(s, key) for _, key, _ in COLUMNS] for s in sessions]
    widths = [max(len(row[i]) for row in rows) for i in range(len(COLUMNS))]
    for row in rows:
        yield "  ".join(f"{text:{align}{width}}" for text, width, (_, _, align) in zip(row, widths, COLUMNS)).rstrip()
    yield KEY[0]
    yield KEY[1] + ("; unknown for a session stored before they were kept." if any(
        s.get("final_chips") is None for s in sessions) else ".")
    if document["more"]:
        yield "(older sessions left out: --limit 0 lists them all)"


def run(args, console) -> int:
    database = args.db or paths.default_db()
    limit = args.limit or None
    sessions = recorded_sessions(database, None if limit is None else limit + 1)
    more = limit is not None and len(sessions) > limit
    sessions = sessions[:limit]
    console.report({"database": str(database), "sessions": sessions, "more": more}, lines)
    return SUCCESS
