"""Reference and memory leaks of Morvane's functions.

Every public function is called over and over, on its normal paths and on
each failure path (a host call raising, a wrong type from the host, a wrong
argument); the references held on the arguments, on what the host returned
and on the exceptions it raised must come back exactly, and neither the
interpreter's blocks nor the process's memory may keep growing.
"""

from __future__ import annotations

import datetime
import itertools
import os
import types

import pytest

import Morvane
from tests.support.hostile import Sticky, Unequal
from tests.support.leakcheck import SANITIZED, assert_stable, can_read_rss, raises, rss_bytes


class Units(int):
    """The host's own integer type: goes through the interpreter's arithmetic."""


class Pocket(int):
    """A pocket the simulated wheel hands out: a non-immortal int, so its
    reference count shows whether the simulator keeps it."""


# The wheel goes through every settlement case: neither (0, 20, 30, 36, 25),
# dozen only (5, 2), column only (13), both (1, 7).
WHEEL = (0, 20, 30, 5, 13, 1, 2, 7, 36, 25, 0, 0, 0, 5)


def money(kind: str, value):
    """`value` as the host would pass it, never an immortal small int."""
    return {
        "int": lambda v: int(str(v * 1000)),
        "float": lambda v: float(v),
        "bigint": lambda v: v * 10**20,
        "subclass": lambda v: Units(v * 1000),
    }[kind](value)


def multiplier(kind: str, value):
    return {"int": int, "float": float, "bigint": int, "subclass": Units}[kind](value)


MULTIPLIERS_1 = (1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144)
MULTIPLIERS_2 = (1, 1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89)


class Table:
    """Scripted host answers for one number kind; every object the host
    hands out is kept here, so it can be watched."""

    def __init__(self, kind: str):
        self.dozen = [multiplier(kind, v) for v in MULTIPLIERS_1]
        self.column = [multiplier(kind, v) for v in MULTIPLIERS_2]
        self.pockets = [Pocket(p) for p in WHEEL]
        self.draws = 0
        # base unit, initial balance, goal, loss limit
        self.args = (money(kind, 1), money(kind, 60), money(kind, 6), money(kind, 40))

    def install(self, host, monkeypatch):
        host.answer("modified_fibonacci_1", func=lambda step: self.dozen[min(step, len(self.dozen) - 1)])
        host.answer("modified_fibonacci_2", func=lambda step: self.column[min(step, len(self.column) - 1)])
        monkeypatch.setattr(Morvane, "random", types.SimpleNamespace(randint=lambda a, b: self.spin()))

    def spin(self):
        # Not itertools.cycle: it would take references while filling its copy.
        self.draws += 1
        return self.pockets[self.draws % len(self.pockets)]

    def watched(self):
        return (*self.args, *self.dozen, *self.column, *self.pockets)


KINDS = ("int", "float", "bigint", "subclass")


@pytest.fixture
def quiet_stdout(monkeypatch):
    # The progress lines go nowhere instead of piling up in pytest's capture.
    with open(os.devnull, "w") as sink:
        monkeypatch.setattr("sys.stdout", sink)
        yield


def raiser(error):
    def answer(*args, **kwargs):
        raise error

    return answer


# -- initialize_last_clicks -------------------------------------------------

@pytest.mark.parametrize(
    "call",
    [
        lambda: Morvane.initialize_last_clicks(),
        raises(TypeError, Morvane.initialize_last_clicks, 1.5),
        raises(TypeError, Morvane.initialize_last_clicks, flag=1.5),
    ],
    ids=["normal", "positional", "keyword"],
)
def test_initialize_last_clicks(call):
    assert_stable(call)
    assert Morvane.last_click_1 == 0 and Morvane.last_click_2 == 0


# -- Morvane_Simulator ------------------------------------------------------

@pytest.mark.parametrize("kind", KINDS)
def test_simulator_sessions(lean_host, monkeypatch, kind):
    table = Table(kind)
    table.install(lean_host, monkeypatch)
    outcomes = set()
    assert_stable(lambda: outcomes.add(Morvane.Morvane_Simulator(*table.args)), table.watched())
    # The wheel's cycle of pockets gives both outcomes over the repeats.
    assert outcomes <= {"yes", "no"} and outcomes
    assert lean_host.count("modified_fibonacci_1") > 0


