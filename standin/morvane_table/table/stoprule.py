"""Which stop rule ended a session, told from how it ended.

A session plays while floor <= balance < target, and a round only when its
stakes pass the check before a round: the total keeps the balance at or
above the floor, and neither stake is above the table's maximum. Credits
only add, so a session that did not reach its target ended at that check:
the stakes of the step it was at (the last step the strategy asked the
progression for) failed it, for the loss limit or for the table maximum.
"""

from __future__ import annotations

from dataclasses import dataclass

from .money import amount_text as text
from .progression import stakes


@dataclass(frozen=True)
class StopRule:
    name: str  # "goal", "loss limit" or "table maximum"
    reason: str  # what the player reads


def stop_rule(base_unit, initial_balance, goal, max_loss, final_balance, last_step: int | None,
              max_stake) -> StopRule:
    start = round(initial_balance, 2)
    target, floor = start + round(goal, 2), start - round(max_loss, 2)
    if final_balance >= target:
        return StopRule("goal", f"the balance {text(final_balance)} reached the target {text(target)}")
    stake_1, stake_2, total = stakes(base_unit, last_step or 0)
    if final_balance - total < floor:
        return StopRule("loss limit", f"the next stakes, {text(total)} in all, would take the balance"
                                      f" {text(final_balance)} below {text(floor)}")
    area, stake = ("dozen", stake_1) if stake_1 > max_stake else ("column", stake_2)
    return StopRule("table maximum", f"the next {area} stake, {text(stake)}, is above the table's maximum"
                                     f" {text(max_stake)}")
