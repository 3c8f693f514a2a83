"""One live session of the strategy at the simulated table, from opening
the table to the summary, and the summary as one document of figures."""

from __future__ import annotations

import random
from dataclasses import dataclass, field
from pathlib import Path

from ..host import launcher, trendwick
from ..host.clock import RealClock, VirtualClock
from ..host.spinwright import Host, SessionCut
from ..records.database import Records
from ..records.details import SessionDetails
from ..records.mail import Mailer, SmtpSettings
from ..table.catalogue import currency_scale, table_profile
from ..table.money import from_cents, to_cents
from ..table.stoprule import stop_rule
from ..table.table import SimulatedTable

CASINO = "Simulated Casino"
VERSION = "morvane-table"


@dataclass
class TablePlan:
    """A plan played at a simulated table: the money settings, the table,
    its currency and the seed the session draws from."""
    base_unit: float | int
    balance: float | int
    goal: float | int
    max_loss: float | int
    table: str
    currency: str
    seed: int


@dataclass
class PlaySettings(TablePlan):
    chart: Path
    db: Path
    outbox: Path
    to_addr: str = "player@localhost"
    live_chart: bool = False
    real_time: bool = False
    smtp: SmtpSettings | None = None
    casino: str = CASINO
    wheel: object | None = None  # a wheel to spin instead of the table's seeded one (play/replay.py's, say)


@dataclass
class PlayResult:
    settings: PlaySettings
    table: SimulatedTable
    host: Host
    chart: object | None  # the session's Trendwick chart, if it made one
    record: dict | None  # the session record as stored (as the strategy gave it, if it could not be stored)
    details: SessionDetails
    stored: bool = False  # the session is in the record database
    session_id: int | None = None  # its row there
    series: list = field(default_factory=list)  # [spin numbers, balances] as stored
    stored_sessions: list = field(default_factory=list)  # the session rows as stored
    mail_to: str | None = None  # where the report went
    failures: list = field(default_factory=list)  # what the records refused at the close (the session went on)

    @property
    def table_balance(self):
        """The table's own balance, as the interpreter's number."""
        return from_cents(self.table.balance)


def chips_of(table: SimulatedTable):
    """The player's chips at `table` now, for the records, the report and the
    chart: its balance and the chips of a round on the layout still to be
    spun (they are the player's until the wheel says otherwise), so that a
    point taken while a round is placed stands beside the books' point of the
    same moment, which the strategy takes before it places the round."""
    return lambda: from_cents(table.balance + table.chips_on_layout())


def play(settings: PlaySettings, log=print) -> PlayResult:
    clock = RealClock() if settings.real_time else VirtualClock()
    records = Records(settings.db)  # checked by the caller, before the session (a refusal later is kept)
    mailer = Mailer(settings.outbox, settings.smtp)
    details = SessionDetails(settings.table, settings.currency, settings.seed, settings.goal, settings.max_loss)
    host = Host(clock, records, mailer, seed=settings.seed, log=log, details=details)
    table = host.open_table(settings.casino, settings.table, settings.currency, settings.balance, wheel=settings.wheel)
    details.chips = chips_of(table)
    chart_module = trendwick.make_module(settings.chart, settings.live_chart, log=log, details=details)
    with launcher.strategy(host.module(), chart_module, time=clock, random=random.Random(settings.seed)) as morvane:
        try:
            morvane.Morvane_Strategy(settings.casino, settings.table, settings.currency, settings.base_unit,
                                     settings.balance, settings.goal, settings.max_loss, None, settings.to_addr,
                                     VERSION, True)
        except SessionCut:  # the table refused a chip: the session ends there, closed by the host
            host.close_cut(settings.casino, settings.table, settings.currency, settings.base_unit, settings.balance,
                           settings.goal, settings.to_addr, chart_module.charts[-1] if chart_module.charts else None)
    table.settle_pending()
    stored = records.last_record is not None
    chart = chart_module.charts[-1] if chart_module.charts else None
    if chart is not None and chart.failure is not None:
        host.failures.append(chart.failure)
    return PlayResult(settings, table, host, chart,
                      records.last_record if stored else host.record, details, stored=stored,
                      session_id=records.session_id, mail_to=mailer.sent[-1][1] if mailer.sent else None,
                      series=records.series() if stored else [], stored_sessions=records.sessions() if stored else [],
                      failures=list(host.failures))


def document(result: PlayResult, wall_seconds: float) -> dict:
    """Everything the summary says, as figures."""
    s, record, table = result.settings, result.record, result.table
    scale = currency_scale(s.currency)
    rule = stop_rule(s.base_unit, s.balance, s.goal, s.max_loss, record["final_balance"], result.host.last_step,
                     from_cents(table_profile(s.table).max_stake(scale)))
    cut = result.host.cut
    stopped_by, stop_reason = ("table", cut.reason) if cut is not None else (rule.name, rule.reason)
    problems = [str(failure) for failure in result.failures]
    start = to_cents(s.balance)
    books, chips = record["final_balance"], result.table_balance
    return {
        "plan": {"base_unit": s.base_unit, "balance": s.balance, "goal": s.goal, "max_loss": s.max_loss,
                 "table": s.table, "currency": s.currency},
        "seed": s.seed,
        "outcome": record["outcome"],
        "stopped_by": stopped_by,
        "stop_reason": stop_reason,
        "strategy_balance": books,
        "table_balance": chips,
        # The same two figures, named by whose they are, with what each made of the start.
        "books": {"final_balance": books, "result": from_cents(to_cents(books) - start)},
        "chips": {"final_balance": chips, "result": from_cents(to_cents(chips) - start),
                  "ahead": to_cents(chips) > start},
        "spins": result.details.spins,
        "rounds_with_chips": len(table.rounds),
        "duration": record["duration"],
        "simulated_time": not s.real_time,
        "wall_seconds": round(wall_seconds, 3),
        "chart": str(result.chart.rendered) if result.chart is not None and result.chart.rendered else None,
        "record": {"database": str(s.db), "session_id": result.session_id} if result.stored else None,
        "report": result.mail_to,
        "report_sent": bool(result.mail_to and result.mail_to.startswith("smtp://")),
        "problems": problems,
        "rounds": [{"spin": r.number, "pocket": r.pocket,
                    "stakes": {f"{kind} {k}": from_cents(c) for (kind, k), c in r.stakes.items()},
                    "paid": from_cents(r.paid), "table_balance": from_cents(r.balance)} for r in table.rounds],
    }
