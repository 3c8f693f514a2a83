"""`morvane play`: one live session of the strategy at the simulated table.

Before the first spin it refuses what would fail later (a base unit the
table cannot stake, a record database, outbox or chart it cannot write).
It then prints a line per spin that held chips and a summary that explains
itself; `--quiet` keeps only the summary, `--json` prints one document.
"""

from __future__ import annotations

import time
from pathlib import Path

from ..cli import arguments
from ..cli.status import REFUSED, SUCCESS
from ..errors import BadUsage, RecordError, RecordStoreError
from ..host import trendwick
from ..play.session import PlaySettings, document, play
from ..records import paths, writable
from ..records.database import Records
from ..records.mail import SmtpSettings
from ..table.money import amount_text, to_cents
from ..table.stakeable import refuse_plans_that_cannot_play, refuse_what_the_table_cannot_stake

NAME = "play"
HELP = "play one session of the strategy at the simulated table"


def add_arguments(parser) -> None:
    arguments.add_plan(parser, base_unit=True, table=True, seed_of="the wheel and of the strategy's random draws")
    parser.add_argument("--live-chart", action="store_true", help="also show the chart in a window (needs a display)")
    parser.add_argument("--chart", type=Path, default=None, metavar="PATH",
                        help=f"PNG file of the balance chart (default: a new file for each session in"
                             f" {paths.charts_dir()})")
    parser.add_argument("--db", type=Path, default=None, metavar="PATH",
                        help=f"SQLite file of the session records (default: {paths.default_db()})")
    parser.add_argument("--outbox", type=Path, default=None, metavar="DIR",
                        help=f"folder for the e-mail report (default: {paths.default_outbox()})")
    parser.add_argument("--to", type=arguments.email_address, default="player@localhost", metavar="ADDRESS",
                        help="recipient of the e-mail report (default: player@localhost)")
    parser.add_argument("--smtp-host", type=arguments.host_name, default=None, metavar="HOST",
                        help="send the report over SMTP with STARTTLS instead of writing it to the outbox"
                             " (or MORVANE_SMTP_HOST); the password is read from MORVANE_SMTP_PASSWORD")
    parser.add_argument("--smtp-port", type=arguments.port, default=None, metavar="PORT",
                        help="SMTP port (or MORVANE_SMTP_PORT; default 587)")
    parser.add_argument("--smtp-user", default=None, metavar="USER", help="SMTP login (or MORVANE_SMTP_USER)")
    parser.add_argument("--real-time", action="store_true",
                        help="keep real time: wait for the table as at a real casino (a round takes about 30 s)")
    parser.add_argument("--quiet", action="store_true", help="print only the summary, not a line per spin")
    arguments.add_json(parser)


def settings_from(args) -> PlaySettings:
    seed = arguments.seed_to_use(args.seed)
    return PlaySettings(
        base_unit=args.base_unit, balance=args.balance, goal=args.goal, max_loss=args.max_loss,
        table=args.table, currency=args.currency, seed=seed,
        chart=args.chart or paths.session_chart(seed), db=args.db or paths.default_db(),
        outbox=args.outbox or paths.default_outbox(), to_addr=args.to, live_chart=args.live_chart,
        real_time=args.real_time,
        smtp=SmtpSettings.from_environment(args.smtp_host, args.smtp_port, args.smtp_user))


def check_outputs(settings: PlaySettings) -> None:
    """Before the first spin: the records, the report and the chart can be written where the options say."""
    try:
        Records(settings.db).check()
    except RecordStoreError as error:
        raise RecordStoreError(f"--db: {error}") from None
    writable.check_folder(settings.outbox, "--outbox")
    if settings.chart is not None:
        writable.check_file(settings.chart, "--chart")


def summary(doc: dict):
    plan, currency = doc["plan"], doc["plan"]["currency"]

    def money(amount) -> str:
        return f"{amount_text(amount)} {currency}"

    def change(figures) -> str:
        return f"{figures['result']:+.2f}"

    time_text = (f"{doc['duration']} of table time, simulated in {doc['wall_seconds']:.1f} s" if doc["simulated_time"]
                 else doc["duration"])
    yield ""
    yield f"Outcome:          {doc['outcome']}, stopped by the {doc['stopped_by']}: {doc['stop_reason']}"
    books, chips = doc["books"], doc["chips"]
    yield (f"Strategy's books: {money(books['final_balance'])} ({change(books)}; the balance as the strategy counts"
           " it, which its outcome and stop rules follow)")
    yield (f"Player's chips:   {money(chips['final_balance'])} ({change(chips)}; what the chips placed at the table"
           " won and lost: the player's money)")
    yield f"Spins:            {doc['spins']}, {doc['rounds_with_chips']} of them with chips on the table"
    yield f"Time:             {time_text}"
    if doc["chart"]:
        yield f"Chart:            {doc['chart']}"
    record = doc["record"]
    yield (f"Record:           session {record['session_id']} in {record['database']}" if record
           else "Record:           not stored (see below)")
    if doc["report"]:
        sent = "sent to " if doc["report_sent"] else ""
        yield f"Report:           {sent}{doc['report']}"
    yield f"Seed:             {doc['seed']} (--seed {doc['seed']} plays this session again)"


def run(args, console) -> int:
    try:
        settings = settings_from(args)
        to_cents(settings.balance)
    except ValueError as error:
        raise BadUsage(str(error)) from None
    refuse_plans_that_cannot_play(base_unit=settings.base_unit, balance=settings.balance, goal=settings.goal,
                                  max_loss=settings.max_loss, table=settings.table, currency=settings.currency)
    refuse_what_the_table_cannot_stake(settings)
    check_outputs(settings)
    if settings.live_chart and not trendwick.display_available():
        console.note("--live-chart: no display found; the chart is saved as a PNG only")
        settings.live_chart = False
    console.result(f"Morvane at {settings.table} ({settings.currency}): base unit {amount_text(settings.base_unit)},"
                   f" balance {amount_text(settings.balance)}, goal {amount_text(settings.goal)},"
                   f" loss limit {amount_text(settings.max_loss)}, seed {settings.seed}")
    started = time.perf_counter()
    result = play(settings, log=console.chatter)
    if result.record is None:
        raise RecordError("the session ended without a record")
    doc = document(result, time.perf_counter() - started)
    console.report(doc, summary)
    for failure in result.failures:
        console.error(f"the session was played but not recorded: {failure}" if isinstance(failure, RecordStoreError)
                      else str(failure))
    return REFUSED if result.failures else SUCCESS
