"""What tells one played session from another beyond the strategy's own
record (the table, the currency, the seed, the loss limit, the number of
spins, how it ended): the host keeps it for the records, the report and the
chart."""

from __future__ import annotations

from dataclasses import dataclass


@dataclass
class SessionDetails:
    table: str
    currency: str
    seed: int | None = None
    goal: float | int | None = None
    max_loss: float | int | None = None
    spins: int | None = None  # set when the strategy stores its spin numbers
    outcome: str | None = None  # set when the strategy records or reports the session
