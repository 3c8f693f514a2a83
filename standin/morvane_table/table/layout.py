"""The betting layout of one round: chips on the dozens and columns, and
what a winning pocket pays back on them (2 to 1, so three times the stake)."""

from __future__ import annotations

from dataclasses import dataclass, field

from .money import show
from .wheel import get_column, get_dozen

AREAS = {("dozen", k): frozenset(get_dozen(k)) for k in (1, 2, 3)}
AREAS.update({("column", k): frozenset(get_column(k)) for k in (1, 2, 3)})


@dataclass
class Layout:
    stakes: dict[tuple[str, int], int] = field(default_factory=dict)  # area -> cents
    chips: list[tuple[tuple[str, int], int]] = field(default_factory=list)  # in placing order

    def place(self, area: tuple[str, int], cents: int) -> None:
        self.stakes[area] = self.stakes.get(area, 0) + cents
        self.chips.append((area, cents))

    def on(self, area: tuple[str, int]) -> int:
        return self.stakes.get(area, 0)

    def total(self) -> int:
        return sum(self.stakes.values())

    def payout(self, pocket: int) -> int:
        """Cents handed back for `pocket`: stake plus 2 to 1 on each winning area."""
        return sum(3 * cents for area, cents in self.stakes.items() if pocket in AREAS[area])

    def describe(self, pocket: int) -> str:
        parts = []
        for area in sorted(self.stakes, key=lambda a: (a[0] != "dozen", a[1])):
            verdict = "wins" if pocket in AREAS[area] else "loses"
            parts.append(f"{area[0]} {area[1]} {show(self.stakes[area])} {verdict}")
        return ", ".join(parts)
