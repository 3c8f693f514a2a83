"""The money rules of live play: settlement of a winning number (through
the test probe, which runs the very settlement live play and the simulator
use), and stakes, deduction and rounding as a live session applies them.

The fake host's progression: dozen 1, 1, 2, 3, 5, 8, ...; column
1, 1, 1, 2, 3, 5, ... The backed dozen is 1..12, the backed column 1, 4, ... 34.
"""

import pytest

from tests.support.fakehost import COLUMNS, DOZENS
from tests.support.livesession import CT, call

probe = pytest.importorskip("_morvane_probe")

DOZEN, COLUMN = DOZENS[1], COLUMNS[1]
BOTH, DOZEN_ONLY, COLUMN_ONLY, NEITHER = 4, 5, 13, 14


@pytest.fixture
def settle(host, monkeypatch):
    monkeypatch.setattr(probe, "Spinwright", host.spinwright, raising=False)

    def settle(result, step, straight_wins, base_unit=1, balance=100):
        return probe.settle(result, DOZEN, COLUMN, step, straight_wins, base_unit, balance)

    return settle


@pytest.mark.parametrize(
    "result, step, wins, balance, new_step, new_wins, asked",
    [
        # Step 2 or below: only the dozen is settled.
        (BOTH, 0, 2, 103, 0, 2, [("modified_fibonacci_1", 0)]),
        (DOZEN_ONLY, 2, 2, 106, 0, 2, [("modified_fibonacci_1", 2)]),
        (COLUMN_ONLY, 2, 2, 100, 3, 2, []),  # a column hit is a loss here
        (0, 1, 2, 100, 2, 2, []),
        (NEITHER, 0, 0, 100, 1, 0, []),
        # Above step 2.
        (BOTH, 3, 2, 115, 0, 0, [("modified_fibonacci_1", 3), ("modified_fibonacci_2", 3)]),  # 3 x (3 + 2)
        (DOZEN_ONLY, 3, 0, 109, 2, 1, [("modified_fibonacci_1", 3)]),
        (DOZEN_ONLY, 5, 2, 124, 0, 3, [("modified_fibonacci_1", 5)]),  # the third in a row resets
        (DOZEN_ONLY, 3, 3, 109, 2, 4, [("modified_fibonacci_1", 3)]),  # a fourth only lowers
        (COLUMN_ONLY, 4, 2, 109, 4, 0, [("modified_fibonacci_2", 4)]),  # 3 x 3, step kept
        (NEITHER, 4, 2, 100, 5, 0, []),
        (0, 4, 2, 100, 5, 0, []),  # zero is in no dozen and no column
    ],
)
def test_settlement_table(settle, host, result, step, wins, balance, new_step, new_wins, asked):
    assert settle(result, step, wins) == (balance, new_step, new_wins)
    assert [(name, *args) for name, args, _ in host.log] == asked


def test_three_dozen_wins_reset_then_a_later_one_only_lowers(settle):
    state = (100, 5, 0)
    seen = []
    for result in [DOZEN_ONLY, DOZEN_ONLY, DOZEN_ONLY, 0, 0, 0, DOZEN_ONLY]:
        state = settle(result, state[1], state[2], balance=state[0])
        seen.append(state[1:])
    # 5 -> 4 -> 3 -> reset with 3 wins; losses at 2 or below keep the count,
    # so the next dozen win at step 3 makes it 4 and lowers the step to 2.
    assert seen == [(4, 1), (3, 2), (0, 3), (1, 3), (2, 3), (3, 3), (2, 4)]


def test_credit_comes_from_the_progression_not_the_rounded_stake(settle):
    # 3 x 0.125 = 0.375, rounded half to even: 0.38 (a 0.12 stake would give 0.36).
    assert settle(DOZEN_ONLY, 0, 0, base_unit=0.125, balance=100.0) == (100.38, 0, 0)


def test_amounts_keep_their_kind(settle):
    balance, _, _ = settle(DOZEN_ONLY, 0, 0, base_unit=2, balance=100)
    assert type(balance) is int and balance == 106
    balance, _, _ = settle(DOZEN_ONLY, 0, 0, base_unit=2.0, balance=100)
    assert type(balance) is float and balance == 106.0


