"""The live strategy replayed over a recorded history of winning numbers.

`Morvane_Strategy` plays session after session at stand-in tables that
share one wheel replaying the history, are patient (see `table/table.py`)
and run on one virtual clock, so a long history replays in seconds. How the
sessions follow one another on the history: docs/commands.md, `backtest`.

Nothing is stored and no report is written unless records are asked for:
the strategy's series and record are kept in memory for the figures, and
its e-mail report is dropped.
"""

from __future__ import annotations

import random
from dataclasses import dataclass, field

from ..errors import HistoryEnds, SpinFileError, StandinError, UnplayablePlan
from ..host import launcher, trendwick
from ..host.clock import VirtualClock
from ..host.spinwright import Host
from ..records.database import RECORD_FIELDS, Records
from ..records.details import SessionDetails
from ..table.catalogue import currency_scale, table_profile
from ..table.money import from_cents, to_cents
from ..table.stoprule import stop_rule
from .replay import ReplayWheel
from .session import CASINO, VERSION, TablePlan, chips_of
from .spinfile import read_spins

BOARD = 3  # numbers of the history that only fill the board: the strategy's first choice reads three
REPORT_TO = "player@localhost"


@dataclass
class BacktestSettings(TablePlan):
    """`play`'s plan at the table, replayed over a history: its seed is of
    the strategy's own draws (the first three numbers at Instant Roulette)."""
    db: object | None = None  # a record database to store every session in, or None


@dataclass(frozen=True)
class SessionResult:
    number: int  # 1 for the first session
    first_spin: int  # position in the history of its first spin, from 1
    spins: int
    outcome: str  # as the strategy recorded it: "Won", "Lost", "Tied" or "Table Limit"
    stopped_by: str  # the stop rule: "goal", "loss limit" or "table maximum"
    final_balance: float | int  # the strategy's books
    result: float | int  # final balance less the start, by the books
    final_chips: float | int  # the player's chips at the end, as the table counted them
    table_result: float | int  # what the chips placed at the table won and lost: final chips less the start
    wagered: float | int  # the chips placed at the table in all
    longest_losing_run: int  # rounds in a row that lowered the books
    stored_as: int | None = None  # session row in the record database


@dataclass(frozen=True)
class Unfinished:
    number: int
    first_spin: int
    spins: int  # spins it played before the history ended
    table_result: float | int  # the player's chips then less the start (a round placed and not spun counts as not lost)


@dataclass
class Backtest:
    settings: BacktestSettings
    history_spins: int
    board: int
    sessions: list[SessionResult] = field(default_factory=list)
    unfinished: Unfinished | None = None
    spins_used: int = 0  # board included
    failures: list[StandinError] = field(default_factory=list)  # records that could not be stored


class _Kept:
    """Where a session's series and record go: kept for the figures, and
    stored in the record database too when there is one."""

    def __init__(self, records: Records | None, on_stored=None):
        self.records = records
        self.on_stored = on_stored
        self.series: list[list] = []
        self.record: dict | None = None

    def save_series(self, values) -> None:
        values = list(values)
        self.series.append(values)
        if self.records is not None:
            self.records.save_series(values)

    def save_record(self, record, details=None) -> None:
        self.record = dict(zip(RECORD_FIELDS, record))
        if self.records is not None:
            self.records.save_record(record, details)
            if self.on_stored is not None and self.records.session_id is not None:
                self.on_stored()


def spins_to_replay(path, shown_as=None):
    """The winning numbers of a spin file for a backtest: refused (SpinFileError
    naming SPINS and the file, as `shown_as` when given) where the file
    cannot be read or holds too few numbers to play a round."""
    name = path if shown_as is None else shown_as
    try:
        history = read_spins(path)
    except SpinFileError as error:
        text = str(error) if shown_as is None else str(error).replace(str(path), shown_as)
        raise SpinFileError(f"SPINS: {text}") from None
    if len(history) <= BOARD:
        held = f"{len(history)} winning number" + ("" if len(history) == 1 else "s")
        raise SpinFileError(f"SPINS: {name} holds {held}: the first {BOARD} fill the board, so at least"
                            f" {BOARD + 1} are needed")
    return history


