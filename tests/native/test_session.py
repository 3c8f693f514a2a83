"""Whole live sessions against the recording fake host: every host call,
pause, clock and calendar reading in order, checked against logs worked
out by hand.

The fake host's progression is 1, 1, 2, 3, 5, ... for the dozen and
1, 1, 1, 2, 3, ... for the column; its chip breakdown of an amount is one
chip of that value; max_bets[5] is 1000 unless a test says otherwise.
"""

import pytest

import Morvane
from tests.support.livesession import CT, REPORT_SENDER, SESSION, call

SETUP = [call("time"), call("max_bets", *CT), call("is_light", *CT)]
CHART = [
    call("Trendwick", "Live Stats", "Morvane", "assets/Spinwright_logo.ico", 100),
    call("update_graph", "Morvane", [0], [100], 0),
    call("keep_alive"),
]
# The first betting phase reads the table's last three numbers.
HISTORY = [
    call("sleep", 0.5),
    call("result_check", *CT, 1), call("sleep", 0.1),
    call("result_check", *CT, 2), call("sleep", 0.1),
    call("result_check", *CT, 3), call("sleep", 0.1),
]
# Betting closed, then open again: the spin is over and its number is read.
RESULT = [call("bet_time_closed", *CT), call("sleep", 0.5), call("can_I_bet", *CT), call("sleep", 0.5),
          call("result_check", *CT, 1)]


def stakes(step):
    return [call("modified_fibonacci_1", step), call("modified_fibonacci_2", step)]


def breakdowns(dozen, column):
    return [call("find_best_combination", *CT, "EUR", dozen, "v2"),
            call("find_best_combination", *CT, "EUR", column, "v2"), call("sleep", 0.01)]


def chip(value, balance, initial, click, group):
    """One chip value selected (with the balance of that moment), one chip clicked."""
    return [call("click_at_base_unit", *CT, "EUR", value, balance, initial, "v2"), call(click, *CT, group),
            call("sleep", 0.01)]


def report(spins, balances, outcome, base_unit, initial, goal, balance):
    return [
        call("time"), call("format_time", 59), call("now"),
        call("save_balance", spins), call("save_balance", balances),
        call("save_data", ["05/03/2026", "Casino", "Morvane", base_unit, initial, goal, balance, outcome, "0:00:59"]),
        call("send_email", "Casino", "Table 7", "player@example.org", outcome, "EUR", base_unit, initial, balance,
             goal, "0:00:59", "Morvane", from_addr=REPORT_SENDER),
    ]


def test_session_won_at_the_target(live):
    # History 5, 17, 30: every dozen came up, so the dozen of the oldest (3);
    # column 1 did not. Each spin's number lies in the dozen backed.
    live.host.answer("can_I_bet", True)
    live.host.answer("bet_time_closed", True)
    live.host.answer("result_check", sequence=[5, 17, 30, 26, 14, 7])

    assert live.play() is None

    assert live.log == SETUP + CHART + [
        call("can_I_bet", *CT), *HISTORY, *stakes(0), *breakdowns(1, 1),
        *chip(1, 100, 100, "click_on_twelve", 3), *chip(1, 99, 100, "click_on_column", 1),
        call("update_graph", "Morvane", [0], [100], 2), call("keep_alive"),
        *RESULT, call("modified_fibonacci_1", 0),  # 26 in dozen 3: 98 + 3
        # [26, 5, 17]: all dozens present, the oldest is in dozen 2.
        call("can_I_bet", *CT), *stakes(0), *breakdowns(1, 1),
        *chip(1, 101, 100, "click_on_twelve", 2), *chip(1, 100, 100, "click_on_column", 1),
        call("update_graph", "Morvane", [0, 1], [100, 101], 2), call("keep_alive"),
        *RESULT, call("modified_fibonacci_1", 0),  # 14 in dozen 2: 99 + 3
        # [14, 26, 5]: the oldest is in dozen 1.
        call("can_I_bet", *CT), *stakes(0), *breakdowns(1, 1),
        *chip(1, 102, 100, "click_on_twelve", 1), *chip(1, 101, 100, "click_on_column", 1),
        call("update_graph", "Morvane", [0, 1, 2], [100, 101, 102], 2), call("keep_alive"),
        *RESULT, call("modified_fibonacci_1", 0),  # 7 in dozen 1: 100 + 3 = 103, the target
        call("update_graph", "Morvane", [0, 1, 2, 3], [100, 101, 102, 103], 0), call("keep_alive"),
        *report([0, 1, 2, 3], [100, 101, 102, 103], "Won", 1, 100, 3, 103),
        call("run"),
    ]
    assert (Morvane.last_click_1, Morvane.last_click_2) == (1, 1)