def test_membership_uses_the_groups_own_test(host, monkeypatch):
    monkeypatch.setattr(probe, "Spinwright", host.spinwright, raising=False)

    class Everything:
        def __contains__(self, number):
            return True

    assert probe.settle(0, Everything(), Everything(), 3, 0, 1, 100) == (115, 0, 0)
    with pytest.raises(TypeError, match="not iterable"):
        probe.settle(5, None, COLUMN, 0, 0, 1, 100)


def test_multiplier_failure_reaches_the_caller(settle, host):
    error = ArithmeticError("no progression")
    host.fail("modified_fibonacci_2", error)
    with pytest.raises(ArithmeticError) as raised:
        settle(BOTH, 3, 0)
    assert raised.value is error


# -- as a live session applies them ------------------------------------------


def two_rounds(live, **session):
    """Plays a betting phase and its result (26, a dozen-3 and column-2
    number, after the history 5, 17, 30: dozen 3 and column 1 are backed),
    then a second betting phase, and stops there."""
    live.host.answer("can_I_bet", True)
    live.host.answer("bet_time_closed", True)
    live.host.answer("result_check", sequence=[5, 17, 30, 26])
    live.host.fail("bet_time_closed", LookupError("stop"), at=2)
    with pytest.raises(LookupError):
        live.play(**session)
    return [(name, args[1:] if name == "update_graph" else args[3:]) for name, args, _ in live.log
            if name in ("find_best_combination", "click_at_base_unit", "update_graph")]


def test_stakes_and_credit_in_a_session_round_to_cents(live):
    seen = two_rounds(live, base_unit=0.125, initial_balance=100.0)
    assert seen == [
        ("update_graph", ([0], [100.0], 0)),
        ("find_best_combination", (0.12, "v2")), ("find_best_combination", (0.12, "v2")),
        ("click_at_base_unit", (0.12, 100.0, 100.0, "v2")),
        ("click_at_base_unit", (0.12, 99.88, 100.0, "v2")),
        ("update_graph", ([0], [100.0], 0.24)),
        ("find_best_combination", (0.12, "v2")), ("find_best_combination", (0.12, "v2")),
        # 99.76 + 0.38 (credited from 3 x 0.125, not from the 0.12 stake)
        ("click_at_base_unit", (0.12, 100.14, 100.0, "v2")),
        ("click_at_base_unit", (0.12, 100.02, 100.0, "v2")),
        ("update_graph", ([0, 1], [100.0, 100.14], 0.24)),
    ]


def test_every_deduction_is_rounded(live):
    # 0.3 - 0.1 is 0.19999999999999998 as floats; the balance becomes 0.2.
    seen = two_rounds(live, base_unit=0.1, initial_balance=0.3, max_loss=0.3)
    balances = [args[1] for name, args in seen if name == "click_at_base_unit"]
    assert [repr(b) for b in balances[:2]] == ["0.3", "0.2"]


def test_integer_amounts_stay_integers(live):
    seen = two_rounds(live, base_unit=2, initial_balance=100)
    # 100 - 2 - 2 + 3 x 2
    assert seen[-1] == ("update_graph", ([0, 1], [100, 102], 4))
    assert all(type(b) is int for b in seen[-1][1][1])


def test_a_stake_equal_to_the_table_maximum_is_played(live):
    live.host.answer("max_bets", [0, 0, 0, 0, 0, 1])
    two_rounds(live, liveStats=False)
    assert live.host.count("find_best_combination") == 4


def test_a_cent_above_the_table_maximum_stops_the_session(live):
    live.host.answer("max_bets", [0, 0, 0, 0, 0, 0.99])
    live.host.answer("can_I_bet", True)
    live.host.answer("result_check", sequence=[5, 17, 30])
    live.play(liveStats=False)
    assert live.host.count("find_best_combination") == 0
    assert live.host.calls("save_data")[0][0][0][7] == "Tied"


def test_stakes_ask_the_progression_once_each(live):
    live.host.answer("can_I_bet", True)
    live.host.answer("result_check", sequence=[5, 17, 30])
    live.host.fail("find_best_combination", LookupError("stop"))
    with pytest.raises(LookupError):
        live.play()
    names = live.host.names()
    start = names.index("modified_fibonacci_1")
    assert live.log[start:start + 3] == [call("modified_fibonacci_1", 0), call("modified_fibonacci_2", 0),
                                         call("find_best_combination", *CT, "EUR", 1, "v2")]