def failing_simulator_cases():
    error = LookupError("host down")
    cases = {
        "multiplier raises": (lambda host: host.answer("modified_fibonacci_1", func=raiser(error)), LookupError, error),
        "column multiplier raises": (
            lambda host: host.answer("modified_fibonacci_2", func=raiser(error)), LookupError, error),
        "multiplier None": (lambda host: host.answer("modified_fibonacci_1", None), TypeError, None),
        # A str multiplier repeats the text by an int base unit (and overflows for a huge one).
        "multiplier str": (
            lambda host: host.answer("modified_fibonacci_2", "xy"), (TypeError, OverflowError), None),
        "multiplier refuses to compare": (
            lambda host: host.answer("modified_fibonacci_1", Sticky(error=error)), LookupError, error),
    }
    return [pytest.param(setup, error_type, exact, id=name) for name, (setup, error_type, exact) in cases.items()]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("setup, error_type, exact", failing_simulator_cases())
def test_simulator_host_failures(lean_host, monkeypatch, kind, setup, error_type, exact):
    table = Table(kind)
    table.install(lean_host, monkeypatch)
    setup(lean_host)
    watched = table.watched() + ((exact,) if exact is not None else ())
    assert_stable(raises(error_type, Morvane.Morvane_Simulator, *table.args, exact=exact), watched)


@pytest.mark.parametrize("kind", KINDS)
def test_simulator_host_failure_mid_session(lean_host, monkeypatch, kind):
    """The host fails after some rounds have been played, with amounts and
    a drawn pocket in hand."""
    table = Table(kind)
    table.install(lean_host, monkeypatch)
    error = LookupError("connection lost")
    calls = itertools.count()

    def wheel(a, b):
        if next(calls) % 5 == 4:
            raise error
        return table.spin()

    monkeypatch.setattr(Morvane, "random", types.SimpleNamespace(randint=wheel))
    big = (table.args[0], table.args[1], table.args[1], table.args[1])  # goal and loss out of reach in 5 spins
    assert_stable(raises(LookupError, Morvane.Morvane_Simulator, *big, exact=error), table.watched() + (error,))


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((1.5, 2.5, 3.5), {}),
        ((1.5, 2.5, 3.5, 4.5, 5.5), {}),
        ((1.5, 2.5), {"goal": 3.5}),
        ((1.5, 2.5, 3.5, 4.5), {"base_unit": 1.5}),
        ((1.5, 2.5, 3.5, 4.5), {"stake": 1.5}),
        (("one", 2.5, 3.5, 4.5), {}),
    ],
    ids=["too few", "too many", "missing by keyword", "twice", "unknown keyword", "str base unit"],
)
def test_simulator_wrong_arguments(lean_host, args, kwargs):
    values = (*args, *kwargs.values())
    assert_stable(raises(TypeError, Morvane.Morvane_Simulator, *args, **kwargs), values)


# -- Morvane_Percentage -----------------------------------------------------

@pytest.mark.parametrize("kind", KINDS)
def test_percentage(lean_host, monkeypatch, quiet_stdout, kind):
    table = Table(kind)
    table.install(lean_host, monkeypatch)
    base_unit, balance, goal, _ = table.args
    no_loss = money(kind, 0)  # every session stops before its first round: 0.0
    no_goal = money(kind, 0) - goal  # every session has won already: 100.0
    assert Morvane.Morvane_Percentage(base_unit, balance, goal, no_loss) == 0.0
    assert Morvane.Morvane_Percentage(base_unit, balance, no_goal, no_loss) == 100.0
    watched = table.watched() + (no_loss, no_goal)
    assert_stable(lambda: Morvane.Morvane_Percentage(base_unit, balance, goal, no_loss), watched, repeat=20)
    assert_stable(lambda: Morvane.Morvane_Percentage(base_unit, balance, no_goal, no_loss), watched, repeat=20)