@pytest.mark.parametrize(
    "max_loss, limits, balances, outcome",
    [
        # Step 2 stakes 2 + 1: 6 - 3 would fall below the floor 10 - 5.
        (5, [1, 2, 3, 4, 5, 1000], [10, 8, 6, 6], "Lost"),
        # The floor allows it, but the dozen stake 2 is above the table's 1.5.
        (50, [1, 2, 3, 4, 5, 1.5], [10, 8, 6, 6], "Table Limit"),
    ],
    ids=["loss at the floor", "stop at the table maximum"],
)
def test_session_stopped_before_a_round(live, max_loss, limits, balances, outcome):
    live.host.answer("max_bets", limits)
    live.host.answer("can_I_bet", True)
    live.host.answer("bet_time_closed", True)
    live.host.answer("result_check", sequence=[5, 17, 30, 0, 0])

    live.play(initial_balance=10, goal=100, max_loss=max_loss, liveStats=False)

    assert live.log == SETUP + [
        call("can_I_bet", *CT), *HISTORY, *stakes(0), *breakdowns(1, 1),
        *chip(1, 10, 10, "click_on_twelve", 3), *chip(1, 9, 10, "click_on_column", 1),
        *RESULT,  # 0: no credit, nothing asked of the progression
        # [0, 5, 17]: dozen 3 is the first absent; column 1 still absent.
        call("can_I_bet", *CT), *stakes(1), *breakdowns(1, 1),
        *chip(1, 8, 10, "click_on_twelve", 3), *chip(1, 7, 10, "click_on_column", 1),
        *RESULT,
        # [0, 0, 5]: dozen 2 absent, but 0 misses the recorded dozen 3: kept.
        call("can_I_bet", *CT), call("get_dozen", 3), *stakes(2),
        *report([0, 1, 2, 2], balances, outcome, 1, 10, 100, 6),
    ]
    assert Morvane.last_click_1 == 3


def test_first_round_over_the_loss_limit_is_tied(live):
    live.host.answer("can_I_bet", True)
    live.host.answer("result_check", sequence=[5, 17, 30])

    live.play(max_loss=1)  # the first total stake 2 already exceeds it

    assert live.log == SETUP + CHART + [
        call("can_I_bet", *CT), *HISTORY, *stakes(0),
        call("update_graph", "Morvane", [0, 0], [100, 100], 0), call("keep_alive"),
        *report([0, 0], [100, 100], "Tied", 1, 100, 3, 100),
        call("run"),
    ]


def test_goal_of_zero_closes_at_once(live):
    live.play(goal=0.004)  # 0 after rounding to cents
    assert live.log == SETUP + CHART + [
        call("update_graph", "Morvane", [0], [100], 0), call("keep_alive"),
        *report([0], [100], "Won", 1, 100, 0.0, 100),
        call("run"),
    ]


def test_wait_phase_mutes_and_speaks_once(live):
    live.host.answer("is_light", sequence=[True, True, True, False])
    live.play(goal=0, liveStats=False)
    assert live.log[:10] == [
        call("time"), call("max_bets", *CT),
        call("is_light", *CT), call("mute", *CT), call("speak_message"), call("sleep", 7), call("speak_message"),
        call("is_light", *CT), call("is_light", *CT), call("is_light", *CT),
    ]
    assert live.host.names()[10:] == ["time", "format_time", "now", "save_balance", "save_balance", "save_data",
                                      "send_email"]


