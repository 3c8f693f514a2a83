"""How the long calls answer Ctrl-C and share the interpreter with other
threads.

    .venv/bin/python -m benchmarks.responsiveness [--repeat N]

1. Signal to exception: each long call is started, a signal arrives while
   it runs, and the time from the signal to the handler's exception
   reaching the caller is taken (worst of N runs; target: under 0.1 s). On
   POSIX the signal is a real one from the kernel (an interval timer's
   SIGALRM, whose handler raises KeyboardInterrupt, as SIGINT's does);
   elsewhere _thread.interrupt_main() from a timer thread. The calls run
   native code only: native progressions (int.__add__), the stock
   generator, native host functions, the exact solver.
2. A ticker thread (sleep one millisecond, count, again) alone, while a
   large exact solve runs, and while a thread hashes data without the GIL
   (the same load on the processor, no GIL taken: what the machine itself
   allows). Target: during the solve at least 90% of its ticks alone.
3. Two large plans solved one after the other, then by two threads at once.
"""

from __future__ import annotations

import _thread
import argparse
import contextlib
import hashlib
import io
import itertools
import operator
import os
import signal
import sys
import threading
import time
import types

from benchmarks.evaluate import COLUMN, DOZEN  # the stand-in host's progressions
from tests.support.ticker import ticks_per_second

SOLVE_LARGE = (0.01, 5000, 500, 1400)  # 13 million states
SOLVE_PER_STATE = (0.05, 5000, 500, 1400)
TWO_PLANS = [(0.02, 5000, 500, 1400), (0.02, 4000, 400, 1200)]


def solve(plan, **options):
    import Morvane_odds

    return Morvane_odds.exact_odds(*plan, DOZEN.__getitem__, COLUMN.__getitem__, max_states=50_000_000, **options)


# -- 1. signal to exception --------------------------------------------------

class Sent:
    """When the signal went."""

    at = None


def arm(after: float) -> contextlib.AbstractContextManager:
    """A signal `after` seconds from now; its handler raises KeyboardInterrupt."""

    @contextlib.contextmanager
    def armed():
        Sent.at = None
        if hasattr(signal, "setitimer"):
            def handler(signum, frame):
                raise KeyboardInterrupt

            previous = signal.signal(signal.SIGALRM, handler)
            signal.setitimer(signal.ITIMER_REAL, after)
            Sent.at = time.perf_counter() + after  # the kernel keeps its time
            try:
                yield
            finally:
                signal.setitimer(signal.ITIMER_REAL, 0)
                signal.signal(signal.SIGALRM, previous)
        else:
            def send():
                Sent.at = time.perf_counter()
                _thread.interrupt_main()

            timer = threading.Timer(after, send)
            timer.start()
            try:
                yield
            finally:
                timer.cancel()
                timer.join()

    return armed()


def latency(call, after: float) -> float:
    with arm(after):
        try:
            call()
        except KeyboardInterrupt:
            return time.perf_counter() - Sent.at
    raise SystemExit(f"{call} ended before the signal came")


class Interrupting:
    """A progress callback that has the signal sent once the solve is past
    `share` (the build, or the iterations)."""

    def __init__(self, share):
        self.share = share

    def __call__(self, share):
        if share > self.share and Sent.at is None:
            if hasattr(signal, "setitimer"):
                signal.setitimer(signal.ITIMER_REAL, 0.005)
                Sent.at = time.perf_counter() + 0.005
            else:
                Sent.at = time.perf_counter()
                _thread.interrupt_main()


def solve_latency(plan, share, **options) -> float:
    handler = signal.getsignal(signal.SIGALRM) if hasattr(signal, "SIGALRM") else None
    if handler is not None:
        signal.signal(signal.SIGALRM, lambda *a: (_ for _ in ()).throw(KeyboardInterrupt()))
    Sent.at = None
    try:
        solve(plan, progress=Interrupting(share), **options)
    except KeyboardInterrupt:
        return time.perf_counter() - Sent.at
    finally:
        if handler is not None:
            signal.signal(signal.SIGALRM, handler)
    raise SystemExit(f"the solve of {plan} ended before the signal came")