def _no_report(*args, **kwargs) -> None:
    """The host's send_email for a replay: the session's report is dropped unwritten."""
    return None


def _quiet(text: str) -> None:
    return None


def longest_losing_run(balances) -> int:
    """Rounds in a row that lowered the balance, from the balances at each
    betting phase and at the close."""
    cents = [to_cents(b) for b in balances]
    longest = run = 0
    for before, after in zip(cents, cents[1:]):
        run = run + 1 if after < before else 0
        longest = max(longest, run)
    return longest


def replay(settings: BacktestSettings, numbers, progress=None, patient: bool = True, on_session=None,
           on_stored=None) -> Backtest:
    """Sessions of the strategy over `numbers`, one after the other, until
    the history ends. `progress`, if given, is advanced by the spins each
    session used; `on_session`, if given, is told each finished session and
    `on_stored` each session stored (so that a caller stopped by Ctrl-C
    knows what was played and what the records hold).
    `patient=False` reads the tables every QUERY_COST, as `play` does: the
    same sessions, many times slower."""
    s = settings
    scale = currency_scale(s.currency)
    max_stake = from_cents(table_profile(s.table).max_stake(scale))
    start_cents = to_cents(round(s.balance, 2))
    clock = VirtualClock()
    draws = random.Random(s.seed)
    board = min(BOARD, len(numbers))
    wheel = ReplayWheel(numbers, start=board)
    backtest = Backtest(settings, len(numbers), board, spins_used=board)
    if progress is not None:
        progress.advance(board)
    while wheel.left > 0:
        number, first = len(backtest.sessions) + 1, wheel.position
        kept = _Kept(Records(s.db) if s.db is not None else None, on_stored)
        details = SessionDetails(s.table, s.currency, s.seed, s.goal, s.max_loss)
        host = Host(clock, kept, None, seed=s.seed, log=_quiet, details=details)
        table = host.open_table(CASINO, s.table, s.currency, s.balance, wheel=wheel, patient=patient,
                                spin_lines=False)
        details.chips = chips_of(table)
        spinwright = host.module()
        spinwright.send_email = _no_report
        try:
            with launcher.strategy(spinwright, trendwick.make_module(log=_quiet), time=clock, random=draws) as morvane:
                morvane.Morvane_Strategy(CASINO, s.table, s.currency, s.base_unit, s.balance, s.goal, s.max_loss,
                                         None, REPORT_TO, VERSION, False)
        except HistoryEnds:
            spins = wheel.position - first
            if spins > 0:
                # The chips of the round the history ended under were never spun: they are still the player's.
                backtest.unfinished = Unfinished(number, first + 1, spins,
                                                 from_cents(to_cents(details.chips_now()) - start_cents))
            break
        finally:
            backtest.spins_used = wheel.position
            if progress is not None:
                progress.advance(wheel.position - first)
        spins = wheel.position - first
        if spins == 0:
            raise UnplayablePlan("the plan ends every session before its first spin, so the history cannot be"
                                 " replayed")
        record = kept.record
        rule = stop_rule(s.base_unit, s.balance, s.goal, s.max_loss, record["final_balance"], host.last_step,
                         max_stake)
        backtest.failures.extend(host.failures)
        stored = kept.records.session_id if kept.records is not None and not host.failures else None
        backtest.sessions.append(SessionResult(
            number, first + 1, spins, record["outcome"], rule.name, record["final_balance"],
            from_cents(to_cents(record["final_balance"]) - start_cents), from_cents(table.balance),
            from_cents(table.balance - start_cents), from_cents(sum(sum(r.stakes.values()) for r in table.rounds)),
            longest_losing_run(kept.series[1]), stored))
        if on_session is not None:
            on_session(backtest.sessions[-1])
    return backtest
