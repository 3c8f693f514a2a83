"""A small player for the simulated table that polls it in the order a live
session does (can_I_bet -> chips -> bet_time_closed -> pause -> can_I_bet ->
result_check(..., 1)), without pauses of its own between the polls.

It backs the dozen and the column of the oldest of the last three results
(the first ones when that is 0) and stakes base_unit x the table's
progressions, raising the step after a dozen loss and resetting it after a
dozen win. It books what it staked and what it read, so that tests can hold
the table's own accounts against it.
"""

from __future__ import annotations

from dataclasses import dataclass, field


@dataclass
class Bet:
    dozen: int
    column: int
    stake_1: float  # dozen stake, rounded to cents
    stake_2: float  # column stake
    chips_1: dict
    chips_2: dict
    result: int | None = None


@dataclass
class Play:
    bets: list[Bet] = field(default_factory=list)
    history: list[int] = field(default_factory=list)  # results read before the first bet, newest first
    light_polls: int = 0


def _area(pocket: int) -> tuple[int, int]:
    if pocket == 0:
        return 1, 1
    return (pocket - 1) // 12 + 1, (pocket - 1) % 3 + 1


def drive(spinwright, clock, casino, table, currency, base_unit, rounds: int) -> Play:
    sw = spinwright
    play = Play()
    while sw.is_light(casino, table):
        play.light_polls += 1
    step = 0
    results: list[int] | None = None
    result = None
    bet: Bet | None = None
    while sum(b.result is not None for b in play.bets) < rounds:
        if sw.can_I_bet(casino, table):
            if results is None:
                clock.sleep(0.5)
                results = []
                for n in (1, 2, 3):
                    results.append(sw.result_check(casino, table, n))
                    clock.sleep(0.1)
                play.history = list(results)
            else:
                results = [result, results[0], results[1]]
            dozen, column = _area(results[2])
            stake_1 = round(base_unit * sw.modified_fibonacci_1(step), 2)
            stake_2 = round(base_unit * sw.modified_fibonacci_2(step), 2)
            chips_1 = sw.find_best_combination(casino, table, currency, stake_1, "test")
            chips_2 = sw.find_best_combination(casino, table, currency, stake_2, "test")
            clock.sleep(0.01)
            for chips, click, area in ((chips_1, sw.click_on_twelve, dozen), (chips_2, sw.click_on_column, column)):
                for chip, count in chips.items():
                    sw.click_at_base_unit(casino, table, currency, chip, 0, 0, "test")
                    for _ in range(count):
                        click(casino, table, area)
                        clock.sleep(0.01)
            bet = Bet(dozen, column, stake_1, stake_2, chips_1, chips_2)
            play.bets.append(bet)
        if not sw.bet_time_closed(casino, table):
            continue
        clock.sleep(0.5)
        if not sw.can_I_bet(casino, table):
            continue
        clock.sleep(0.5)
        result = sw.result_check(casino, table, 1)
        assert bet is not None and bet.result is None, "a result was read twice for one bet"
        bet.result = result
        step = 0 if result in sw.get_dozen(bet.dozen) else min(step + 1, 6)
    return play
