"""The tables and currencies of the simulated casino.

Every figure of a table is given in cents of a currency of scale 1 (EUR,
USD, GBP); a currency of scale 10 (SEK) multiplies chips, maxima and base
units by ten.
"""

from __future__ import annotations

from dataclasses import dataclass

from ..errors import TableError
from .chips import ChipSet
from .money import from_cents

CURRENCIES = {"EUR": 1, "USD": 1, "GBP": 1, "SEK": 10}

# Order of the table maxima, as a host reports them; element 5 is the
# maximum stake on one dozen (and on one column).
MAX_BET_AREAS = ("straight", "split", "street", "corner", "line", "dozen")


@dataclass(frozen=True)
class TableProfile:
    name: str
    chips: tuple[int, ...]  # cents
    max_bets: tuple[int, ...]  # cents, in the order of MAX_BET_AREAS
    base_units: tuple[int, ...]  # cents
    light: float  # seconds of the light phase when the table opens
    open: float  # seconds of each phase of a round, in order
    closed: float
    spin: float
    result: float

    @property
    def cycle(self) -> float:
        return self.open + self.closed + self.spin + self.result

    def chip_set(self, scale: int) -> ChipSet:
        """The chips of this table in a currency of the given scale."""
        return ChipSet(c * scale for c in self.chips)

    def offered_base_units(self, scale: int) -> list:
        """The base units offered in a currency of the given scale, as the
        interpreter's numbers (0.5 and 1, not cents)."""
        return [from_cents(unit * scale) for unit in self.base_units]

    def max_stake(self, scale: int) -> int:
        """The largest stake on one dozen (and one column), in cents."""
        return self.max_bets[MAX_BET_AREAS.index("dozen")] * scale


TABLES = {
    profile.name: profile
    for profile in (
        TableProfile(
            name="Classic Roulette",
            chips=(10, 50, 100, 200, 500, 2500, 10000),
            max_bets=(10000, 20000, 30000, 40000, 60000, 150000),
            base_units=(10, 20, 50, 100, 200, 500),
            light=8.0, open=15.0, closed=2.0, spin=8.0, result=4.0,
        ),
        TableProfile(
            name="Instant Roulette",
            chips=(20, 100, 500, 2500),
            max_bets=(5000, 10000, 15000, 20000, 30000, 50000),
            base_units=(20, 40, 100, 200),
            light=0.0, open=4.0, closed=0.5, spin=2.0, result=1.5,
        ),
        TableProfile(
            name="High Roller Roulette",
            chips=(100, 500, 2500, 10000, 50000),
            max_bets=(100000, 200000, 300000, 400000, 600000, 2500000),
            base_units=(100, 200, 500, 1000, 2500),
            light=0.0, open=20.0, closed=3.0, spin=10.0, result=5.0,
        ),
    )
}

DEFAULT_TABLE = "Classic Roulette"
DEFAULT_CURRENCY = "EUR"


def table_profile(name) -> TableProfile:
    try:
        return TABLES[name]
    except (KeyError, TypeError):
        raise TableError(f"no table named {name!r}; the tables are: {', '.join(TABLES)}") from None


def currency_scale(currency) -> int:
    try:
        return CURRENCIES[currency]
    except (KeyError, TypeError):
        raise TableError(f"unknown currency {currency!r}; the currencies are: {', '.join(CURRENCIES)}") from None
