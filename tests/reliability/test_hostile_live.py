"""Live sessions at hostile hosts.

A table whose answers are of the wrong kind, whose containers refuse
membership tests, whose mappings fail to iterate, whose truth tests raise,
or which rebinds Morvane's globals or calls back into Morvane in the middle
of a session: the session ends with the interpreter's own exception (the
host's own object when the host raised), or completes as designed, and
never crashes or leaks. Every host here raises `BUDGET` once it has
answered a fixed number of calls, so a table that never lets the session
end cannot hang the suite.
"""

from __future__ import annotations

import datetime
import gc
import operator
import types

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import Morvane
from tests.support.fakehost import FakeClock, FakeHost
from tests.support import strategy_model
from tests.support.hostile import (
    BOOM, BUDGET, CALLS, MEDDLES, SETTINGS, BadBool, MeddlingHost, Meddlesome, Unequal, Wheel, ends_soundly,
    fresh, meddle, module_state, values,
)
from tests.support.leakcheck import refcounts

SESSION = dict(
    casino="Casino", table="Table 7", currency="EUR", base_unit=1, initial_balance=100, goal=3, max_loss=50,
    center=None, to_addr="player@example.org", version="v2", liveStats=True,
)


def table(host=None, *, wheel=(7,)):
    """Bind a fresh host (and clock, wheel and calendar) into Morvane."""
    host = host or FakeHost(record=False)
    host.limit(CALLS, BUDGET)
    Morvane.Spinwright = host.spinwright
    Morvane.Trendwick = host.trendwick
    Morvane.time = FakeClock()
    Morvane.random = Wheel(list(wheel))
    Morvane.datetime = types.SimpleNamespace(now=lambda: datetime.datetime(2026, 3, 5, 21, 30))
    return host


def play(**changes):
    return Morvane.Morvane_Strategy(**dict(SESSION, **changes))


def error_of(operation):
    """The exception the interpreter itself raises for `operation`."""
    try:
        operation()
    except Exception as error:  # noqa: BLE001 - that is the point
        return type(error), str(error)
    raise AssertionError("the operation did not fail")


class NoMembership:
    """A container that supports neither `in` nor iteration."""


class Grumpy(int):
    """A winning number that equals its int but refuses to be ordered."""

    def __gt__(self, other):
        raise BOOM


class RaisingItems(dict):
    def items(self):
        raise BOOM


class Triples(dict):
    def items(self):
        return [(1, 1, 1)]


def open_table(host, history=(5, 17, 30), results=(26, 14, 7)):
    host.answer("can_I_bet", True)
    host.answer("bet_time_closed", True)
    host.answer("result_check", sequence=[*history, *results])


def keep_records_at_two(host):
    """The host sets both selection records to 2 right after the session
    reset them; with history 30, 33, 36 both selections then keep group 2
    and announce it through get_dozen / get_column."""

    def is_light(casino, table_):
        Morvane.last_click_1 = 2
        Morvane.last_click_2 = 2
        return False

    host.answer("is_light", func=is_light)
    open_table(host, history=(30, 33, 36), results=(5,))


CASES = {
    "max_bets shorter than six": (
        lambda h: h.answer("max_bets", [1, 2, 3, 4, 5]), lambda: [1, 2, 3, 4, 5][5]),
    "max_bets None": (lambda h: h.answer("max_bets", None), lambda: operator.getitem(None, 5)),
    "max_bets a dict": (lambda h: h.answer("max_bets", {0: 1}), lambda: {0: 1}[5]),
    "breakdown None": (lambda h: (open_table(h), h.answer("find_best_combination", None)), lambda: None.items()),
    "breakdown of pairs in a list": (
        lambda h: (open_table(h), h.answer("find_best_combination", [(1, 1)])), lambda: [(1, 1)].items()),
    "chip count a str": (
        lambda h: (open_table(h), h.answer("find_best_combination", {1: "2"})), lambda: range("2")),
    "chip count a float": (
        lambda h: (open_table(h), h.answer("find_best_combination", {1: 1.0})), lambda: range(1.0)),
    "breakdown entries of three": (
        lambda h: (open_table(h), h.answer("find_best_combination", Triples())), lambda: [(a, b) for a, b in [(1, 1, 1)]]),
    "oldest number refuses to compare": (lambda h: open_table(h, history=(30, 17, Grumpy(5))), None),
    "result refuses to compare": (lambda h: open_table(h, results=(Unequal(),)), None),
    "truth test raises": (lambda h: h.answer("is_light", BadBool()), None),
    "breakdown items raise": (
        lambda h: (open_table(h), h.answer("find_best_combination", RaisingItems())), None),
    "dozen without membership": (
        lambda h: (keep_records_at_two(h), h.answer("get_dozen", NoMembership())), lambda: 5 in NoMembership()),
    "host module removed": (
        lambda h: h.answer("is_light", func=lambda *a: vars(Morvane).pop("Spinwright") and True),
        lambda: exec("Spinwright", {})),
}


