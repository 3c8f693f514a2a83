"""Morvane_Strategy against the plain-Python model of a live session: for
many scripted tables (numbers, the order in which betting opens and closes,
chip breakdowns, limits, amounts of every kind, a host failure at any call)
both must make the very same calls, pauses and readings, in the same order,
end the same way and leave the same selection records."""

import contextlib
import decimal
import types

from hypothesis import event, given, settings
from hypothesis import strategies as st

import Morvane
from tests.support import strategy_model
from tests.support.fakehost import FakeHost
from tests.support.livesession import SESSION, TODAY, Pocket


class Stop(Exception):
    """The scripted end of a table that would go on forever (or a host failure)."""


def scripted(script):
    host = FakeHost()
    host.copy_lists = True
    env = types.SimpleNamespace(
        Spinwright=host.spinwright, Trendwick=host.trendwick,
        time=types.SimpleNamespace(time=host.recorder("time"), sleep=host.recorder("sleep")),
        random=types.SimpleNamespace(randint=host.recorder("randint")),
        datetime=types.SimpleNamespace(now=host.recorder("now")),
    )
    host.answer("time", sequence=[1000.0, 1000.0 + script["duration"]])
    host.answer("now", TODAY)
    host.answer("randint", sequence=script["draws"])
    host.answer("is_light", sequence=[*script["light"], False])
    host.answer("can_I_bet", sequence=script["can_bet"])
    host.answer("bet_time_closed", sequence=script["closed"])
    host.answer("result_check", sequence=script["pockets"])
    host.answer("find_best_combination", sequence=script["breakdowns"])
    limits = [0, 0, 0, 0, 0, script["max_dozen"]]
    host.answer("max_bets", {"list": limits, "tuple": tuple(limits), "dict": {5: script["max_dozen"]},
                             "short": limits[:5]}[script["max_bets"]])
    host.limit(script["calls"], Stop("enough"))
    return host, env


@contextlib.contextmanager
def bound(env):
    names = ("Spinwright", "Trendwick", "time", "random", "datetime")
    saved = {name: getattr(Morvane, name) for name in names}
    try:
        for name in names:
            setattr(Morvane, name, getattr(env, name))
        yield
    finally:
        for name, value in saved.items():
            setattr(Morvane, name, value)


def play(function, session):
    try:
        return ("returned", function(**session))
    except Exception as error:  # noqa: BLE001 - the outcome is compared, whatever it is
        return ("raised", type(error), str(error))


class Faulty:
    """An answer whose truth test fails."""

    def __bool__(self):
        raise ValueError("no truth in this answer")


amounts = st.sampled_from([1, 2, 0.5, 0.125, 0.1, 0.3, 0.25, 1.005, decimal.Decimal("0.5"), True])
balances = st.sampled_from([10, 100, 0.3, 55.555, 100.0, 20.004, decimal.Decimal("100.005")])
# Mostly plain pockets, now and then a float, a bool or a host object that
# only compares equal to its number.
pockets = st.integers(0, 36) | st.sampled_from([13.0, 0.0, True, Pocket(5), Pocket(26), Pocket(0)])
truths = st.booleans() | st.sampled_from([0, 1, None, "", "open", Faulty()])
breakdowns = st.dictionaries(st.sampled_from([0.1, 0.5, 1, 2, 5]), st.integers(0, 2), max_size=3) | st.sampled_from(
    [None, {1: 1.0}, {1: True}, [(1, 1)], {1: -1}])

scripts = st.fixed_dictionaries({
    "session": st.fixed_dictionaries({
        "table": st.sampled_from(["Instant Roulette", "Table 7"]),
        "liveStats": st.sampled_from([True, False, 0, 1, None, "yes", Faulty()]),
        "base_unit": amounts,
        "initial_balance": balances,
        "goal": st.sampled_from([0, 3, 10, 2.5, -1, 0.004, 25]),
        "max_loss": st.sampled_from([5, 50, 0.3, -1, 4, 10.005]),
    }),
    "max_dozen": st.sampled_from([1, 1.5, 1000, 3, 0.5, 13, decimal.Decimal("2.5"), None]),
    "max_bets": st.sampled_from(["list", "tuple", "dict", "short"]),
    "duration": st.sampled_from([0.0, 59.9, 3600.5]),
    "draws": st.lists(st.integers(1, 24), min_size=3, max_size=3),
    "light": st.lists(truths, max_size=3),
    "can_bet": st.lists(truths, min_size=1, max_size=30),
    "closed": st.lists(truths, min_size=1, max_size=30),
    "pockets": st.lists(pockets, min_size=3, max_size=30),
    "breakdowns": st.lists(breakdowns, min_size=1, max_size=4),
    "calls": st.integers(1, 400),
})


@settings(max_examples=300, deadline=None)
@given(scripts)
def test_session_matches_the_model(script):
    session = dict(SESSION, **script["session"])

    host, env = scripted(script)
    with bound(env):
        native = play(Morvane.Morvane_Strategy, session)
    native_records = (Morvane.last_click_1, Morvane.last_click_2)

    model_host, model_env = scripted(script)
    model = play(lambda **kw: strategy_model.strategy(**kw, env=model_env), session)

    event(native[0] if native[0] == "returned" else f"raised {native[1].__name__}")
    assert native == model
    assert host.log == model_host.log
    assert native_records == (model_env.last_click_1, model_env.last_click_2)
