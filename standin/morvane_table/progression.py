"""The two stake progressions the table offers: the dozen multipliers
1, 1, 2, 3, 5, 8, ... and the column multipliers 1, 1, 1, 2, 3, 5, ...
(the column's runs one step behind the dozen's)."""

from __future__ import annotations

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
