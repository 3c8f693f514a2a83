"""The two stake progressions the table offers: the dozen multipliers
1, 1, 2, 3, 5, 8, ... and the column multipliers 1, 1, 1, 2, 3, 5, ...
(the column's runs one step behind the dozen's). Players also cap them (at
the table maximum, or at a stake they accept) and compare them with flat
betting: `plan_progressions` makes those plans."""

from __future__ import annotations

from typing import Callable

_CACHE: list[int] = [1, 1]


def fibonacci(index: int) -> int:
    """1, 1, 2, 3, 5, ... for index 0, 1, 2, ..."""
    while len(_CACHE) <= index:
        _CACHE.append(_CACHE[-1] + _CACHE[-2])
    return _CACHE[index]


def _step(step) -> int:
    if isinstance(step, bool) or not isinstance(step, int) or step < 0:
        raise ValueError(f"a progression step is an integer >= 0, not {step!r}")
    return step


# The strategy asks for two to four multipliers a round, millions in an
# estimate: a step already computed is looked up at once, anything else goes
# through the checks.

def modified_fibonacci_1(step) -> int:
    """Dozen multiplier of `step`: 1, 1, 2, 3, 5, 8, ..."""
    if type(step) is int and 0 <= step < len(_CACHE):
        return _CACHE[step]
    return fibonacci(_step(step))


def modified_fibonacci_2(step) -> int:
    """Column multiplier of `step`: 1, 1, 1, 2, 3, 5, ..."""
    if type(step) is int and 0 < step <= len(_CACHE):
        return _CACHE[step - 1]
    return fibonacci(max(0, _step(step) - 1))


def stakes(base_unit, step: int) -> tuple:
    """The dozen stake, the column stake and their total at `step`, rounded
    to cents as the strategy rounds them."""
    stake_1 = round(base_unit * modified_fibonacci_1(step), 2)
    stake_2 = round(base_unit * modified_fibonacci_2(step), 2)
    return stake_1, stake_2, round(stake_1 + stake_2, 2)


def flat(step) -> int:
    """Flat betting: one unit on the dozen and one on the column every round."""
    _step(step)
    return 1


def capped(progression: Callable, cap: int) -> Callable:
    """`progression` with its multipliers capped at `cap`."""

    def multiplier(step):
        return min(progression(step), cap)

    multiplier.__name__ = f"{progression.__name__}_capped_at_{cap}"
    return multiplier


def plan_progressions(*, cap_dozen: int | None = None, cap_column: int | None = None,
                      flat_stakes: bool = False) -> tuple[Callable, Callable]:
    """The dozen and column progressions of a plan: the table's, each capped
    at its cap when one is given, or flat betting."""
    if flat_stakes:
        if cap_dozen is not None or cap_column is not None:
            raise ValueError("flat betting has no caps")
        return flat, flat
    dozen = modified_fibonacci_1 if cap_dozen is None else capped(modified_fibonacci_1, cap_dozen)
    column = modified_fibonacci_2 if cap_column is None else capped(modified_fibonacci_2, cap_column)
    return dozen, column


def plan_name(*, cap_dozen: int | None = None, cap_column: int | None = None, flat_stakes: bool = False) -> str:
    """The plan in words, for the lines that report on it."""
    if flat_stakes:
        return "flat betting (1 unit on the dozen and 1 on the column every round)"
    caps = [f"the {area} capped at {cap}" for area, cap in (("dozen", cap_dozen), ("column", cap_column))
            if cap is not None]
    return "the Fibonacci progressions" + (f", {' and '.join(caps)}" if caps else "")
