"""Several host threads in Morvane at once.

The interpreter's lock serialises them, but it changes hands inside every
host call, so a thread can find the module's globals rebound, or its
selection records reset, between two steps of its own call. Nothing may
crash, and every call must still end as designed.
"""

from __future__ import annotations

import contextlib
import itertools
import sys
import threading
import time
import types

import pytest

import Morvane
from tests.support.fakehost import FakeHost


@pytest.fixture(autouse=True)
def eager_switching():
    # Hand the interpreter's lock over as often as possible.
    previous = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(previous)


def run_threads(*workers, seconds=60.0):
    """Start the workers together; re-raise the first error any of them met."""
    errors = []
    start = threading.Barrier(len(workers))

    def wrap(worker):
        def run():
            try:
                start.wait()
                worker()
            except BaseException as error:  # noqa: BLE001 - reported below
                errors.append(error)

        return run

    threads = [threading.Thread(target=wrap(w)) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join(seconds)
    assert not any(t.is_alive() for t in threads), "a thread did not finish"
    if errors:
        raise errors[0]


def test_two_threads_evaluate_at_once(lean_host):
    outcomes = {"yes": 0, "no": 0}
    percentages = []

    def simulate():
        for _ in range(300):
            outcomes[Morvane.Morvane_Simulator(1, 60, 6, 30)] += 1

    def estimate():
        with contextlib.redirect_stdout(None):
            percentages.append(Morvane.Morvane_Percentage(1, 100, 0, 50))
            percentages.append(Morvane.Morvane_Percentage(1, 100, 10, 0))
        lean_host.answer("get_base_units", [200, 150])
        with contextlib.redirect_stdout(None):
            percentages.append(Morvane.Morvane_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 50))

    run_threads(simulate, estimate, simulate)
    assert outcomes["yes"] + outcomes["no"] == 600 and outcomes["yes"] > 0 and outcomes["no"] > 0
    assert percentages == [100.0, 0.0, (200, 0.0)]


def test_globals_rebound_and_records_reset_while_simulating(monkeypatch):
    """One thread swaps the host module and resets the selection records
    over and over while two others simulate: each round uses whichever
    host is bound at that moment, and both hosts give valid sessions."""
    hosts = [FakeHost(record=False), FakeHost(record=False)]
    hosts[1].answer("modified_fibonacci_1", 0.5)
    hosts[1].answer("modified_fibonacci_2", 0.5)
    monkeypatch.setattr(Morvane, "Spinwright", hosts[0].spinwright)
    done = threading.Event()
    results = []
    flips = [0]

    def simulate():
        # At least 200 sessions, and on until the swaps have been going a while.
        deadline = time.monotonic() + 10
        try:
            while len(results) < 400 or (flips[0] < 200 and time.monotonic() < deadline):
                results.append(Morvane.Morvane_Simulator(1.0, 40.0, 4.0, 20.0))
        finally:
            done.set()

    def meddle():
        while not done.is_set():
            Morvane.Spinwright = hosts[flips[0] % 2].spinwright
            Morvane.initialize_last_clicks()
            flips[0] += 1
            time.sleep(0)  # let the others run with each host in turn

    run_threads(simulate, simulate, meddle)
    assert len(results) >= 400 and set(results) <= {"yes", "no"}
    assert all(h.count("modified_fibonacci_1") > 0 for h in hosts), "the swaps never landed mid-run"
    assert Morvane.last_click_1 == 0 and Morvane.last_click_2 == 0


def test_session_while_another_thread_resets_the_records(lean_host, monkeypatch):
    """The records are the module's, shared by every thread: a reset from
    elsewhere mid-session only makes the next choice a first choice, and
    the session plays on to its close."""
    lean_host.answer("can_I_bet", True)
    lean_host.answer("bet_time_closed", True)
    pockets = itertools.cycle([5, 17, 30, 26, 14, 7, 0, 33, 21])
    lean_host.answer("result_check", func=lambda *a: next(pockets))
    # Real (zero) pauses, so the other thread gets the lock inside the session.
    monkeypatch.setattr(Morvane, "time", types.SimpleNamespace(time=time.time, sleep=lambda s: time.sleep(0)))
    monkeypatch.setattr(Morvane, "random", types.SimpleNamespace(randint=lambda a, b: a))
    done = threading.Event()
    resets = [0]

    def session():
        try:
            for _ in range(2):
                assert Morvane.Morvane_Strategy("Casino", "Table 7", "EUR", 1, 100, 20, 60, None, "p@x", "v2",
                                                False) is None
        finally:
            done.set()

    def reset():
        while not done.is_set():
            Morvane.initialize_last_clicks()
            resets[0] += 1

    run_threads(session, reset)
    assert lean_host.count("send_email") == 2 and lean_host.count("click_on_twelve") > 0 and resets[0] > 0