@pytest.mark.parametrize("setup, operation", CASES.values(), ids=CASES.keys())
def test_hostile_table_ends_with_the_interpreters_error(setup, operation):
    with module_state():
        host = table()
        setup(host)
        with pytest.raises(Exception) as raised:
            play()
    if operation is None:
        assert raised.value is BOOM
    else:
        assert (type(raised.value), str(raised.value)) == error_of(operation)


def test_zero_stakes_keep_the_session_going_until_the_host_stops():
    with module_state():
        host = table()
        open_table(host)
        host.answer("modified_fibonacci_1", 0)
        host.answer("modified_fibonacci_2", 0)
        with pytest.raises(type(BUDGET)) as raised:
            play()
    assert raised.value is BUDGET and host.count("send_email") == 0


def test_host_rebinds_spinwright_mid_session():
    """From the rebinding on, every host call goes to the new host."""
    with module_state():
        first, second = FakeHost(record=False), FakeHost(record=False)
        table(first)
        open_table(second)
        second.limit(CALLS, BUDGET)
        first.answer("is_light", func=lambda *a: setattr(Morvane, "Spinwright", second.spinwright))
        assert play() is None
    # The chart stays the first host's (Trendwick was not rebound).
    assert [first.count(n) for n in ("max_bets", "is_light", "can_I_bet", "send_email")] == [1, 1, 0, 0]
    assert second.count("can_I_bet") > 0 and second.count("send_email") == 1 and first.count("run") == 1


def test_host_reenters_the_module_from_its_callbacks():
    """A host callback that resets the records, runs a simulation and plays
    a whole nested session: the outer session still closes as designed."""
    with module_state():
        host = table()
        open_table(host, results=(26, 14, 7, 26, 14, 7, 26, 14, 7))
        nested = []

        def can_i_bet(casino, table_):
            Morvane.initialize_last_clicks()
            Morvane.Morvane_Simulator(1, 10, 0, 5)
            if not nested:
                nested.append("playing")  # one nested session, not one per level
                nested.append(play(liveStats=False))
            return True

        host.answer("can_I_bet", func=can_i_bet)
        assert play() is None
    assert nested == ["playing", None] and host.count("send_email") == 2


# -- hypothesis: anything a table may answer --------------------------------

# Mostly what a sound table answers, so that sessions get deep before
# something hostile comes up.
def mostly(plain, other=None):
    """`plain` nine times in ten, else `other` (any hostile value)."""
    other = other if other is not None else values
    return st.integers(0, 9).flatmap(lambda n: other if n == 0 else plain)


truths = mostly(st.booleans(), st.one_of(st.builds(BadBool), values))
cycles = st.lists(truths, min_size=1, max_size=6)
small = mostly(st.integers(0, 5))
plain_amounts = mostly(st.one_of(st.floats(0.5, 200).map(fresh), st.integers(1, 200).map(fresh)))
results = mostly(st.integers(0, 36))
plain_breakdown = st.dictionaries(st.sampled_from([0.5, 1, 2.0, 5]), small, max_size=3)
breakdowns = mostly(
    plain_breakdown,
    st.one_of(
        plain_breakdown.map(RaisingItems),
        st.builds(Triples),
        st.none(),
        st.lists(st.tuples(st.just(1), small), max_size=2),
    ),
)
groups = mostly(
    st.none(),  # the fake host's own lists
    st.one_of(st.sampled_from([[], "123", range(1, 13), 5]), st.builds(NoMembership)),
)
limits = mostly(
    st.lists(plain_amounts, min_size=6, max_size=8),
    st.one_of(st.lists(plain_amounts, max_size=5), st.sampled_from([None, (1, 2, 3, 4, 5, 6), "123456"])),
)


def cycling(answers):
    calls = [0]

    def answer(*args):
        calls[0] += 1
        return answers[calls[0] % len(answers)]

    return answer


MEDDLING = {
    "nothing": lambda: None,
    "reset records": lambda: Morvane.initialize_last_clicks(),
    "records hostile": lambda: (setattr(Morvane, "last_click_1", -1), setattr(Morvane, "last_click_2", "x")),
    "records removed": lambda: vars(Morvane).pop("last_click_1", None),
    "simulate": lambda: Morvane.Morvane_Simulator(1, 10, 0, 5),
    "raise": lambda: (_ for _ in ()).throw(BOOM),
}


@settings(SETTINGS, max_examples=100)
@given(
    args=st.fixed_dictionaries(
        {
            "table": st.sampled_from(["Table 7", "Instant Roulette", "instant roulette"]),
            "base_unit": plain_amounts,
            "initial_balance": plain_amounts,
            "goal": plain_amounts,
            "max_loss": plain_amounts,
            "liveStats": truths,
        }
    ),
    script=st.fixed_dictionaries(
        {
            "max_bets": limits,
            "is_light": st.lists(truths, min_size=1, max_size=3),
            "can_I_bet": cycles,
            "bet_time_closed": cycles,
            "result_check": st.lists(results, min_size=1, max_size=8),
            "modified_fibonacci_1": st.lists(small, min_size=1, max_size=4),
            "modified_fibonacci_2": st.lists(small, min_size=1, max_size=4),
            "find_best_combination": st.lists(breakdowns, min_size=1, max_size=3),
            "get_dozen": groups,
            "get_column": groups,
        }
    ),
    meddling=st.sampled_from(sorted(MEDDLING)),
    wheel=st.lists(st.integers(0, 36), min_size=1, max_size=3),
)
def test_any_table_ends_the_session_soundly(args, script, meddling, wheel):
    watched = [*args.values(), *flatten(script.values())]
    # Only what this case creates is collected below: the rest of the heap
    # (the whole suite's) is frozen, which keeps each collection quick.
    gc.freeze()
    try:
        play_scripted(args, script, meddling, wheel, watched)
    finally:
        gc.unfreeze()