def test_percentage_through_a_rebound_simulator(lean_host, monkeypatch, quiet_stdout):
    answers = ["".join(["y", "es"]), "".join(["n", "o"])]  # not interned: their counts are watched
    flips = itertools.cycle(answers)
    monkeypatch.setattr(Morvane, "Morvane_Simulator", lambda *args: next(flips))
    args = (1.5, 100.5, 10.5, 50.5)
    assert Morvane.Morvane_Percentage(*args) == 50.0
    assert_stable(lambda: Morvane.Morvane_Percentage(*args), (*answers, *args), repeat=10)


@pytest.mark.parametrize(
    "simulator, error_type",
    [
        ("raises", LookupError),
        ("unequal", LookupError),
    ],
)
def test_percentage_failures(lean_host, monkeypatch, quiet_stdout, simulator, error_type):
    error = LookupError("host down")
    if simulator == "raises":
        replacement = raiser(error)
    else:
        answer = Unequal(error)
        replacement = lambda *args: answer  # noqa: E731
    monkeypatch.setattr(Morvane, "Morvane_Simulator", replacement)
    args = (1.5, 100.5, 10.5, 50.5)
    assert_stable(raises(error_type, Morvane.Morvane_Percentage, *args, exact=error), (*args, error))


def test_percentage_host_failure(lean_host, monkeypatch, quiet_stdout):
    table = Table("float")
    table.install(lean_host, monkeypatch)
    error = LookupError("host down")
    lean_host.answer("modified_fibonacci_2", func=raiser(error))
    assert_stable(raises(LookupError, Morvane.Morvane_Percentage, *table.args, exact=error),
                  table.watched() + (error,))
    assert_stable(raises(TypeError, Morvane.Morvane_Percentage, *table.args[:3]), table.args)


# -- Morvane_Optimal_Base_Unit ----------------------------------------------

def optimal_args():
    casino, table, currency = "".join(["Ca", "sino"]), "".join(["Ta", "ble"]), "".join(["E", "UR"])
    return casino, table, currency, 100.5, 10.5, 4.5  # initial balance, goal, loss limit


def test_optimal_base_unit(lean_host, monkeypatch, quiet_stdout):
    table = Table("float")
    table.install(lean_host, monkeypatch)
    # 20.5 is above the goal and 5.5 above the loss limit: neither is
    # estimated. 3.5 is, and stops every session at once (2 x 3.5 > 4.5).
    candidates = [20.5, 5.5, 3.5]
    lean_host.answer("get_base_units", candidates)
    args = optimal_args()
    assert Morvane.Morvane_Optimal_Base_Unit(*args) == (20.5, 0.0)
    assert_stable(lambda: Morvane.Morvane_Optimal_Base_Unit(*args), (*args, candidates, *candidates), repeat=10)


class NotIndexable:
    def __init__(self, values):
        self.values = values

    def __iter__(self):
        return iter(self.values)


def optimal_failure_cases():
    error = LookupError("host down")
    return [
        pytest.param(raiser(error), LookupError, error, id="host raises"),
        pytest.param(lambda *a: None, TypeError, None, id="None"),
        pytest.param(lambda *a: [], ValueError, None, id="no candidates"),
        pytest.param(lambda *a: NotIndexable([20.5, 30.5]), TypeError, None, id="not indexable"),
        pytest.param(lambda *a: ["1", "2"], TypeError, None, id="str candidates"),
        pytest.param(lambda *a: [Sticky(error=error)], LookupError, error, id="candidate refuses to compare"),
        pytest.param(lambda *a: iter([20.5, 30.5]), TypeError, None, id="iterator"),
    ]


@pytest.mark.parametrize("base_units, error_type, exact", optimal_failure_cases())
def test_optimal_base_unit_failures(lean_host, quiet_stdout, base_units, error_type, exact):
    lean_host.answer("get_base_units", func=base_units)
    args = optimal_args()
    watched = args + ((exact,) if exact is not None else ())
    assert_stable(raises(error_type, Morvane.Morvane_Optimal_Base_Unit, *args, exact=exact), watched)
    assert_stable(raises(TypeError, Morvane.Morvane_Optimal_Base_Unit, *args, 1.5), args)


# -- the process as a whole -------------------------------------------------

def needs_rss(test):
    test = pytest.mark.skipif(SANITIZED, reason="the sanitizer's quarantine holds freed memory on purpose")(test)
    return pytest.mark.skipif(not can_read_rss(), reason="resident memory is read from /proc or the Windows API")(test)


