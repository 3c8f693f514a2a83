"""What tells one played session from another beyond the strategy's own
record (the table, the currency, the seed, the loss limit, the number of
spins, how it ended), and where the player's chips stand: the host keeps it
for the records, the report and the chart."""

from __future__ import annotations

from collections.abc import Callable
from dataclasses import dataclass, field


@dataclass
class SessionDetails:
    table: str
    currency: str
    seed: int | None = None
    goal: float | int | None = None
    max_loss: float | int | None = None
    spins: int | None = None  # set when the strategy stores its spin numbers
    outcome: str | None = None  # set when the strategy records or reports the session
    # The player's chips at the table now (those on the layout included), as
    # the interpreter's number: what the table counts, beside the strategy's
    # books. None where no table plays the session (the chips are unknown).
    chips: Callable[[], float | int] | None = field(default=None, repr=False, compare=False)

    def chips_now(self) -> float | int | None:
        return None if self.chips is None else self.chips()
