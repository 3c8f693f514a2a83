"""Ctrl-C in every long call, and the exact solver's other threads.

Each call here would run for seconds, or for ever, in native code that
calls no Python code of its own (native progressions, the stock generator
stepped in place, native host functions, the solver's numeric work). The
main thread is interrupted as Ctrl-C interrupts it (_thread.interrupt_main,
which Windows runs too), and the call must end with the exception the
SIGINT handler raises well before it would have finished, leaving no
reference or memory behind. The time it takes is a benchmark's figure
(benchmarks/responsiveness.py); the bound here only says "at once".
"""

from __future__ import annotations

import _thread
import contextlib
import gc
import itertools
import operator
import signal
import subprocess
import sys
import threading
import time
import types

import pytest

import Morvane
import Morvane_odds
from tests.support.fakehost import FakeClock, FakeHost, column_multiplier, dozen_multiplier
from tests.support.leakcheck import assert_stable
from tests.support.ticker import ticks_per_second

# From the interrupt to the exception, at most (the aim is 0.1 s; this
# allows for a loaded machine and the sanitizer build).
PROMPTLY = 1.5


class Interrupted(Exception):
    """What the SIGINT handler of these tests raises."""


@contextlib.contextmanager
def sigint_raising(error=Interrupted):
    """SIGINT handled by raising `error`; KeyboardInterrupt is the
    interpreter's default handler itself."""

    def handler(signum, frame):
        raise error

    previous = signal.signal(signal.SIGINT, signal.default_int_handler if error is KeyboardInterrupt else handler)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, previous)


def seconds_to_stop(call, after=0.3, error=Interrupted):
    """Runs `call`, interrupted some `after` seconds in; the seconds it took
    from the interrupt to the end, which must be the handler's `error`."""
    sent = []

    def interrupt():
        sent.append(time.perf_counter())
        _thread.interrupt_main()

    timer = threading.Timer(after, interrupt)
    # Garbage from earlier tests is collected first and the collector kept
    # off: a handler that ran inside a finaliser the collector set off would
    # see its exception printed and dropped, as the interpreter does with
    # any exception from __del__, and the call would run to its end.
    gc.collect()
    gc.disable()
    with sigint_raising(error):
        try:
            with pytest.raises(error):
                timer.start()
                call()
            return time.perf_counter() - sent[0]
        finally:
            timer.cancel()
            timer.join()
            gc.enable()


# -- Morvane -----------------------------------------------------------------

def native_progressions(monkeypatch):
    """Progressions 1, 2, 3, ... that are native code (int.__add__), and the
    stock generator: a simulated round runs no Python code at all."""
    host = types.SimpleNamespace(modified_fibonacci_1=(1).__add__, modified_fibonacci_2=(1).__add__,
                                 get_base_units=lambda *a: itertools.repeat(10**9))
    monkeypatch.setattr(Morvane, "Spinwright", host)
    return host


def test_a_long_simulated_session_stops(monkeypatch):
    native_progressions(monkeypatch)
    assert seconds_to_stop(lambda: Morvane.Morvane_Simulator(0.01, 10**6, 10**5, 10**5), after=0.2) < PROMPTLY


def test_the_estimate_stops(monkeypatch, capsys):
    native_progressions(monkeypatch)
    assert seconds_to_stop(lambda: Morvane.Morvane_Percentage(1, 10000, 1000, 3000)) < PROMPTLY


def test_a_search_over_an_endless_offer_stops_with_keyboard_interrupt(monkeypatch, capsys):
    # Every candidate is above the goal: nothing is simulated, and the offer
    # (a native iterator) never ends.
    native_progressions(monkeypatch)
    call = lambda: Morvane.Morvane_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 30)  # noqa: E731
    assert seconds_to_stop(call, after=0.1, error=KeyboardInterrupt) < PROMPTLY


