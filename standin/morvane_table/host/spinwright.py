"""The host module `Spinwright`, played by the simulated casino.

`Host` holds the open tables, the records and the mail; `Host.module()`
builds a fresh module object named `Spinwright` whose functions are the
host contract, each taking its arguments in the host's order.
"""

from __future__ import annotations

import time
import types
from dataclasses import dataclass

from ..errors import ChipsRanOut, MailError, RecordError, RecordStoreError, StandinError, TableError
from ..records.database import RECORD_FIELDS, Records
from ..records.details import SessionDetails
from ..records.mail import Mailer, report_message
from ..table import progression
from ..table.catalogue import currency_scale, table_profile
from ..table.chips import ChipSet
from ..table.money import from_cents, to_cents
from ..table.table import SimulatedTable
from ..table.wheel import get_column, get_dozen

CHIPS_RAN_OUT = "the table's chips ran out"
STRATEGY_NAME = "Morvane"


@dataclass(frozen=True)
class Cut:
    """A session the table cut short: the chips of a round could not be placed."""
    reason: str  # what the player reads: CHIPS_RAN_OUT, or the table's refusal
    outcome: str  # as the records keep it
    books: float | int  # the strategy's balance before the round, as it gave it with its first chip


class SessionCut(TableError):
    """Raised through the strategy when the table refuses a chip of a round:
    the session cannot go on, and the host closes it (Host.close_cut)."""


SPOKEN_MESSAGE = "The table is getting ready. Play starts after its light phase."


def format_time(seconds) -> str:
    """A session's duration as the host shows it: whole seconds as H:MM:SS
    (hours are not wrapped at 24)."""
    if isinstance(seconds, bool) or not isinstance(seconds, int) or seconds < 0:
        raise ValueError(f"a duration is a whole number of seconds >= 0, not {seconds!r}")
    return f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"


# The host functions that need the host's state: its methods of the same name.
FUNCTIONS = (
    "max_bets", "is_light", "mute", "speak_message", "can_I_bet", "bet_time_closed", "result_check",
    "modified_fibonacci_1", "find_best_combination", "click_at_base_unit", "click_on_twelve", "click_on_column",
    "get_base_units", "save_balance", "save_data", "send_email",
)
# The ones that need none, bound as they are.
STATELESS = {
    "get_dozen": get_dozen,
    "get_column": get_column,
    "format_time": format_time,
}


