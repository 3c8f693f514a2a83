"""The simulated table: its cycle of states as a session polls it, the chips
it receives and its own balance, checked against a player that books
independently (tests/support/table_driver.py)."""

from __future__ import annotations

import pytest

from morvane_table.table.catalogue import TABLES
from morvane_table.host.clock import VirtualClock
from morvane_table.errors import TableError
from morvane_table.host.spinwright import Host
from morvane_table.table.table import HISTORY_AT_OPENING, QUERY_COST
from tests.support.table_driver import drive

CASINO = "Test Casino"
DOZEN = {k: set(range(12 * k - 11, 12 * k + 1)) for k in (1, 2, 3)}
COLUMN = {k: {p for p in range(1, 37) if p % 3 == k % 3} for k in (1, 2, 3)}


def cents(amount) -> int:
    return round(amount * 100)


def open_table(name="Classic Roulette", currency="EUR", balance=100, seed=7):
    clock = VirtualClock(start=1_000_000.0)
    host = Host(clock, seed=seed, log=lambda line: None)
    table = host.open_table(CASINO, name, currency, balance)
    return host, host.module(), table, clock


@pytest.mark.parametrize("name, currency, base_unit, seed", [
    ("Classic Roulette", "EUR", 0.5, 1),
    ("Classic Roulette", "SEK", 3, 2),
    ("Instant Roulette", "USD", 0.2, 3),
    ("High Roller Roulette", "GBP", 5, 4),
])
def test_one_set_of_chips_per_round_and_each_result_read_once(name, currency, base_unit, seed):
    host, sw, table, clock = open_table(name, currency, balance=5000, seed=seed)
    start = clock.time()
    rounds = 40
    play = drive(sw, clock, CASINO, name, currency, base_unit, rounds)
    table.settle_pending()

    # The first results read are the board the table opened with.
    assert play.history == table.history[:HISTORY_AT_OPENING][::-1][:3]
    # One settled round per bet, in consecutive rounds, each result being that round's pocket.
    assert len(table.rounds) == len(play.bets) == rounds
    numbers = [r.number for r in table.rounds]
    assert numbers == list(range(numbers[0], numbers[0] + rounds))
    assert [r.pocket for r in table.rounds] == [b.result for b in play.bets]
    # Betting every round: the session took one table cycle per round, nothing skipped.
    profile = TABLES[name]
    assert clock.time() - start < profile.light + (rounds + 1) * profile.cycle

    expected = cents(5000)
    for bet, settled in zip(play.bets, table.rounds):
        assert settled.stakes == {("dozen", bet.dozen): cents(bet.stake_1), ("column", bet.column): cents(bet.stake_2)}
        placed_1 = sorted(c for area, c in settled.chips if area == ("dozen", bet.dozen))
        assert placed_1 == sorted(cents(chip) for chip, n in bet.chips_1.items() for _ in range(n))
        expected -= cents(bet.stake_1) + cents(bet.stake_2)
        expected += 3 * cents(bet.stake_1) * (bet.result in DOZEN[bet.dozen])
        expected += 3 * cents(bet.stake_2) * (bet.result in COLUMN[bet.column])
        assert settled.balance == expected
    assert table.balance == expected


def test_light_phase_holds_the_session_then_opens():
    host, sw, table, clock = open_table("Classic Roulette")
    play = drive(sw, clock, CASINO, "Classic Roulette", "EUR", 0.5, rounds=1)
    light = TABLES["Classic Roulette"].light
    assert play.light_polls == pytest.approx(light / QUERY_COST, abs=1)

    host, sw, table, clock = open_table("High Roller Roulette")
    assert sw.is_light(CASINO, "High Roller Roulette") is False


def test_states_follow_the_round_cycle():
    host, sw, table, clock = open_table("High Roller Roulette")
    profile = TABLES["High Roller Roulette"]
    t = "High Roller Roulette"
    assert sw.can_I_bet(CASINO, t) is True
    assert sw.bet_time_closed(CASINO, t) is False  # nothing bet on yet
    sw.click_at_base_unit(CASINO, t, "EUR", 5, 0, 0, "v")
    sw.click_on_twelve(CASINO, t, 2)
    assert sw.can_I_bet(CASINO, t) is False  # this round already holds the chips
    assert sw.bet_time_closed(CASINO, t) is False  # still open
    clock.sleep(profile.open)
    assert sw.bet_time_closed(CASINO, t) is True
    assert sw.can_I_bet(CASINO, t) is False
    with pytest.raises(TableError, match="bets are closed"):
        sw.click_on_column(CASINO, t, 1)
    clock.sleep(profile.closed + profile.spin + profile.result)  # next round open
    assert sw.bet_time_closed(CASINO, t) is True  # until the result is read
    assert sw.can_I_bet(CASINO, t) is True
    pocket = sw.result_check(CASINO, t, 1)
    assert pocket == table.rounds[0].pocket == table.history[-1]
    assert sw.bet_time_closed(CASINO, t) is False
    assert table.balance == cents(100) - 500 + (1500 if pocket in DOZEN[2] else 0)