def native_table(monkeypatch, waiting):
    """A table whose answers come from native functions: with `waiting` the
    light stays on for ever (max() of two names is true), else betting never
    opens and never closes (operator.eq of two names is false)."""
    host = FakeHost(record=False)
    for name in ("is_light", "mute", "can_I_bet", "bet_time_closed"):
        setattr(host.spinwright, name, max if waiting and name in ("is_light", "mute") else operator.eq)
    host.spinwright.speak_message = dict
    monkeypatch.setattr(Morvane, "Spinwright", host.spinwright)
    monkeypatch.setattr(Morvane, "Trendwick", host.trendwick)
    monkeypatch.setattr(Morvane, "time", FakeClock())
    return host


SESSION = ("Casino", "Table 7", "EUR", 1, 100, 10, 50, None, "p@example.org", "v2", False)


@pytest.mark.parametrize("waiting", [True, False], ids=["waiting-for-the-light", "rounds-that-never-open"])
def test_a_live_session_stops(monkeypatch, waiting):
    native_table(monkeypatch, waiting)
    assert seconds_to_stop(lambda: Morvane.Morvane_Strategy(*SESSION)) < PROMPTLY


def test_interrupted_calls_leak_nothing(monkeypatch, capsys):
    native_table(monkeypatch, waiting=False)
    session = [int(str(10**6 + i)) for i in range(3)]  # not cached small ints: their counts show

    def interrupted(call):
        def run():
            timer = threading.Timer(0.01, _thread.interrupt_main)
            try:
                with pytest.raises(Interrupted):
                    timer.start()
                    call()
            finally:
                timer.join()

        return run

    with sigint_raising():
        assert_stable(interrupted(lambda: Morvane.Morvane_Strategy("Casino", "Table 7", "EUR", *session, 50, None,
                                                                   "p@example.org", "v2", False)),
                      session, repeat=20)
        native_progressions(monkeypatch)
        assert_stable(interrupted(lambda: Morvane.Morvane_Optimal_Base_Unit("c", "t", "EUR", *session)), session,
                      repeat=20)


# -- Morvane_odds ------------------------------------------------------------

LARGE = (0.02, 5000, 500, 1400)  # some 5.6 million states: seconds to build and solve
LARGE_PER_STATE = (0.1, 5000, 500, 1400)
MEDIUM = (0.05, 5000, 500, 1400)  # 2.3 million states: a second


def solve(plan, **options):
    """The plan solved; the chips only when asked for (their stage has its own tests below: the others' shares
    are told without it)."""
    options.setdefault("chips", False)
    return Morvane_odds.exact_odds(*plan, dozen_multiplier, column_multiplier, **options)


class InterruptAt:
    """A progress callback that interrupts the main thread once the share
    reported passes `share`, and notes when."""

    def __init__(self, share):
        self.share = share
        self.at = None
        self.shares = []

    def __call__(self, share):
        self.shares.append(share)
        if self.at is None and share > self.share:
            self.at = time.perf_counter()
            _thread.interrupt_main()


@pytest.mark.parametrize("per_state", [False, True], ids=["bands", "per-state"])
@pytest.mark.parametrize("stage, share, below", [("build", 0.0, 0.05), ("solve", 0.2, 1.0)])
def test_an_exact_solve_stops_in_each_stage(per_state, stage, share, below):
    """Interrupted while the chain is built (the GIL held, the progressions
    asked: shares up to 0.05) or while it is solved (the GIL released)."""
    progress = InterruptAt(share)
    plan = LARGE_PER_STATE if per_state else LARGE
    with sigint_raising():
        with pytest.raises(Interrupted):
            solve(plan, per_state=per_state, progress=progress)
        stopped = time.perf_counter()
    assert progress.at is not None and stopped - progress.at < PROMPTLY
    assert share < progress.shares[-1] < below, progress.shares


