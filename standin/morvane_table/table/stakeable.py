"""Whether a table can stake a plan, decided before anything is played.

A session stakes base_unit x the progression's multiplier on the dozen and
on the column, rounded to cents, at whatever step losses take it to. Each
such stake must be more than nothing (a stake that rounds to 0.00 places no
chip, and a session of such rounds never moves) and a sum of the table's
chips. Only the steps a session can reach count: a round is played only
while its total stake is below the goal plus the loss limit and each stake
within the table's maximum, and the multipliers only grow with the step.
"""

from __future__ import annotations

from ..errors import BadUsage, ChipError
from .catalogue import TableProfile, currency_scale, table_profile
from .money import amount_text, show, to_cents
from .progression import modified_fibonacci_1, modified_fibonacci_2, stakes

MAX_STEPS = 500  # far past any reachable step: the multipliers grow as the Fibonacci numbers


def reachable_steps(base_unit, goal, max_loss):
    """(step, dozen stake, column stake, total) in cents, for every step a
    session can reach, whatever the table's maximum."""
    goal_cents = to_cents(round(goal, 2))
    if goal_cents <= 0:
        return  # the session is won before its first round
    room = goal_cents + to_cents(round(max_loss, 2))
    for step in range(MAX_STEPS):
        stake_1, stake_2, total = stakes(base_unit, step)
        if to_cents(total) >= room:
            return  # no session plays this step, nor any later one
        yield step, to_cents(stake_1), to_cents(stake_2), to_cents(total)


def stake_problem(base_unit, goal, max_loss, profile: TableProfile, scale: int) -> str | None:
    """Why the table cannot stake the plan, or None when it can."""
    chips = profile.chip_set(scale)
    largest = profile.max_stake(scale)
    for step, *cents, _ in reachable_steps(base_unit, goal, max_loss):
        if max(cents) > largest:
            return None  # the table maximum ends the session here
        for area, multiplier, stake in (("dozen", modified_fibonacci_1(step), cents[0]),
                                        ("column", modified_fibonacci_2(step), cents[1])):
            what = f"the {area} stake at step {step} ({base_unit} x {multiplier})"
            if stake == 0:
                return f"{what} rounds to 0.00"
            try:
                chips.breakdown(stake)
            except ChipError:
                return f"{what} is {show(stake)}, which no sum of the chips {', '.join(map(show, chips.values))} makes up"
    return None


def reaches_table_maximum(base_unit, goal, max_loss, profile: TableProfile, scale: int) -> bool:
    """Whether a session of the plan can reach a step whose stake is above the table's maximum."""
    largest = profile.max_stake(scale)
    return any(max(dozen, column) > largest for _, dozen, column, _ in reachable_steps(base_unit, goal, max_loss))


def refuse_what_the_table_cannot_stake(settings) -> None:
    """BadUsage, before anything is played, when the table cannot stake the
    plan `settings` (its base unit, goal, loss limit, table and currency)."""
    profile, scale = table_profile(settings.table), currency_scale(settings.currency)
    problem = stake_problem(settings.base_unit, settings.goal, settings.max_loss, profile, scale)
    if problem is not None:
        offered = ", ".join(map(str, profile.offered_base_units(scale)))
        raise BadUsage(f"{settings.table} cannot stake the base unit {settings.base_unit}: {problem};"
                       f" the base units it offers in {settings.currency} are {offered}")


def refuse_plans_that_cannot_play(*, balance, goal, max_loss, base_unit=None, table=None, currency=None,
                                  what: str = "") -> None:
    """BadUsage, before any work, for a plan no session of which can play a
    round or be lost: a loss limit above the bankroll, a goal of 0 (reached
    before the first spin), first stakes above the loss limit (the session
    stops before its first spin) or, at a table, above its maximum. The one
    rule of every command that takes a plan; `what` prefixes the message (an
    option that names the amounts). `base_unit` None: the stakes are not
    known yet (best-unit weighs the units itself)."""
    balance, goal, max_loss = (round(amount, 2) for amount in (balance, goal, max_loss))
    if to_cents(max_loss) > to_cents(balance):
        raise BadUsage(f"{what}the loss limit ({amount_text(max_loss)}) is above the bankroll"
                       f" ({amount_text(balance)}): a session cannot lose more than it starts with")
    if to_cents(goal) <= 0:
        raise BadUsage(f"{what}a goal of {amount_text(goal)} is reached before the first spin: a session would"
                       f" play no round")
    if base_unit is None:
        return
    stake_1, stake_2, total = stakes(base_unit, 0)
    if to_cents(total) > to_cents(max_loss):
        raise BadUsage(f"{what}the first stakes, {amount_text(total)} in all, are more than the loss limit"
                       f" {amount_text(max_loss)}: every session would end before its first spin")
    if table is not None:
        largest = table_profile(table).max_stake(currency_scale(currency))
        if max(to_cents(stake_1), to_cents(stake_2)) > largest:
            raise BadUsage(f"{what}the first stakes are above the table maximum of {table}: every session would"
                           f" end before its first spin")
