"""A failure at any call a live session makes ends it right there: the very
exception object reaches the caller, nothing after it runs (no closing
chart point, record, report or run), and no reference is leaked."""

import gc
import sys

import pytest

import Morvane
from tests.support.fakehost import FakeHost
from tests.support.livesession import SESSION, LiveTable


def table(monkeypatch):
    host = FakeHost()
    monkeypatch.setattr(Morvane, "Spinwright", host.spinwright)
    monkeypatch.setattr(Morvane, "Trendwick", host.trendwick)
    live = LiveTable(host, monkeypatch)
    # Waits once, plays three rounds and wins; every kind of call and pause.
    host.answer("is_light", sequence=[True, False])
    host.answer("can_I_bet", True)
    host.answer("bet_time_closed", True)
    host.answer("result_check", sequence=[5, 17, 30, 26, 14, 7])
    host.answer("find_best_combination", sequence=[{0.5: 2}, {1: 1}, {1: 0, 0.5: 2}, {1: 1}])
    return live


@pytest.fixture
def reference(monkeypatch):
    live = table(monkeypatch)
    live.play()
    return list(live.log)


def fail_at(monkeypatch, reference, index, error, **session):
    live = table(monkeypatch)
    name = reference[index][0]
    live.host.fail(name, error, at=[n for n, _, _ in reference[:index + 1]].count(name))
    with pytest.raises(BaseException) as raised:
        live.play(**session)
    return live, raised.value


def test_reference_session_makes_every_kind_of_call(reference):
    names = {name for name, _, _ in reference}
    assert names == {
        "time", "max_bets", "is_light", "mute", "speak_message", "sleep", "Trendwick", "update_graph", "keep_alive",
        "can_I_bet", "result_check", "modified_fibonacci_1", "modified_fibonacci_2", "find_best_combination",
        "click_at_base_unit", "click_on_twelve", "click_on_column", "bet_time_closed", "format_time", "now",
        "save_balance", "save_data", "send_email", "run",
    }


def test_failure_at_every_call_stops_the_session_there(monkeypatch, reference):
    for index, (name, _, _) in enumerate(reference):
        error = KeyboardInterrupt(f"call {index}: {name}") if index % 7 == 3 else RuntimeError(index)
        live, raised = fail_at(monkeypatch, reference, index, error)
        assert raised is error, (index, name)
        assert live.log == reference[:index + 1], (index, name)


class Tracked(str):
    """A str the session only passes through, whose references we can count."""


class Pocket(int):
    """A winning number whose references we can count."""


class Direct:
    """Rebinds without keeping the old value (monkeypatch keeps each one,
    and with it every earlier fake host and what its log holds)."""

    setattr = staticmethod(setattr)


@pytest.fixture
def leak_check(monkeypatch, reference):
    """Runs a failing (or, for None, the whole) session repeatedly against
    one reused fake host, with every value handed in or out tracked."""
    live = table(monkeypatch)  # monkeypatch restores the module's globals at the end
    host = live.host
    values = {key: Tracked(value) for key, value in SESSION.items() if isinstance(value, str)}
    values["base_unit"] = float("1.0")
    pockets = [Pocket(n) for n in (5, 17, 30, 26, 14, 7)]
    breakdowns = [{0.5: 2}, {1: 1}, {1: 0, 0.5: 2}, {1: 1}]
    limits = [1, 2, 3, 4, 5, float("1000")]
    duration = Tracked("0:00:59")
    clock = [float("1000.0"), float("1059.9")]
    watched = [*values.values(), *pockets, *breakdowns, limits, duration, *clock]

    def run(index):
        host.log.clear()
        host._counts.clear()
        host._failures.clear()
        host.answer("time", sequence=clock)
        host.answer("is_light", sequence=[True, False])
        host.answer("result_check", sequence=pockets)
        host.answer("find_best_combination", sequence=breakdowns)
        host.answer("max_bets", limits)
        host.answer("format_time", duration)
        if index is None:
            live.play(**values)
            return
        name = reference[index][0]
        host.fail(name, RuntimeError("host failure"), at=[n for n, _, _ in reference[:index + 1]].count(name))
        with pytest.raises(RuntimeError):
            live.play(**values)

    def check(index, runs, blocks_too=False):
        for _ in range(30 if blocks_too else 2):
            run(index)  # fills the interpreter's caches (and free lists)
        gc.collect()
        counts = [sys.getrefcount(value) for value in watched]
        containers = len(gc.get_objects())
        blocks = sys.getallocatedblocks()
        for _ in range(runs):
            run(index)
        gc.collect()
        # Every value handed in or out is released as often as it was taken,
        # and no list, dict or other container outlives its session.
        assert [sys.getrefcount(value) for value in watched] == counts, index
        # Counted apart: on failure pytest would show the operands, and a
        # repr of every object the collector tracks can crash the interpreter.
        containers_after = len(gc.get_objects())
        assert containers_after == containers, index
        if blocks_too:
            # Leaked numbers or strings: one per session would show as `runs`
            # blocks; the interpreter's free lists account for a few hundred.
            assert sys.getallocatedblocks() - blocks < runs // 4, index

    return check


def test_no_reference_is_leaked_by_a_whole_session(leak_check):
    leak_check(None, 2000, blocks_too=True)


def test_no_reference_is_leaked_on_any_failure_path(leak_check, reference):
    for index in range(len(reference)):
        leak_check(index, 3)