@pytest.mark.parametrize("per_state", [False, True], ids=["bands", "per-state"])
@pytest.mark.parametrize("share, below", [(0.34, 2 / 3), (0.7, 1.0)], ids=["exposure", "length"])
def test_an_exact_solve_stops_in_the_parts_of_the_picture(per_state, share, below):
    """With the exposure and the length asked for, the solve takes the
    first third of the share, the exposure's solves per step the second and
    the length's solve and rounds the last."""
    progress = InterruptAt(share)
    plan = (0.2, 5000, 500, 1400) if not per_state else (0.5, 5000, 500, 1400)
    with sigint_raising():
        with pytest.raises(Interrupted):
            solve(plan, per_state=per_state, length=True, exposure=True, progress=progress)
        stopped = time.perf_counter()
    assert progress.at is not None and stopped - progress.at < PROMPTLY
    assert share < progress.shares[-1] < below, progress.shares


@pytest.mark.parametrize("per_state", [False, True], ids=["bands", "per-state"])
def test_an_exact_solve_stops_in_the_rounds_of_a_limited_session(per_state):
    """With rounds asked for alone, the solve takes the first half of the
    share and the forward run of the rounds the second (seconds here)."""
    progress = InterruptAt(0.6)
    plan = MEDIUM if not per_state else (0.5, 5000, 500, 1400)
    with sigint_raising():
        with pytest.raises(Interrupted):
            solve(plan, per_state=per_state, rounds=3000, progress=progress)
        stopped = time.perf_counter()
    assert progress.at is not None and stopped - progress.at < PROMPTLY
    assert 0.6 < progress.shares[-1] < 1.0, progress.shares


@pytest.mark.parametrize("plan, per_state", [((0.01, 100, 10, 30), False), ((0.02, 100, 10, 30), True),
                                             ((0.125, 5, 1, 1.5), False)],
                         ids=["bands", "per-state", "bands, the lead falls"])
def test_an_exact_solve_stops_in_the_levels_of_the_chips(plan, per_state):
    """With the chips, the solve takes the first half of the share and the
    chips the second: their moments' solve, then their distribution level by
    level of their lead (some ten to twenty seconds for these plans; the
    last, whose rounded stakes make the lead fall, takes passes up its
    levels for most of a minute, its progress by the sessions still to place)."""
    progress = InterruptAt(0.7)
    with sigint_raising():
        with pytest.raises(Interrupted):
            solve(plan, per_state=per_state, chips=True, progress=progress)
        stopped = time.perf_counter()
    assert progress.at is not None and stopped - progress.at < PROMPTLY
    assert 0.7 < progress.shares[-1] < 1.0, progress.shares


def test_progress_runs_through_the_chips():
    shares = []
    figures = solve((1, 1000, 100, 300), chips=True, progress=shares.append)
    assert "final_chips" in figures["chips"]
    assert shares[0] == 0.0 and shares[-1] == 1.0 and shares == sorted(shares)
    assert any(0.5 < s < 1.0 for s in shares), shares


def test_an_exact_solve_stops_on_a_signal_from_outside():
    assert seconds_to_stop(lambda: solve(LARGE), after=0.5, error=KeyboardInterrupt) < PROMPTLY


@pytest.mark.parametrize("per_state", [False, True], ids=["bands", "per-state"])
def test_an_interrupted_solve_leaks_nothing(per_state):
    plan = (0.1, 2000, 200, 500) if per_state else (0.05, 2000, 200, 500)
    dozen, column = (lambda s: dozen_multiplier(s)), (lambda s: column_multiplier(s))

    def interrupted():
        with pytest.raises(Interrupted):
            Morvane_odds.exact_odds(*plan, dozen, column, per_state=per_state, progress=InterruptAt(0.0))

    with sigint_raising():
        assert_stable(interrupted, [*plan, dozen, column], warmup=2, repeat=6)


