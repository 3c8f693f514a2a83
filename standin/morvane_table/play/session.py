"""One live session of the strategy at the simulated table, from opening
the table to the summary."""

from __future__ import annotations

import random
from dataclasses import dataclass, field
from pathlib import Path

from ..host import launcher, trendwick
from ..host.clock import RealClock, VirtualClock
from ..records.details import SessionDetails
from ..records.mail import Mailer, SmtpSettings
from ..table.money import from_cents
from ..records.database import Records
from ..host.spinwright import Host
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


def play(settings: PlaySettings, log=print) -> PlayResult:
    clock = RealClock() if settings.real_time else VirtualClock()
    records = Records(settings.db)  # checked by the caller, before the session (a refusal later is kept)
    mailer = Mailer(settings.outbox, settings.smtp)
    details = SessionDetails(settings.table, settings.currency, settings.seed, settings.goal, settings.max_loss)
    host = Host(clock, records, mailer, seed=settings.seed, log=log, details=details)
    table = host.open_table(settings.casino, settings.table, settings.currency, settings.balance)
    chart_module = trendwick.make_module(settings.chart, settings.live_chart, log=log, details=details)
    with launcher.strategy(host.module(), chart_module, time=clock, random=random.Random(settings.seed)) as morvane:
        morvane.Morvane_Strategy(settings.casino, settings.table, settings.currency, settings.base_unit,
                                 settings.balance, settings.goal, settings.max_loss, None, settings.to_addr,
                                 VERSION, True)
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
