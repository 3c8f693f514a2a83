"""How a live session ended, and what it hands the host at its close: the
outcome text, the nine-field record, the report's eleven values and its
sender, the duration in whole seconds and the date."""

import datetime

import pytest

import Morvane
from tests.support.livesession import REPORT_SENDER


def outcome(live):
    (record,), _ = live.host.calls("save_data")[0]
    return record[7], record[6]


@pytest.mark.parametrize(
    "numbers, session, limit, expected",
    [
        # Two spins lost, then step 2 (stakes 2 + 1) ends the session.
        ([0, 0], dict(max_loss=5), 1000, ("Lost", 6)),           # 6 - 3 below the floor 5
        ([0, 0], dict(max_loss=50), 1.5, ("Table Limit", 6)),    # dozen stake 2 above 1.5
        ([0, 0], dict(max_loss=5), 1.5, ("Lost", 6)),            # both: the floor is judged first
        ([0, 0], dict(max_loss=4), 1000, ("Lost", 6)),
        # Nothing placed: the balance is the starting one.
        ([], dict(max_loss=1), 1000, ("Tied", 10)),              # first total stake over the loss limit
        ([], dict(max_loss=50), 0.5, ("Tied", 10)),              # first stake over the table maximum
        ([], dict(max_loss=-1), 1000, ("Tied", 10)),             # never a round, no stake computed
        ([], dict(goal=0), 1000, ("Won", 10)),
        # 10 - 2 + 3 = 11: exactly on the target.
        ([5], dict(goal=1), 1000, ("Won", 11)),
    ],
)
def test_outcome_of_the_session(live, numbers, session, limit, expected):
    live.host.answer("max_bets", [0, 0, 0, 0, 0, limit])
    live.host.answer("can_I_bet", True)
    live.host.answer("bet_time_closed", True)
    live.host.answer("result_check", sequence=[13, 20, 30, *numbers])
    live.play(**dict(dict(initial_balance=10, goal=100, liveStats=False), **session))
    assert outcome(live) == expected


def test_record_and_report_carry_the_sessions_own_values(live):
    casino, table, currency, to_addr = object(), "Table 9", object(), object()
    live.host.answer("format_time", "59 seconds")
    live.play(casino=casino, table=table, currency=currency, to_addr=to_addr, base_unit=0.125,
              initial_balance=100.004, goal=2.555, max_loss=-10, liveStats=False)

    (record,), none = live.host.calls("save_data")[0]
    assert none == {}
    assert record == ["05/03/2026", casino, "Morvane", 0.125, 100.0, 2.56, 100.0, "Tied", "59 seconds"]
    assert record[1] is casino

    values, keywords = live.host.calls("send_email")[0]
    assert values == (casino, table, to_addr, "Tied", currency, 0.125, 100.0, 100.0, 2.56, "59 seconds", "Morvane")
    assert values[0] is casino and values[2] is to_addr and values[4] is currency
    assert keywords == {"from_addr": REPORT_SENDER}
    assert live.host.calls("format_time") == [((59,), {})]


def test_report_sender_is_an_address():
    assert REPORT_SENDER.count("@") == 1


@pytest.mark.parametrize(
    "start, end, seconds",
    [(1000.0, 1059.9, 59), (1000.0, 1000.99, 0), (0.5, 3600.4, 3599), (1000, 1061, 61)],
)
def test_duration_drops_the_fraction(live, start, end, seconds):
    live.host.answer("time", sequence=[start, end])
    live.play(goal=0, liveStats=False)
    (given,), _ = live.host.calls("format_time")[0]
    assert given == seconds and type(given) is int


@pytest.mark.parametrize(
    "day, written",
    [(datetime.datetime(2026, 3, 5), "05/03/2026"), (datetime.datetime(2031, 12, 31, 23, 59), "31/12/2031")],
)
def test_date_is_day_month_year(live, monkeypatch, day, written):
    class Calendar(datetime.datetime):
        @classmethod
        def now(cls, tz=None):
            return day

    monkeypatch.setattr(Morvane, "datetime", Calendar)
    live.play(goal=0, liveStats=False)
    assert live.host.calls("save_data")[0][0][0][0] == written


def test_date_is_todays_by_default(host, clock):
    assert Morvane.datetime is datetime.datetime
    before = datetime.datetime.now().strftime("%d/%m/%Y")
    Morvane.Morvane_Strategy("Casino", "Table 7", "EUR", 1, 100, 0, 50, None, "a@b.c", "v2", False)
    after = datetime.datetime.now().strftime("%d/%m/%Y")
    assert host.calls("save_data")[0][0][0][0] in {before, after}


def test_report_failure_ends_the_session_unreported(live):
    error = OSError("mail server down")
    live.host.fail("save_data", error)
    with pytest.raises(OSError) as raised:
        live.play(goal=0)
    assert raised.value is error
    assert live.host.names()[-3:] == ["save_balance", "save_balance", "save_data"]