def test_a_capped_plan_stops_in_every_pass():
    """A capped plan is solved state by state first and, while sessions climb
    past the top step, built and solved again higher: the share runs on
    through every pass, and an interrupt stops whichever is under way."""
    from morvane_table.table.progression import plan_progressions

    plan = (0.125, 100, 10, 30, *plan_progressions(cap_dozen=8, cap_column=5))  # 390,647 states: a second
    shares = []
    # State by state: on the bands the plan is solved in one pass, too quickly to see the passes.
    Morvane_odds.exact_odds(*plan, progress=shares.append, chips=False, per_state=True)
    assert shares[0] == 0.0 and shares[-1] == 1.0 and shares == sorted(shares) and len(shares) > 5
    for share in (0.02, 0.3):
        progress = InterruptAt(share)
        with sigint_raising():
            with pytest.raises(Interrupted):
                Morvane_odds.exact_odds(*plan, progress=progress, chips=False, per_state=True)
            stopped = time.perf_counter()
        assert progress.at is not None and stopped - progress.at < PROMPTLY


# -- the solver's progress ---------------------------------------------------

def test_progress_is_told_the_share_done_from_zero_to_one():
    shares = []
    figures = solve(MEDIUM, progress=shares.append)
    assert figures == solve(MEDIUM)
    assert shares[0] == 0.0 and shares[-1] == 1.0 and len(shares) > 5
    assert all(type(s) is float for s in shares) and shares == sorted(shares)
    assert any(0.0 < s < 0.15 for s in shares) and any(0.15 < s < 1.0 for s in shares), shares


def test_progress_runs_through_the_exposure_and_the_length():
    # A plan whose length takes some 0.3 s here (a share is told every 0.1 s).
    plan = (0.3, 5000, 500, 1400)
    shares = []
    figures = solve(plan, length=True, exposure=True, progress=shares.append)
    assert figures == solve(plan, length=True, exposure=True)
    assert shares[0] == 0.0 and shares[-1] == 1.0 and shares == sorted(shares)
    assert any(1 / 3 < s < 2 / 3 for s in shares) and any(2 / 3 < s < 1.0 for s in shares), shares


def test_progress_runs_through_the_rounds_of_a_limited_session():
    plan = (0.3, 5000, 500, 1400)
    shares = []
    figures = solve(plan, rounds=2000, progress=shares.append)
    assert figures == solve(plan, rounds=2000)
    assert shares[0] == 0.0 and shares[-1] == 1.0 and shares == sorted(shares)
    assert any(0.5 < s < 1.0 for s in shares), shares


@pytest.mark.parametrize(
    "plan, expected",
    [((1, 100, 0, 20), [0.0, 1.0]), ((1, 100, 10, 20), [0.0, 1.0])],
    ids=["over-before-the-first-round", "quick"],
)
def test_short_solves_report_their_start_and_end(plan, expected):
    shares = []
    solve(plan, progress=shares.append)
    assert shares == expected


def test_a_refused_plan_reports_its_start_only():
    shares = []
    with pytest.raises(Morvane_odds.PlanNeverEnds):
        Morvane_odds.exact_odds(0, 100, 10, 20, lambda s: 1, lambda s: 1, progress=shares.append)
    assert shares == [0.0]


SOLVES = {
    "exact_odds": lambda **options: solve(MEDIUM, **options),
    # Three plans of one anti-diagonal, 350,000 states: most of a second.
    "diagonal": lambda **options: Morvane_odds.exact_odds_diagonal(0.02, 1000, [10, 20, 30], [100, 90, 80],
                                                                   dozen_multiplier, column_multiplier, **options),
}


@pytest.mark.parametrize("solver", SOLVES)
@pytest.mark.parametrize("when", [0.0, 0.1, 0.5], ids=["at-the-start", "building", "solving"])
def test_an_exception_from_progress_stops_the_solve(when, solver):
    error = LookupError("stop here")
    shares = []

    def progress(share):
        shares.append(share)
        if share >= when:
            raise error

    with pytest.raises(LookupError) as raised:
        SOLVES[solver](progress=progress)
    assert raised.value is error and shares[-1] >= when


