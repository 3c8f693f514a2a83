"""`morvane play`: one live session of the strategy at the simulated table."""

from __future__ import annotations

from pathlib import Path

from .. import paths, writable
from ..catalogue import currency_scale, table_profile
from ..errors import BadUsage, RecordError, RecordStoreError
from ..mail import SmtpSettings
from ..money import show, to_cents
from ..records import Records
from ..session import PlaySettings, play
from ..stakeable import stake_problem
from ..status import REFUSED, SUCCESS
from . import arguments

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
    parser.add_argument("--smtp-port", type=arguments.port, default=None, metavar="PORT", help="SMTP port (or MORVANE_SMTP_PORT; default 587)")
    parser.add_argument("--smtp-user", default=None, metavar="USER", help="SMTP login (or MORVANE_SMTP_USER)")
    parser.add_argument("--real-time", action="store_true",
                        help="keep real time: wait for the table as at a real casino (a round takes about 30 s)")


def settings_from(args) -> PlaySettings:
    seed = arguments.seed_to_use(args.seed)
    return PlaySettings(
        base_unit=args.base_unit, balance=args.balance, goal=args.goal, max_loss=args.max_loss,
        table=args.table, currency=args.currency, seed=seed,
        chart=args.chart or paths.session_chart(seed), db=args.db or paths.default_db(),
        outbox=args.outbox or paths.default_outbox(), to_addr=args.to, live_chart=args.live_chart,
        real_time=args.real_time,
        smtp=SmtpSettings.from_environment(args.smtp_host, args.smtp_port, args.smtp_user))


def refuse_what_the_table_cannot_stake(settings: PlaySettings) -> None:
    profile, scale = table_profile(settings.table), currency_scale(settings.currency)
    problem = stake_problem(settings.base_unit, settings.goal, settings.max_loss, profile, scale)
    if problem is not None:
        offered = ", ".join(map(str, profile.offered_base_units(scale)))
        raise BadUsage(f"{settings.table} cannot stake the base unit {settings.base_unit}: {problem};"
                       f" the base units it offers in {settings.currency} are {offered}")


def check_outputs(settings: PlaySettings) -> None:
    """Before the first spin: the records, the report and the chart can be written where the options say."""
    try:
        Records(settings.db).check()
    except RecordStoreError as error:
        raise RecordStoreError(f"--db: {error}") from None
    writable.check_folder(settings.outbox, "--outbox")
    if settings.chart is not None:
        writable.check_file(settings.chart, "--chart")


def run(args, console) -> int:
    try:
        settings = settings_from(args)
        to_cents(settings.balance)
    except ValueError as error:
        raise BadUsage(str(error)) from None
    refuse_what_the_table_cannot_stake(settings)
    check_outputs(settings)
    out = console.result
    out(f"Morvane at {settings.table} ({settings.currency}): base unit {settings.base_unit}, balance "
        f"{settings.balance}, goal {settings.goal}, max loss {settings.max_loss}, seed {settings.seed}")
    result = play(settings, log=console.chatter)
    record = result.record
    if record is None:
        raise RecordError("the session ended without a record")
    spins = result.series[0][-1] if result.series and result.series[0] else 0
    out("")
    out(f"Outcome:          {record['outcome']}")
    out(f"Strategy balance: {record['final_balance']} (start {record['initial_balance']}, goal {record['goal']})")
    out(f"Table balance:    {show(result.table.balance)} {settings.currency} (what the chips on the table won and lost)")
    out(f"Spins:            {spins} ({len(result.table.rounds)} with chips on the table), time {record['duration']}")
    if result.chart is not None and result.chart.rendered is not None:
        out(f"Chart:            {result.chart.rendered}")
    out(f"Record:           {settings.db}" if result.stored else "Record:           not stored")
    out(f"Report:           {result.mail_to}")
    out(f"Seed:             {settings.seed}")
    for failure in result.failures:
        console.error(f"the session was played but not recorded: {failure}" if isinstance(failure, RecordStoreError)
                      else str(failure))
    return REFUSED if result.failures else SUCCESS
