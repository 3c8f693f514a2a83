"""Times the exact solver (Morvane_odds.exact_odds) on the three evaluation
workloads and on finer base units (a cents grid of 1 and of 10), on base
units far below a cent, and on plans whose stakes stop growing (flat
betting, the progressions capped at 8 and 5), with its states, iterations,
residual and the memory it needs; then the first plans with the parts of
the picture that cost further solves (length=True, exposure=True, both),
beside the probability alone.

    .venv/bin/python -m benchmarks.exact_odds [--repeat N]

The workloads and progressions are those of benchmarks/evaluate.py (the
stand-in host's: 1, 1, 2, 3, 5, 8, ... for the dozen and 1, 1, 1, 2, 3, 5, ...
for the column). Times are process CPU time, the best of N runs (one run for
a plan that takes more than a few seconds). The peak memory of a solve is
measured in a child process per plan.
"""

from __future__ import annotations

import argparse
import pathlib
import subprocess
import sys
import time

from benchmarks.evaluate import COLUMN, DOZEN, WORKLOADS  # the estimate's benchmark: same plans, same progressions

HERE = pathlib.Path(__file__).resolve()
FINE = [(0.125, 1000, 100, 300), (0.1, 500, 50, 200)]
TINY = [(1e-5, 100, 10, 30), (1e-7, 100, 10, 30)]
# (plan, progressions): the stand-in's plan_progressions options.
SETTLED = [((1, 100, 10, 30), {"flat_stakes": True}), ((1, 100, 10, 30), {"cap_dozen": 8, "cap_column": 5}),
           ((0.125, 100, 10, 30), {"cap_dozen": 8, "cap_column": 5}),
           ((0.125, 1000, 100, 300), {"cap_dozen": 8, "cap_column": 5})]
SLOW = 5.0  # seconds: such a plan is timed once

PARTS = [("length", {"length": True}), ("exposure", {"exposure": True}),
         ("both", {"length": True, "exposure": True})]


def progressions(options):
    if options is None:
        return DOZEN.__getitem__, COLUMN.__getitem__
    from morvane_table.table.progression import plan_progressions

    return plan_progressions(**options)


def solve(plan, options=None, **parts):
    import Morvane_odds

    return Morvane_odds.exact_odds(*plan, *progressions(options), **parts)


def best_time(plan, options, repeat: int, **parts):
    best, figures = float("inf"), None
    for _ in range(repeat):
        start = time.process_time()
        figures = solve(plan, options, **parts)
        best = min(best, time.process_time() - start)
        if best > SLOW:
            break
    return best, figures


_CHILD = """
import Morvane_odds
from benchmarks import exact_odds

def high_water():
    # VmHWM starts afresh with the new program (ru_maxrss would carry the
    # parent's peak across fork and exec).
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))

before = high_water()
exact_odds.solve({plan!r}, {options!r})
print(high_water() - before)
"""


def peak_kib(plan, options) -> int | None:
    """Growth of the peak resident memory of a fresh interpreter while it
    solves `plan` (Linux only)."""
    child = subprocess.run([sys.executable, "-c", _CHILD.format(plan=plan, options=options)],
                           capture_output=True, text=True, cwd=HERE.parents[1])
    return int(child.stdout) if child.returncode == 0 else None


def mib(kib: int | None) -> str:
    return "n/a" if kib is None else f"{kib / 1024:.1f}"


def label(plan, options=None) -> str:
    text = "/".join(str(v) for v in plan)
    if options:
        text += " flat" if options.get("flat_stakes") else f" cap {options['cap_dozen']}/{options['cap_column']}"
    return text


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=10, help="runs per workload (default: 10)")
    args = parser.parse_args()

    print(f"CPython {sys.version.split()[0]}; CPU ms: best of {args.repeat} (one run above {SLOW:.0f} s)")
    header = (f"{'plan':<30}{'exact %':>14}{'rounds':>9}{'final':>10}{'states':>10}{'grid':>6}"
              f"{'iters':>6}{'residual':>10}{'CPU ms':>10}{'peak MiB':>10}")
    print(header)
    print("-" * len(header))
    alone = {}
    for plan, options in [(plan, None) for plan in WORKLOADS + FINE + TINY] + SETTLED:
        seconds, r = best_time(plan, options, args.repeat)
        alone[plan, repr(options)] = seconds
        print(f"{label(plan, options):<30}{r['probability']:>14.8g}{r['expected_rounds']:>9.1f}"
              f"{r['expected_final_balance']:>10.2f}{r['states']:>10}{r['grid_cents']:>6}{r['iterations']:>6}"
              f"{r['residual']:>10.1e}{1000 * seconds:>10.1f}{mib(peak_kib(plan, options)):>10}")

    print()
    print("The picture's parts that cost further solves: CPU ms (times the probability alone)")
    header = f"{'plan':<20}{'alone':>9}" + "".join(f"{name:>17}" for name, _ in PARTS) + f"{'steps':>7}{'p99 rounds':>12}"
    print(header)
    print("-" * len(header))
    for plan in WORKLOADS + FINE[:1]:
        base = alone[plan, repr(None)]
        row = f"{label(plan):<20}{1000 * base:>9.1f}"
        for _, parts in PARTS:
            seconds, r = best_time(plan, None, max(1, args.repeat // 3), **parts)
            row += f"{1000 * seconds:>10.1f} ({seconds / base:>4.1f})"
        print(row + f"{len(r['exposure']):>7}{r['length']['percentiles'][99]:>12}")


if __name__ == "__main__":
    main()