def assert_resident_memory_flat(workload, rounds=20):
    """After two warm-up rounds of `workload`, `rounds` more leave the
    process's resident memory flat (a leak of a few dozen bytes per call
    would add megabytes here)."""
    workload()
    workload()
    before = rss_bytes()
    for _ in range(rounds):
        workload()
    grown = rss_bytes() - before
    assert grown < 1 << 20, f"resident memory grew by {grown} bytes"


@needs_rss
def test_process_memory_levels_off(lean_host, monkeypatch, quiet_stdout):
    """Many calls of every evaluation function, on normal and failure paths."""
    table = Table("float")
    table.install(lean_host, monkeypatch)
    error = LookupError("host down")
    args = table.args
    no_loss = (*args[:3], 0.0)

    def workload():
        for _ in range(200):
            Morvane.initialize_last_clicks()
            Morvane.Morvane_Simulator(*args)
        Morvane.Morvane_Percentage(*no_loss)
        lean_host.answer("modified_fibonacci_2", func=raiser(error))
        for _ in range(200):
            raises(LookupError, Morvane.Morvane_Simulator, *args)()
            raises(TypeError, Morvane.Morvane_Simulator, *args, extra=1)()
        table.install(lean_host, monkeypatch)

    assert_resident_memory_flat(workload)


# -- Morvane_Strategy -------------------------------------------------------

class Tracked(str):
    """A text the session only passes through, whose references are counted."""


class LiveTable:
    """A table that plays whole sessions over and over with the same objects:
    the session's arguments and everything the host answers are kept here
    and watched."""

    def __init__(self, host, monkeypatch):
        self.host = host
        self.args = dict(
            casino=Tracked("Casino"), table=Tracked("Table 7"), currency=Tracked("EUR"), base_unit=float("1.0"),
            initial_balance=float("100.0"), goal=float("3.0"), max_loss=float("50.0"), center=Tracked("c"),
            to_addr=Tracked("player@example.org"), version=Tracked("v2"), liveStats=True,
        )
        self.pockets = [Pocket(n) for n in (5, 17, 30, 26, 14, 7, 0, 33)]
        self.breakdowns = [{0.5: 2}, {1: 1}, {1: 0, 0.5: 2}]
        self.limits = [1, 2, 3, 4, 5, float("1000.0")]
        self.duration = Tracked("0:00:59")
        self.draws = 0
        host.answer("can_I_bet", True)
        host.answer("bet_time_closed", True)
        host.answer("max_bets", func=lambda *a: self.limits)
        host.answer("result_check", func=lambda *a: self.next(self.pockets))
        host.answer("find_best_combination", func=lambda *a: self.next(self.breakdowns))
        host.answer("format_time", self.duration)
        # A clock that keeps no record of the pauses.
        monkeypatch.setattr(Morvane, "time", types.SimpleNamespace(time=lambda: 1000.0, sleep=lambda s: None))
        monkeypatch.setattr(Morvane, "random", types.SimpleNamespace(randint=lambda a, b: self.next(self.pockets)))
        monkeypatch.setattr(Morvane, "datetime", types.SimpleNamespace(now=lambda: datetime.datetime(2026, 3, 5)))

    def next(self, answers):
        self.draws += 1
        return answers[self.draws % len(answers)]

    def play(self, **changes):
        return Morvane.Morvane_Strategy(**dict(self.args, **changes))

    def watched(self):
        return (*self.args.values(), *self.pockets, *self.breakdowns, self.limits, *self.limits, self.duration)


@pytest.fixture
def live_table(lean_host, monkeypatch):
    return LiveTable(lean_host, monkeypatch)


@pytest.mark.parametrize("live_stats", [True, False])
def test_strategy_sessions(live_table, live_stats):
    # A session touches many of the interpreter's caches: a longer warm-up.
    assert_stable(lambda: live_table.play(liveStats=live_stats), live_table.watched(), warmup=50, repeat=100)
    assert live_table.host.count("send_email") >= 150


