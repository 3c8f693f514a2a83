"""The wheel's pockets and the betting areas the strategy uses."""

from __future__ import annotations

POCKETS = range(37)  # 0 to 36; 0 is in no dozen and no column


def _area_number(k, what: str) -> int:
    if isinstance(k, bool) or k not in (1, 2, 3):
        raise ValueError(f"a {what} is 1, 2 or 3, not {k!r}")
    return k


def get_dozen(k) -> list[int]:
    """The 12 pockets of dozen `k`, ascending: 12k-11 to 12k."""
    k = _area_number(k, "dozen")
    return list(range(12 * k - 11, 12 * k + 1))


def get_column(k) -> list[int]:
    """The 12 pockets of column `k`, ascending: k, k+3, ..., k+33."""
    k = _area_number(k, "column")
    return list(range(k, 37, 3))