def morvane():
    native = types.ModuleType("Spinwright")
    native.modified_fibonacci_1 = native.modified_fibonacci_2 = (1).__add__
    native.get_base_units = lambda *a: itertools.repeat(10**9)
    native.max_bets = lambda *a: [0, 0, 0, 0, 0, 1000]
    for name in ("is_light", "can_I_bet", "bet_time_closed"):
        setattr(native, name, operator.eq)  # never true: a session waits for ever
    sys.modules.setdefault("Spinwright", native)
    sys.modules.setdefault("Trendwick", types.ModuleType("Trendwick"))
    import Morvane

    Morvane.Spinwright = native
    Morvane.time = types.SimpleNamespace(time=lambda: 0.0, sleep=lambda s: None)
    return Morvane


def signal_figures(repeat: int):
    m = morvane()
    quiet = contextlib.redirect_stdout(io.StringIO())
    calls = [
        ("Morvane_Simulator, one long session", lambda: m.Morvane_Simulator(0.01, 10**6, 10**5, 10**5)),
        ("Morvane_Percentage", lambda: m.Morvane_Percentage(1, 10000, 1000, 3000)),
        ("Morvane_Optimal_Base_Unit, endless offer", lambda: m.Morvane_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 30)),
        ("Morvane_Strategy, rounds never open",
         lambda: m.Morvane_Strategy("c", "t", "EUR", 1, 100, 10, 50, None, "p@x", "v", False)),
    ]
    for label, call in calls:
        with quiet:
            worst = max(latency(call, 0.3) for _ in range(repeat))
        yield label, worst
    for label, plan, share, options in [
        ("exact_odds, building", SOLVE_LARGE, 0.0, {}),
        ("exact_odds, solving", SOLVE_LARGE, 0.3, {}),
        ("exact_odds per_state, building", SOLVE_PER_STATE, 0.0, {"per_state": True}),
        ("exact_odds per_state, solving", SOLVE_PER_STATE, 0.3, {"per_state": True}),
    ]:
        yield label, max(solve_latency(plan, share, **options) for _ in range(repeat))


# -- 2. the ticker -----------------------------------------------------------

def hashing(seconds: float):
    """Processor load without the GIL: hashlib releases it for large data."""
    data = os.urandom(1 << 24)

    def work():
        end = time.perf_counter() + seconds
        done = threading.Event()

        def burn():
            while time.perf_counter() < end:
                hashlib.sha256(data).digest()
            done.set()

        threading.Thread(target=burn).start()
        done.wait()

    return work


# -- 3. two threads ----------------------------------------------------------

def both(plans) -> float:
    start = time.perf_counter()
    threads = [threading.Thread(target=solve, args=(plan,)) for plan in plans]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return time.perf_counter() - start


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3, help="runs per figure (default: 3)")
    args = parser.parse_args()
    print(f"CPython {sys.version.split()[0]} on {sys.platform}, {os.cpu_count()} processors")

    signal_kind = "SIGALRM from an interval timer" if hasattr(signal, "setitimer") else "_thread.interrupt_main()"
    print(f"\n1. Signal ({signal_kind}) to exception, worst of {args.repeat} (target 0.100 s)")
    for label, seconds in signal_figures(args.repeat):
        print(f"   {label:<44}{seconds:>8.3f} s")

    start = time.perf_counter()
    figures = solve(SOLVE_LARGE)
    solve_s = time.perf_counter() - start
    alone = ticks_per_second()
    during = ticks_per_second(lambda: solve(SOLVE_LARGE))
    loaded = ticks_per_second(hashing(solve_s))
    print(f"\n2. Ticker thread (1 ms sleeps) during a solve of {figures['states']} states ({solve_s:.1f} s)")
    print(f"   alone{alone:>32.0f} ticks/s")
    print(f"   during the solve{during:>21.0f} ticks/s  {100 * during / alone:5.1f}% (target 90%)")
    print(f"   during GIL-free hashing{loaded:>14.0f} ticks/s  {100 * loaded / alone:5.1f}% (the machine's own share)")

    one = []
    for plan in TWO_PLANS:
        start = time.perf_counter()
        solve(plan)
        one.append(time.perf_counter() - start)
    two = min(both(TWO_PLANS) for _ in range(args.repeat))
    print(f"\n3. Two plans, {' and '.join('/'.join(map(str, p)) for p in TWO_PLANS)}")
    print(f"   one thread, one after the other {sum(one):>8.2f} s")
    print(f"   two threads at once{two:>21.2f} s  (speed-up {sum(one) / two:.2f})")


if __name__ == "__main__":
    main()
