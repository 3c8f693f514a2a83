"""Chip breakdowns, progressions and the other pure host functions of the
simulated casino."""

from __future__ import annotations

import itertools

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from morvane_table.table.catalogue import CURRENCIES, TABLES
from morvane_table.table.chips import ChipSet
from morvane_table.host.clock import VirtualClock
from morvane_table.errors import ChipError, TableError
from morvane_table.host.spinwright import Host

host = Host(VirtualClock(0))
sw = host.module()
KINDS = [(t, c) for t in TABLES for c in CURRENCIES]


def fewest_by_search(chips, amount):
    """Fewest chips adding up to `amount`, by breadth-first search (small amounts)."""
    frontier, seen, count = {0}, {0}, 0
    while frontier:
        if amount in frontier:
            return count
        frontier = {s + c for s in frontier for c in chips if s + c <= amount} - seen
        seen |= frontier
        count += 1
    return None


@settings(max_examples=300, deadline=None)
@given(kind=st.sampled_from(KINDS), cents=st.integers(0, 2_000_000))
def test_breakdown_adds_up_exactly(kind, cents):
    table, currency = kind
    amount = cents // 100 if cents % 100 == 0 else cents / 100
    try:
        combination = sw.find_best_combination("c", table, currency, amount, "v")
    except ChipError as error:
        assert f"{cents // 100}.{cents % 100:02d}" in str(error)
        smallest = min(host.chip_set(table, currency).values)
        assert cents % smallest != 0  # every table's chips divide by its smallest chip
        return
    assert all(isinstance(count, int) and count > 0 for count in combination.values())
    assert sum(round(chip * 100) * count for chip, count in combination.items()) == cents
    assert set(combination) <= set(host.chip_set(table, currency).chip_values())


@pytest.mark.parametrize("chips", [(10, 50, 100, 200, 500, 2500), (20, 50), (30, 70, 110), (25, 40)])
def test_breakdown_uses_fewest_chips_even_for_awkward_sets(chips):
    chip_set = ChipSet(chips)
    for cents in range(0, 700, 5):
        best = fewest_by_search(chips, cents)
        if best is None:
            with pytest.raises(ChipError):
                chip_set.breakdown(cents)
        else:
            counts = chip_set.breakdown(cents)
            assert sum(c * n for c, n in counts.items()) == cents
            assert sum(counts.values()) == best


@pytest.mark.parametrize("amount, message", [
    (0.05, "makes up the amount 0.05"),
    (0.125, "0.125 is not a whole number of cents"),
    (-1, "makes up the amount -1.00"),
    ("1", "an amount is a number"),
])
def test_amounts_without_a_breakdown_are_named(amount, message):
    with pytest.raises((ChipError, ValueError, TypeError), match=message):
        sw.find_best_combination("c", "Classic Roulette", "EUR", amount, "v")


def test_breakdown_keys_are_plain_numbers_largest_first():
    combination = sw.find_best_combination("c", "Classic Roulette", "EUR", 133.7, "v")
    assert list(combination.items()) == [(100, 1), (25, 1), (5, 1), (2, 1), (1, 1), (0.5, 1), (0.1, 2)]
    assert type(list(combination)[0]) is int


def test_unknown_table_or_currency_is_refused_by_name():
    with pytest.raises(TableError, match="no table named 'Nope'"):
        sw.get_base_units("c", "Nope", "EUR")
    with pytest.raises(TableError, match="unknown currency 'XYZ'"):
        sw.find_best_combination("c", "Classic Roulette", "XYZ", 1, "v")


def test_base_units_and_maxima_scale_with_the_currency():
    assert sw.get_base_units("c", "Classic Roulette", "EUR") == [0.1, 0.2, 0.5, 1, 2, 5]
    assert sw.get_base_units("c", "Classic Roulette", "SEK") == [1, 2, 5, 10, 20, 50]
    for table in TABLES:
        for unit in sw.get_base_units("c", table, "EUR"):
            for step in range(12):  # every stake of the progression can be placed in chips
                stake = round(unit * sw.modified_fibonacci_1(step), 2)
                assert sw.find_best_combination("c", table, "EUR", stake, "v")


def test_progressions():
    assert [sw.modified_fibonacci_1(s) for s in range(10)] == [1, 1, 2, 3, 5, 8, 13, 21, 34, 55]
    assert [sw.modified_fibonacci_2(s) for s in range(10)] == [1, 1, 1, 2, 3, 5, 8, 13, 21, 34]
    with pytest.raises(ValueError):
        sw.modified_fibonacci_1(-1)


@pytest.mark.parametrize("seconds, text", [(0, "0:00:00"), (59, "0:00:59"), (61, "0:01:01"), (3600, "1:00:00"),
                                           (90061, "25:01:01")])
def test_format_time(seconds, text):
    assert sw.format_time(seconds) == text


def test_dozens_and_columns():
    assert sw.get_dozen(1) == list(range(1, 13)) and sw.get_dozen(3) == list(range(25, 37))
    assert sw.get_column(2) == [2, 5, 8, 11, 14, 17, 20, 23, 26, 29, 32, 35]
    union = set(itertools.chain(*(sw.get_dozen(k) for k in (1, 2, 3))))
    assert union == set(range(1, 37)) == set(itertools.chain(*(sw.get_column(k) for k in (1, 2, 3))))