def play_scripted(args, script, meddling, wheel, watched):
    counts = refcounts(watched)
    with module_state():
        scripted_table(script, meddling, wheel)

        def session():
            assert play(**args) is None

        ends_soundly(session)
    gc.collect()
    assert refcounts(watched) == counts


def scripted_table(script, meddling, wheel):
    host = table(wheel=wheel)
    host.answer("max_bets", script["max_bets"])
    host.answer("is_light", sequence=script["is_light"])
    for name in ("get_dozen", "get_column"):
        if script[name] is not None:
            host.answer(name, script[name])
    for name in ("result_check", "modified_fibonacci_1", "modified_fibonacci_2", "find_best_combination",
                 "bet_time_closed"):
        host.answer(name, func=cycling(script[name]))
    opens = cycling(script["can_I_bet"])

    def can_i_bet(*a):
        MEDDLING[meddling]()
        return opens()

    host.answer("can_I_bet", func=can_i_bet)


def flatten(items):
    for item in items:
        if isinstance(item, (list, tuple, dict)) and not isinstance(item, (RaisingItems, Triples)):
            yield item
            yield from flatten(item.values() if isinstance(item, dict) else item)
        else:
            yield item


# -- hosts that change every container they can reach -----------------------

class Emptying(int):
    """A winning number whose comparison empties every list that holds it:
    settling it empties the session's list of the last three numbers."""

    def __eq__(self, other):
        for holder in gc.get_referrers(self):
            if type(holder) is list:
                holder.clear()
        return int(self) == other

    __hash__ = int.__hash__


def test_winning_number_that_empties_the_last_three_numbers():
    """The next betting phase reads that list as results[0] is read: the
    IndexError the model of the session raises too, no crash."""
    outcomes = []
    for run in (Morvane.Morvane_Strategy, lambda **kw: strategy_model.strategy(**kw, env=Morvane)):
        with module_state():
            host = table()
            open_table(host, results=(Emptying(7),))
            with pytest.raises(IndexError) as raised:
                run(**SESSION)
            outcomes.append(str(raised.value))
            assert host.count("send_email") == 0
    assert outcomes == ["list index out of range"] * 2


def test_arguments_stay_alive_when_the_host_empties_the_keywords():
    """A host callback that finds the keyword dictionary of the call (from
    an argument, with gc.get_referrers) and empties it: the arguments were
    the session's own, so it plays on with them."""

    class Casino:
        pass

    def can_i_bet(casino, table_):
        meddle("clear", casino)
        return True

    with module_state():
        host = table(FakeHost())
        open_table(host)
        host.answer("can_I_bet", func=can_i_bet)
        # The casino is held by the keyword dictionary alone.
        assert Morvane.Morvane_Strategy(**{**SESSION, "casino": Casino()}) is None
    [(args, kwargs)] = host.calls("send_email")
    assert isinstance(args[0], Casino)


@settings(SETTINGS, max_examples=60)
@given(
    how=st.sampled_from(MEDDLES),
    numbers=st.sampled_from(["plain", "meddlesome"]),
    by_keyword=st.booleans(),
    namespace=st.booleans(),
    results=st.lists(st.integers(0, 36), min_size=1, max_size=6),
)
def test_host_that_changes_every_container_it_can_reach(how, numbers, by_keyword, namespace, results):
    """Every host function, chart method and winning number changes each
    list and dict it can reach from what it was given (the session's
    series, record, numbers and selections, the keyword dictionary of the
    call); now and then the host also empties Morvane's namespace. The
    session completes or ends with the interpreter's own exception."""

    class Number(Meddlesome):
        pass

    Number.how = how
    pockets = [Number(r) if numbers == "meddlesome" else r for r in results]
    session = {name: fresh(value) for name, value in SESSION.items()}
    with module_state():
        host = table(MeddlingHost(how, record=False))
        open_table(host)
        host.answer("result_check", func=cycling(pockets))  # keeps every number it hands out
        if namespace:
            host.answer("bet_time_closed", func=lambda *a: vars(Morvane).clear() or True)
        watched = [*pockets, *session.values()]
        counts = refcounts(watched)
        gc.freeze()
        try:
            if by_keyword:
                ends_soundly(lambda: Morvane.Morvane_Strategy(**session))
            else:
                ends_soundly(lambda: Morvane.Morvane_Strategy(*session.values()))
        finally:
            gc.unfreeze()
    gc.collect()
    assert refcounts(watched) == counts
