"""Times the offline evaluation: one Morvane_Percentage estimate (10000
simulated sessions) against the plain-Python model of the tests, run in the
same process on the same seed, for three fixed workloads.

    .venv/bin/python -m benchmarks.evaluate [--repeat N]

The progressions are the stand-in host's: 1, 1, 2, 3, 5, 8, ... for the dozen
and 1, 1, 1, 2, 3, 5, ... for the column, answered from a precomputed table
so that the host side costs what a cheap host function costs. Times are the
process CPU time (so that other load on the machine counts less), best of N
runs; every run starts from the same seed, and the script checks that the
module and the model agree on the estimate and on the generator's final
state.
"""

from __future__ import annotations

import argparse
from array import array
import contextlib
import gc
import io
import os
import random
import resource
import sys
import time
import tracemalloc
import types

from tests.support import model

WORKLOADS = [(1, 1000, 100, 300), (0.5, 500, 50, 200), (2, 2000, 1000, 1000)]
SEED = 20240601


def _series(lead: int, length: int = 2000) -> list[int]:
    values = [1] * (lead + 2)
    while len(values) < length:
        values.append(values[-1] + values[-2])
    return values


DOZEN = _series(0)
COLUMN = _series(1)


def modified_fibonacci_1(step):
    return DOZEN[step]


def modified_fibonacci_2(step):
    return COLUMN[step]


def stand_in_host() -> types.ModuleType:
    spinwright = types.ModuleType("Spinwright")
    spinwright.modified_fibonacci_1 = modified_fibonacci_1
    spinwright.modified_fibonacci_2 = modified_fibonacci_2
    return spinwright


class CountingRandom:
    """Counts the spins (one randint call per round) of a model run."""

    def __init__(self):
        self.spins = 0

    def randint(self, a, b):
        self.spins += 1
        return random.randint(a, b)


def best_time(run, repeat: int) -> tuple[float, object]:
    best, value = float("inf"), None
    for _ in range(repeat):
        random.seed(SEED)
        gc.collect()
        start = time.process_time()
        value = run()
        best = min(best, time.process_time() - start)
    return best, value


def rss_reader():
    """Resident set size in KiB, read from a descriptor opened once (Linux);
    elsewhere the peak, which is the best the standard library has."""
    try:
        fd = os.open("/proc/self/statm", os.O_RDONLY)
    except OSError:
        return lambda: resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    page_kib = resource.getpagesize() // 1024
    return lambda: int(os.pread(fd, 128, 0).split()[1]) * page_kib


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5, help="runs of the module per workload (model: half)")
    args = parser.parse_args()

    spinwright = stand_in_host()
    sys.modules.setdefault("Spinwright", spinwright)
    sys.modules.setdefault("Trendwick", types.ModuleType("Trendwick"))
    import Morvane

    Morvane.Spinwright = spinwright
    Morvane.random = random

    def estimate(workload):
        with contextlib.redirect_stdout(io.StringIO()):
            return Morvane.Morvane_Percentage(*workload)

    print(f"CPython {sys.version.split()[0]}, seed {SEED}, CPU seconds, best of {args.repeat}"
          f" (model: {max(1, args.repeat // 2)})")
    header = f"{'workload':<22}{'estimate %':>11}{'rounds/session':>16}{'module s':>10}{'model s':>10}{'ratio':>8}"
    print(header)
    print("-" * len(header))
    for workload in WORKLOADS:
        native_s, native = best_time(lambda: estimate(workload), args.repeat)
        native_state = random.getstate()
        model_s, modelled = best_time(
            lambda: model.percentage(*workload, spinwright=spinwright, rng=random), max(1, args.repeat // 2)
        )
        if native != modelled or random.getstate() != native_state:
            raise SystemExit(f"module and model disagree on {workload}: {native} vs {modelled}")
        counter = CountingRandom()
        random.seed(SEED)
        model.percentage(*workload, spinwright=spinwright, rng=counter)
        label = "/".join(str(v) for v in workload)
        print(
            f"{label:<22}{native:>11.2f}{counter.spins / 10000:>16.1f}{native_s:>10.3f}{model_s:>10.3f}"
            f"{model_s / native_s:>7.1f}x"
        )

    # Memory: the same estimate again and again, its output discarded.
    workload = WORKLOADS[1]
    rss_kib = rss_reader()
    readings = array("q", [0] * 18)  # filled in place: no objects kept between readings
    # Line-buffered, so that the progress lines do not pile up in a buffer.
    with open(os.devnull, "w", buffering=1) as sink, contextlib.redirect_stdout(sink):
        Morvane.Morvane_Percentage(*workload)  # warm-up
        tracemalloc.start()
        for run in range(6):
            Morvane.Morvane_Percentage(*workload)
            gc.collect()
            readings[3 * run] = tracemalloc.get_traced_memory()[0]
            readings[3 * run + 1] = sys.getallocatedblocks()
            readings[3 * run + 2] = rss_kib()
        tracemalloc.stop()
    print()
    print(f"memory across 6 more estimates of {'/'.join(map(str, workload))} (after a warm-up):")
    print("  traced by tracemalloc (B): " + " ".join(f"{value:6d}" for value in readings[0::3]))
    print("  interpreter blocks:        " + " ".join(f"{value:6d}" for value in readings[1::3]))
    print("  resident set size (KiB):   " + " ".join(f"{value:6d}" for value in readings[2::3]))

if __name__ == "__main__":
    main()