def test_table_refuses_what_a_real_table_would():
    host, sw, table, clock = open_table("Classic Roulette", balance=3)
    t = "Classic Roulette"
    clock.sleep(TABLES[t].light)
    with pytest.raises(TableError, match="no chip value is selected"):
        sw.click_on_twelve(CASINO, t, 1)
    with pytest.raises(TableError, match="no chip of 0.30 EUR"):
        sw.click_at_base_unit(CASINO, t, "EUR", 0.3, 0, 0, "v")
    with pytest.raises(TableError, match="plays in EUR"):
        sw.click_at_base_unit(CASINO, t, "USD", 1, 0, 0, "v")
    sw.click_at_base_unit(CASINO, t, "EUR", 2, 0, 0, "v")
    sw.click_on_twelve(CASINO, t, 1)
    with pytest.raises(TableError, match="balance 1.00 does not cover a chip of 2.00"):
        sw.click_on_twelve(CASINO, t, 1)
    with pytest.raises(ValueError, match="dozen is 1, 2 or 3"):
        sw.click_on_twelve(CASINO, t, 4)
    with pytest.raises(TableError, match="no session is open"):
        sw.can_I_bet(CASINO, "Instant Roulette")
    with pytest.raises(TableError, match="n is a whole number from 1 to"):
        sw.result_check(CASINO, t, 0)


def test_stake_above_the_table_maximum_is_refused():
    host, sw, table, clock = open_table("Instant Roulette", balance=2000)
    t = "Instant Roulette"
    assert sw.max_bets(CASINO, t)[5] == 500
    sw.click_at_base_unit(CASINO, t, "EUR", 25, 0, 0, "v")
    for _ in range(20):
        sw.click_on_column(CASINO, t, 3)
    with pytest.raises(TableError, match="above the table maximum 500.00"):
        sw.click_on_column(CASINO, t, 3)
    assert table.chips_on_layout() == 50000


def test_queries_cost_table_time():
    host, sw, table, clock = open_table("High Roller Roulette")
    before = clock.time()
    for _ in range(10):
        sw.can_I_bet(CASINO, "High Roller Roulette")
    assert clock.time() - before == pytest.approx(10 * QUERY_COST)


def test_same_seed_same_wheel():
    runs = []
    for _ in range(2):
        host, sw, table, clock = open_table(seed=11)
        drive(sw, clock, CASINO, "Classic Roulette", "EUR", 0.5, 15)
        runs.append(list(table.history))
    assert runs[0] == runs[1]
    host, sw, table, clock = open_table(seed=12)
    drive(sw, clock, CASINO, "Classic Roulette", "EUR", 0.5, 15)
    assert table.history != runs[0]


def test_a_player_staking_nothing_still_sees_every_result():
    # The table keeps its own clock: betting closes and the wheel spins
    # whether or not chips were placed, so a session whose stakes are all
    # zero polls its way through rounds (as Morvane_Strategy does) and reads
    # each result instead of waiting for ever.
    host, sw, table, clock = open_table("Classic Roulette")
    t = "Classic Roulette"
    phases, read = 0, []
    for _ in range(100_000):  # polls; a table stuck in one state runs out of them
        if len(read) == 5:
            break
        if sw.can_I_bet(CASINO, t):
            phases += 1
            assert sw.find_best_combination(CASINO, t, "EUR", 0.0, "v") == {}  # nothing to place
        if sw.bet_time_closed(CASINO, t):
            clock.sleep(0.5)
            if sw.can_I_bet(CASINO, t):
                clock.sleep(0.5)
                read.append(sw.result_check(CASINO, t, 1))
    assert read == table.history[HISTORY_AT_OPENING:HISTORY_AT_OPENING + 5]  # every spin once, in order
    assert phases == 5 and not table.rounds  # one betting phase a round; nothing settled