def test_progress_must_be_callable():
    with pytest.raises(TypeError, match="^progress must be callable or None, not int$"):
        solve((1, 100, 10, 20), progress=5)
    with pytest.raises(TypeError):
        Morvane_odds.exact_odds(1, 100, 10, 20, dozen_multiplier, column_multiplier, None)  # keyword only
    assert solve((1, 100, 10, 20), progress=None) == solve((1, 100, 10, 20))


# -- the GIL -----------------------------------------------------------------

def test_other_threads_run_while_a_solve_runs():
    """The numeric work runs without the GIL. Held all along, it would let
    the ticker wake some 200 times a second at most (once per switch
    interval); released, nearly as often as alone."""
    alone = ticks_per_second(seconds=0.5)
    during = ticks_per_second(lambda: solve(MEDIUM))
    assert during > 0.3 * alone, (during, alone)


def test_two_threads_solve_two_plans_at_once():
    plans = [MEDIUM, (0.05, 4000, 400, 1000)]
    expected = [solve(plan) for plan in plans]
    results = [None, None]
    threads = [threading.Thread(target=lambda i=i: results.__setitem__(i, solve(plans[i]))) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == expected


# A host's daemon thread still in a long call when the interpreter exits:
# asking for the GIL back then ends the thread from inside the interpreter,
# which must not take the process down with it.
_AT_EXIT = """
import sys, threading, time, types
for name in ("Spinwright", "Trendwick"):
    sys.modules[name] = types.ModuleType(name)
import Morvane, Morvane_odds
Morvane.Spinwright = types.SimpleNamespace(modified_fibonacci_1=(1).__add__, modified_fibonacci_2=(1).__add__)
fib = lambda step: [1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89][min(step, 10)]
calls = {
    "exact_odds": lambda: Morvane_odds.exact_odds(0.02, 5000, 500, 1400, fib, fib),
    "simulator": lambda: Morvane.Morvane_Simulator(0.01, 10**6, 10**5, 10**5),
}
threading.Thread(target=calls[sys.argv[1]], daemon=True).start()
time.sleep(0.3)
print("leaving")
"""


@pytest.mark.parametrize("call", ["exact_odds", "simulator"])
def test_a_daemon_thread_in_a_long_call_at_exit(call):
    for _ in range(3):  # the thread is at a different point of its work each time
        child = subprocess.run([sys.executable, "-c", _AT_EXIT, call], capture_output=True, text=True, timeout=60)
        assert (child.returncode, child.stdout, child.stderr) == (0, "leaving\n", "")


def test_exit_functions_run_by_hand_leave_a_solve_to_finish():
    # The exit hook is run with no finalisation after it: the solve, parked
    # for a grace period, carries on and gives the same answer.
    script = """
import atexit, threading, time, sys
import Morvane_odds
from morvane_table.table import progression as p
plan = (0.05, 2000, 200, 600, p.modified_fibonacci_1, p.modified_fibonacci_2)
expected = Morvane_odds.exact_odds(*plan)["probability"]
found = []
solver = threading.Thread(target=lambda: found.append(Morvane_odds.exact_odds(*plan)["probability"]))
solver.start()
time.sleep(0.05)
atexit._run_exitfuncs()
solver.join(60)
print(found == [expected], solver.is_alive())
"""
    child = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert (child.returncode, child.stdout, child.stderr) == (0, "True False\n", "")


@pytest.fixture(autouse=True)
def _no_stray_interrupt():
    """An interrupt that came after its call must not reach the next test."""
    yield
    with sigint_raising():
        try:
            time.sleep(0.01)
        except Interrupted:
            pytest.fail("an interrupt arrived after the call it was meant for")
    sys.stdout.flush()