def strategy_failure_cases():
    error = LookupError("host down")
    short = [1, 2, 3, 4, 5]
    return [
        pytest.param(lambda t: t.host.answer("send_email", func=raiser(error)), LookupError, error, id="report fails"),
        pytest.param(lambda t: t.host.answer("click_on_column", func=raiser(error)), LookupError, error,
                     id="click fails"),
        pytest.param(lambda t: t.host.answer("max_bets", short), IndexError, None, id="max_bets shorter than six"),
        pytest.param(lambda t: t.host.answer("find_best_combination", None), AttributeError, None,
                     id="breakdown None"),
        pytest.param(lambda t: t.host.answer("find_best_combination", {1: "2"}), TypeError, None,
                     id="chip count a str"),
        pytest.param(lambda t: t.host.answer("result_check", Unequal(error)), LookupError, error,
                     id="result refuses to compare"),
        pytest.param(lambda t: t.host.answer("modified_fibonacci_2", None), TypeError, None, id="multiplier None"),
    ]


@pytest.mark.parametrize("setup, error_type, exact", strategy_failure_cases())
def test_strategy_failures(live_table, setup, error_type, exact):
    setup(live_table)
    watched = live_table.watched() + ((exact,) if exact is not None else ())
    assert_stable(raises(error_type, live_table.play, exact=exact), watched, warmup=50, repeat=100)


@pytest.mark.parametrize(
    "args, kwargs",
    [
        (("Casino",) * 10, {}),
        (("Casino",) * 12, {}),
        (("Casino",) * 11, {"casino": "Casino"}),
        (("Casino",) * 11, {"stake": 1.5}),
        (("Casino",) * 10, {"liveStats": True, "center": 1.5}),
    ],
    ids=["too few", "too many", "twice", "unknown keyword", "center twice"],
)
def test_strategy_wrong_arguments(live_table, args, kwargs):
    assert_stable(raises(TypeError, Morvane.Morvane_Strategy, *args, **kwargs), (*args, *kwargs.values()))
    assert live_table.host.total == 0


@needs_rss
def test_process_memory_levels_off_over_sessions(live_table):
    """Whole sessions, and sessions that the host breaks off, many times."""
    error = LookupError("host down")

    def workload():
        live_table.host.answer("click_on_column", None)
        for _ in range(150):
            live_table.play()
        live_table.host.answer("click_on_column", func=raiser(error))
        for _ in range(50):
            raises(LookupError, live_table.play)()

    assert_resident_memory_flat(workload, rounds=10)


# -- Morvane_odds: sessions of limited length --------------------------------

class Rounds(int):
    """A count of rounds of the caller's own int type: its reference count
    shows whether the solver keeps it."""


@pytest.mark.parametrize("case", ["bands", "per-state", "over-at-once", "index", "refused-value", "refused-type",
                                  "too-many", "progression-raises"])
def test_exact_odds_rounds(case):
    import Morvane_odds

    error = LookupError("no such step")
    rounds = Rounds(12)
    huge = 10**40
    text = "12"
    base_unit, balance = 0.5, 50.0

    def one(step):
        return 1

    def failing(step):
        if step == 2:
            raise error
        return 1

    class Index:
        def __index__(self):
            return 12

    index = Index()

    def exact(*plan, **options):
        return Morvane_odds.exact_odds(*plan, **options)

    plan = (base_unit, balance, 5, 12, one, one)
    calls = {
        "bands": lambda: exact(*plan, rounds=rounds),
        "per-state": lambda: exact(*plan, rounds=rounds, per_state=True, length=True),
        "over-at-once": lambda: exact(base_unit, balance, 0, 12, one, one, rounds=rounds),
        "index": lambda: exact(*plan, rounds=index),
        "refused-value": raises(ValueError, exact, *plan, rounds=huge),
        "refused-type": raises(TypeError, exact, *plan, rounds=text),
        "too-many": raises(Morvane_odds.PlanTooLarge, exact, 0.01, balance, 5, 12, one, one, rounds=10**9),
        "progression-raises": raises(LookupError, exact, base_unit, balance, 5, 12, failing, one, rounds=rounds,
                                     exact=error),
    }
    assert_stable(calls[case], watched=(error, rounds, huge, text, index, base_unit, balance), repeat=20)