@pytest.mark.parametrize(
    "table, reading",
    [
        ("Instant Roulette", [call("randint", 1, 12), call("randint", 13, 24), call("randint", 13, 24)]),
        ("instant roulette", HISTORY[1:]),
        ("Instant Roulette ", HISTORY[1:]),
    ],
)
def test_first_numbers_drawn_only_at_instant_roulette(live, table, reading):
    live.host.answer("randint", sequence=[7, 20, 14])
    live.host.answer("result_check", sequence=[7, 20, 14])
    live.host.answer("can_I_bet", True)
    live.host.fail("bet_time_closed", LookupError("stop"))

    with pytest.raises(LookupError):
        live.play(table=table, liveStats=False)

    assert live.log == [
        call("time"), call("max_bets", *CT[:1], table), call("is_light", *CT[:1], table),
        call("can_I_bet", *CT[:1], table), call("sleep", 0.5),
        *[(n, (CT[0], table, *a[2:]) if n == "result_check" else a, k) for n, a, k in reading],
        *stakes(0),
        call("find_best_combination", CT[0], table, "EUR", 1, "v2"),
        call("find_best_combination", CT[0], table, "EUR", 1, "v2"), call("sleep", 0.01),
        # 7, 20, 14: dozens 1 and 2 came up, 3 did not; so did columns 1 and 2.
        call("click_at_base_unit", CT[0], table, "EUR", 1, 100, 100, "v2"),
        call("click_on_twelve", CT[0], table, 3), call("sleep", 0.01),
        call("click_at_base_unit", CT[0], table, "EUR", 1, 99, 100, "v2"),
        call("click_on_column", CT[0], table, 3), call("sleep", 0.01),
        call("bet_time_closed", CT[0], table),
    ]


def test_result_before_the_first_betting_phase_is_remembered_not_settled(live):
    live.host.answer("can_I_bet", sequence=[False, True, True])
    live.host.answer("bet_time_closed", sequence=[True, False])
    live.host.answer("result_check", sequence=[30, 5, 17, 2])
    live.host.fail("find_best_combination", LookupError("stop"), at=3)

    with pytest.raises(LookupError):
        live.play(liveStats=False)

    assert live.log == SETUP + [
        call("can_I_bet", *CT), *RESULT,  # 30 read: nothing staked, nothing settled
        call("can_I_bet", *CT), *HISTORY, *stakes(0), *breakdowns(1, 1),
        *chip(1, 100, 100, "click_on_twelve", 3), *chip(1, 99, 100, "click_on_column", 1),
        call("bet_time_closed", *CT),
        # [30, 5, 17]: 30 stands first; all dozens present, the oldest in
        # dozen 2 (the history 5, 17, 2 alone would give dozen 3 again).
        call("can_I_bet", *CT), *stakes(0), call("find_best_combination", *CT, "EUR", 1, "v2"),
    ]
    assert Morvane.last_click_1 == 2


def test_betting_phases_without_a_result_keep_the_numbers(live):
    # No result is ever read: each phase chooses from 5, 17, 30 again. The
    # second total stake leaves the balance exactly on the floor 96 and is
    # played; the third would go below it.
    live.host.answer("can_I_bet", True)
    live.host.answer("result_check", sequence=[5, 17, 30])

    live.play(max_loss=4, liveStats=False)

    phase = [*chip(1, 100, 100, "click_on_twelve", 3), *chip(1, 99, 100, "click_on_column", 1)]
    assert live.log == SETUP + [
        call("can_I_bet", *CT), *HISTORY, *stakes(0), *breakdowns(1, 1), *phase, call("bet_time_closed", *CT),
        call("can_I_bet", *CT), *stakes(0), *breakdowns(1, 1),
        *chip(1, 98, 100, "click_on_twelve", 3), *chip(1, 97, 100, "click_on_column", 1),
        call("bet_time_closed", *CT),
        call("can_I_bet", *CT), *stakes(0),
        *report([0, 0, 0, 0], [100, 98, 96, 96], "Lost", 1, 100, 3, 96),
    ]


def test_no_stake_ever_computed_is_judged_with_a_stake_of_zero(live):
    # A negative loss limit puts the floor above the start: no round at all.
    live.play(max_loss=-10, liveStats=False)
    assert live.log == SETUP + report([0], [100], "Tied", 1, 100, 3, 100)