class Host:
    def __init__(self, clock, records: Records | None = None, mailer: Mailer | None = None, seed=None, log=print,
                 details: SessionDetails | None = None, progressions=None):
        self.clock = clock
        # The stake progressions (dozen, column) the host offers: the table's,
        # or another plan's (progression.plan_progressions).
        self.progressions = progressions or (progression.modified_fibonacci_1, progression.modified_fibonacci_2)
        self.records = records
        self.mailer = mailer
        self.seed = seed
        self.log = log
        self.details = details
        self.record: dict | None = None  # the session record as the strategy gave it
        # What the record database or the mail refused while the session
        # closed. The host keeps it and lets the session go on (to its report,
        # its chart), so that nothing more is lost; the command line reports it.
        self.failures: list[StandinError] = []
        self._series_saved = 0
        self.last_step: int | None = None  # the step the strategy last asked the dozen multiplier of
        self.tables: dict[tuple, SimulatedTable] = {}
        self.muted: set[tuple] = set()
        self.spoken: list[str] = []
        self._last_voice: tuple | None = None  # (message, spins so far) when the voice was last printed
        self._chips: dict[tuple, ChipSet] = {}
        self._books_at_round = None  # the strategy's balance as it gave it with the round's first chip
        self.cut: Cut | None = None  # set when the table cut the session short

    # -- set-up by the launcher ---------------------------------------------
    def open_table(self, casino, name, currency, balance, wheel=None, patient=False,
                   spin_lines=True) -> SimulatedTable:
        """A table with its own seeded wheel, or `wheel`; `patient`: see
        SimulatedTable; `spin_lines`: a line per spin to the host's log."""
        profile = table_profile(name)
        scale = currency_scale(currency)
        table = SimulatedTable(profile, currency, scale, to_cents(balance), self.clock, self.seed,
                               self.log if spin_lines else None, wheel=wheel, patient=patient)
        self.tables[(casino, name)] = table
        return table

    def table(self, casino, name) -> SimulatedTable:
        try:
            return self.tables[(casino, name)]
        except (KeyError, TypeError):
            raise TableError(f"no session is open at the table {name!r} of {casino!r}") from None

    def chip_set(self, name, currency) -> ChipSet:
        key = (name, currency)
        if key not in self._chips:
            self._chips[key] = table_profile(name).chip_set(currency_scale(currency))
        return self._chips[key]

    def module(self) -> types.ModuleType:
        module = types.ModuleType("Spinwright", "Stand-in host module: the simulated casino.")
        for name in FUNCTIONS:
            setattr(module, name, getattr(self, name))
        for name, function in STATELESS.items():
            setattr(module, name, function)
        module.modified_fibonacci_2 = self.progressions[1]
        module.host = self
        return module

    # -- the table ---------------------------------------------------------
    def max_bets(self, casino, table):
        return [from_cents(m) for m in self.table(casino, table).max_bets]

    def is_light(self, casino, table):
        return self.table(casino, table).is_light()

    def mute(self, casino, table):
        self.table(casino, table)
        if (casino, table) not in self.muted:  # said once: muting a muted table changes nothing
            self.log(f"sound: {table} muted")
        self.muted.add((casino, table))

    def speak_message(self):
        self.spoken.append(SPOKEN_MESSAGE)
        # Said once while nothing happens: the strategy repeats it through a light phase.
        spun = sum(t.spins for t in self.tables.values())
        if self._last_voice != (SPOKEN_MESSAGE, spun):
            self.log(f"voice: {SPOKEN_MESSAGE}")
        self._last_voice = (SPOKEN_MESSAGE, spun)

    def can_I_bet(self, casino, table):
        return self.table(casino, table).can_I_bet()

    def bet_time_closed(self, casino, table):
        return self.table(casino, table).bet_time_closed()

    def result_check(self, casino, table, n):
        return self.table(casino, table).result_check(n)

    # -- stakes and chips --------------------------------------------------
    def modified_fibonacci_1(self, step):
        # Kept to tell which stop rule ended the session (table/stoprule.py).
        self.last_step = step
        return self.progressions[0](step)

    def find_best_combination(self, casino, table, currency, amount, version):
        chips = self.chip_set(table, currency)
        return {from_cents(chip): count for chip, count in chips.breakdown(to_cents(amount)).items()}

    def click_at_base_unit(self, casino, table, currency, chip, balance, initial_balance, version):
        at = self.table(casino, table)
        if currency != at.currency:
            raise TableError(f"the table {table!r} plays in {at.currency}, not {currency!r}")
        if at.chips_on_layout() == 0:
            self._books_at_round = balance
        self._placing(at, at.select_chip, to_cents(chip))

    def click_on_twelve(self, casino, table, dozen):
        get_dozen(dozen)  # validates the number
        at = self.table(casino, table)
        self._placing(at, at.place, ("dozen", dozen))

    def click_on_column(self, casino, table, column):
        get_column(column)
        at = self.table(casino, table)
        self._placing(at, at.place, ("column", column))

    def _placing(self, at: SimulatedTable, action, what) -> None:
        """A chip selected or placed; a refusal by the table cuts the session
        short: SessionCut (with the table's message) goes up through the
        strategy, for the host to close the session (Host.close_cut)."""
        try:
            action(what)
        except TableError as error:
            ran_out = isinstance(error, ChipsRanOut)
            self.cut = Cut(CHIPS_RAN_OUT if ran_out else str(error), "Lost" if ran_out else "Table Limit",
                           self._books_at_round)
            raise SessionCut(str(error)) from error

    def close_cut(self, casino, table_name, currency, base_unit, initial_balance, goal, to_addr, chart=None) -> None:
        """Close a session the table cut short as the strategy closes one:
        the chart's last point, the balance series, the record and the
        report, with the strategy's balance before the round that could not
        be placed; that round is not played, its chips are taken back."""
        cut, at = self.cut, self.table(casino, table_name)
        at.take_back()
        at.settle_pending()
        books = cut.books if cut.books is not None else initial_balance
        spins = list(chart.spins) if chart is not None else []
        balances = list(chart.balances) if chart is not None else []
        spins.append(len(at.rounds))
        balances.append(books)
        if chart is not None:
            chart.update_graph(chart.label, spins, balances, 0)
        duration = format_time(int(self.clock.time() - at.opened_at))
        date = time.strftime("%d/%m/%Y", time.localtime(self.clock.time()))
        self.save_balance(spins)
        self.save_balance(balances)
        self.save_data([date, casino, STRATEGY_NAME, base_unit, initial_balance, goal, books, cut.outcome, duration])
        self.send_email(casino, table_name, to_addr, cut.outcome, currency, base_unit, initial_balance, books, goal,
                        duration, STRATEGY_NAME)
        if chart is not None:
            chart.run()

    def get_base_units(self, casino, table, currency):
        return table_profile(table).offered_base_units(currency_scale(currency))

    # -- records and report ----------------------------------------------
    def _records(self) -> Records:
        if self.records is None:
            raise RecordError("this host keeps no records")
        return self.records

    def save_balance(self, values):
        values = list(values)
        self._records().save_series(values)
        self._series_saved += 1
        if self._series_saved == 1 and self.details is not None and values:
            self.details.spins = values[-1]  # the strategy stores its spin numbers first

    def save_data(self, record):
        records = self._records()
        record = list(record)
        if len(record) == len(RECORD_FIELDS):
            self.record = dict(zip(RECORD_FIELDS, record))
            if self.details is not None:
                self.details.outcome = self.record["outcome"]
        try:
            records.save_record(record, self.details)
        except RecordStoreError as error:
            self.failures.append(error)

    def send_email(self, casino, table, to_addr, outcome, currency, base_unit, initial_balance, final_balance,
                   goal, duration, strategy, from_addr=None):
        if self.details is not None:
            self.details.outcome = outcome
        message = report_message(casino, table, to_addr, outcome, currency, base_unit, initial_balance,
                                 final_balance, goal, duration, strategy, from_addr or "morvane@localhost", self.details)
        if self.mailer is None:
            raise RecordError("this host sends no mail")
        try:
            self.mailer.send(message)
        except MailError as error:
            self.failures.append(error)
