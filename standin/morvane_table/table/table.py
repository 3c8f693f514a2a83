"""One simulated roulette table: its cycle of states on a clock (an
optional light phase when it opens, then betting open, betting closed, spin
and result, round after round), its wheel and history, the chips placed on
it and its own balance, into which it settles each round's chips: the
player's money as the casino counts it, independent of any strategy's books.

Every reading of the table moves the clock on by `QUERY_COST` and every
click by `CLICK_COST`, and the table answers from the player's seat (what
`can_I_bet`, `bet_time_closed` and `result_check` mean there): see
docs/commands.md, 'The simulated table'. A patient table (`patient=True`)
gives the same answers in far fewer readings, for replaying long histories:
see `backtest` in docs/commands.md.
"""

from __future__ import annotations

from dataclasses import dataclass

from ..errors import ChipError, ChipsRanOut, TableError
from .catalogue import TableProfile
from .layout import Layout
from .money import show
from .wheel import Wheel

QUERY_COST = 0.05  # seconds of table time per reading of its state
CLICK_COST = 0.02  # seconds per click on the chip tray or the layout
HISTORY_AT_OPENING = 12  # results already on the board when the table opens


@dataclass(frozen=True)
class SettledRound:
    number: int  # 1 for the first round played at this table
    pocket: int
    stakes: dict  # (area kind, area number) -> cents
    chips: tuple  # ((area kind, area number), cents) in placing order
    paid: int  # cents handed back
    balance: int  # table balance after the settlement, cents


class SimulatedTable:
    def __init__(self, profile: TableProfile, currency: str, scale: int, balance_cents: int, clock, seed=None, log=print,
                 wheel=None, patient: bool = False):
        self.profile = profile
        self.currency = currency
        self.chips = profile.chip_set(scale)
        self.max_bets = tuple(m * scale for m in profile.max_bets)
        self.max_stake = profile.max_stake(scale)
        self.balance = balance_cents
        self.clock = clock
        self.log = log
        self._wheel = wheel if wheel is not None else Wheel(seed)
        self.history = self._wheel.board(HISTORY_AT_OPENING)  # oldest first
        self.patient = patient
        self._light_seen = False  # a patient table's last reading answered "light"
        self.opened_at = clock.time()
        self.rounds: list[SettledRound] = []  # rounds that held chips, as settled
        self.spins = 0  # spins completed since the table opened
        self._layout = Layout()
        self._layout_round: int | None = None
        self._selected: int | None = None  # chip value selected, cents
        self._bet_round: int | None = None  # the player's round: offered to them, or holding their chips
        self._bet_result_read = False

    # -- the clock -------------------------------------------------------
    def _round_start(self, k: int) -> float:
        return self.opened_at + self.profile.light + k * self.profile.cycle

    def _betting_ends(self, k: int) -> float:
        return self._round_start(k) + self.profile.open

    def _result_time(self, k: int) -> float:
        return self._round_start(k) + self.profile.open + self.profile.closed + self.profile.spin

    def _take(self, seconds: float) -> float:
        """Spend `seconds` of table time, play out every spin that ended
        meanwhile, and return the time now."""
        self.clock.sleep(seconds)
        now = self.clock.time()
        while self._result_time(self.spins) <= now:
            self._play_spin(self.spins)
            self.spins += 1
        return now

    def phase(self, now: float) -> tuple[str, int]:
        """("light" | "open" | "closed" | "spin" | "result", round index)."""
        since = now - self.opened_at - self.profile.light
        if since < 0:
            return "light", -1
        k = int(since // self.profile.cycle)
        into = since - k * self.profile.cycle
        for name, length in (("open", self.profile.open), ("closed", self.profile.closed), ("spin", self.profile.spin)):
            if into < length:
                return name, k
            into -= length
        return "result", k

    def _play_spin(self, k: int) -> None:
        pocket = self._wheel.spin()
        self.history.append(pocket)
        if self._layout_round != k:
            return
        layout, self._layout, self._layout_round = self._layout, Layout(), None
        paid = layout.payout(pocket)
        self.balance += paid
        self.rounds.append(SettledRound(k + 1, pocket, dict(layout.stakes), tuple(layout.chips), paid, self.balance))
        if self.log is not None:  # None: no line per spin (a replay of thousands of sessions)
            self.log(f"spin {k + 1:>4}: {pocket:>2} | {layout.describe(pocket)} | back {show(paid)}"
                     f" | table balance {show(self.balance)}")

    # -- reading the table -------------------------------------------------
    def is_light(self) -> bool:
        if self._light_seen:
            self._take(max(0.0, self._round_start(0) - self.clock.time()))
        light = self.phase(self._take(QUERY_COST))[0] == "light"
        self._light_seen = self.patient and light
        return light

    def can_I_bet(self) -> bool:
        self._light_seen = False
        name, k = self.phase(self._take(QUERY_COST))
        if name != "open" or k == self._bet_round:
            return False
        if self._bet_round is None or self._bet_result_read:
            self._take_round(k)
        return True

    def bet_time_closed(self) -> bool:
        self._light_seen = False
        if self.patient and self._bet_round is not None and not self._bet_result_read:
            self._take(max(0.0, self._round_start(self._bet_round + 1) - self.clock.time()))
        now = self._take(QUERY_COST)
        return (self._bet_round is not None and not self._bet_result_read
                and now >= self._betting_ends(self._bet_round))

    def result_check(self, n) -> int:
        self._take(QUERY_COST)
        if isinstance(n, bool) or not isinstance(n, int) or not 1 <= n <= len(self.history):
            raise TableError(f"result_check: n is a whole number from 1 to {len(self.history)}, not {n!r}")
        if n == 1 and self._bet_round is not None and self._bet_round < self.spins:
            self._bet_result_read = True
        return self.history[-n]

    # -- chips -------------------------------------------------------------
    def select_chip(self, cents: int) -> None:
        self._take(CLICK_COST)
        if cents not in self.chips:
            raise ChipError(f"there is no chip of {show(cents)} {self.currency} at {self.profile.name}")
        self._selected = cents

    def place(self, area: tuple[str, int]) -> None:
        name, k = self.phase(self._take(CLICK_COST))
        if name != "open":
            raise TableError(f"bets are closed at {self.profile.name}: a chip on {area[0]} {area[1]} was refused")
        if self._selected is None:
            raise TableError("no chip value is selected")
        chip = self._selected
        if chip > self.balance:
            raise ChipsRanOut(f"the table balance {show(self.balance)} does not cover a chip of {show(chip)}")
        if self._layout.on(area) + chip > self.max_stake:
            raise TableError(f"a chip of {show(chip)} would take {area[0]} {area[1]} above the table maximum "
                             f"{show(self.max_stake)}")
        self._layout_round = k
        self._layout.place(area, chip)
        self.balance -= chip
        if self._bet_round != k:
            self._take_round(k)

    def _take_round(self, k: int) -> None:
        self._bet_round, self._bet_result_read = k, False

    def chips_on_layout(self) -> int:
        return self._layout.total()

    def take_back(self) -> int:
        """The player takes the chips of a round not yet spun back off the
        layout (a round that could not be placed in full is not played);
        the cents taken back."""
        if self._layout_round is None or self._layout_round < self.spins:
            return 0
        cents = self._layout.total()
        self.balance += cents
        self._layout, self._layout_round = Layout(), None
        return cents

    def settle_pending(self) -> None:
        """Let the spin of a round still holding chips happen, so that the
        table's balance is final."""
        if self._layout_round is not None:
            self._take(max(0.0, self._result_time(self._layout_round) - self.clock.time()))