def test_chip_breakdowns_are_walked_in_their_own_order(live):
    live.host.answer("can_I_bet", True)
    live.host.answer("result_check", sequence=[5, 17, 30])
    live.host.answer("find_best_combination", sequence=[{0.5: 2, 2: 0, 1: 1}, {}])
    live.host.fail("bet_time_closed", LookupError("stop"))

    with pytest.raises(LookupError):
        live.play(base_unit=2, initial_balance=100.0, liveStats=False)

    first = live.host.names().index("sleep", live.host.names().index("find_best_combination"))
    assert live.log[first + 1:] == [
        call("click_at_base_unit", *CT, "EUR", 0.5, 100.0, 100.0, "v2"),
        call("click_on_twelve", *CT, 3), call("sleep", 0.01), call("click_on_twelve", *CT, 3), call("sleep", 0.01),
        call("click_at_base_unit", *CT, "EUR", 2, 100.0, 100.0, "v2"),  # a count of 0 still selects the chip
        call("click_at_base_unit", *CT, "EUR", 1, 100.0, 100.0, "v2"),
        call("click_on_twelve", *CT, 3), call("sleep", 0.01),
        # The empty column breakdown places nothing; both stakes are deducted.
        call("bet_time_closed", *CT),
    ]


@pytest.mark.parametrize(
    "breakdown, error, message",
    [
        (None, AttributeError, "'NoneType' object has no attribute 'items'"),
        ([(1, 1)], AttributeError, "'list' object has no attribute 'items'"),
        ({1: 1.0}, TypeError, "'float' object cannot be interpreted as an integer"),
        ({1: "2"}, TypeError, "'str' object cannot be interpreted as an integer"),
    ],
)
def test_breakdown_errors_are_the_interpreters(live, breakdown, error, message):
    live.host.answer("can_I_bet", True)
    live.host.answer("result_check", sequence=[5, 17, 30])
    live.host.answer("find_best_combination", breakdown)

    with pytest.raises(error) as raised:
        live.play()
    assert str(raised.value) == message
    selected = live.host.count("click_at_base_unit")
    assert selected == (1 if isinstance(breakdown, dict) else 0)
    assert live.host.count("click_on_twelve") == 0
    assert "save_data" not in live.host.names()


def test_center_has_no_effect(live, host):
    host.answer("can_I_bet", True)
    host.answer("result_check", sequence=[5, 17, 30])
    live.play(max_loss=4, center=object())
    first = list(live.log)
    host.log.clear()
    host.answer("time", sequence=[1000.0, 1059.9])
    host.answer("result_check", sequence=[5, 17, 30])
    live.play(max_loss=4, center=None)
    assert live.log == first


def test_session_by_keywords_in_any_order_binds_like_by_position(live):
    keywords = dict(SESSION, goal=0, liveStats=False)
    Morvane.Morvane_Strategy(**dict(reversed(keywords.items())))
    by_keyword = list(live.log)
    live.host.log.clear()
    live.host.answer("time", sequence=[1000.0, 1059.9])
    Morvane.Morvane_Strategy("Casino", "Table 7", "EUR", 1, 100, 0, 50, "ignored", "player@example.org", "v2", False)
    assert live.log == by_keyword


def test_pauses_through_the_fake_clock(host, clock):
    # The same first round as a won session, timed by the fake clock.
    host.answer("can_I_bet", True)
    host.answer("bet_time_closed", True)
    host.answer("result_check", sequence=[5, 17, 30, 26, 14, 7])
    Morvane.Morvane_Strategy("Casino", "Table 7", "EUR", 1, 100, 1, 50, None, "a@b.c", "v2", False)
    assert clock.sleeps == [0.5, 0.1, 0.1, 0.1, 0.01, 0.01, 0.01, 0.5, 0.5]
    assert host.calls("format_time") == [((1,), {})]  # 1.83 s of pauses, whole seconds kept


def test_session_starts_by_resetting_the_records(live, monkeypatch):
    monkeypatch.setattr(Morvane, "last_click_1", -1, raising=False)
    monkeypatch.setattr(Morvane, "last_click_2", -1, raising=False)
    live.host.answer("can_I_bet", True)
    live.host.answer("result_check", sequence=[5, 17, 30])
    live.play(max_loss=1)
    assert (Morvane.last_click_1, Morvane.last_click_2) == (3, 1)


def test_reset_goes_through_the_modules_own_global(live, monkeypatch):
    # A host that rebinds initialize_last_clicks in the module is honoured.
    monkeypatch.setattr(Morvane, "initialize_last_clicks", live.host.recorder("initialize_last_clicks"))
    monkeypatch.setattr(Morvane, "last_click_1", -1, raising=False)
    live.play(goal=0, liveStats=False)
    assert live.log[0] == call("initialize_last_clicks")
    assert Morvane.last_click_1 == -1
