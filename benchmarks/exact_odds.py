"""Times the exact solver (Morvane_odds.exact_odds) on the three evaluation
workloads and on finer base units (a cents grid of 1 and of 10), with its
states, iterations, residual and the memory it needs; then the same plans
with the parts of the picture that cost further solves (length=True,
exposure=True, both), beside the probability alone.

    .venv/bin/python benchmarks/exact_odds.py [--repeat N]

The workloads and progressions are those of benchmarks/evaluate.py (the
stand-in host's: 1, 1, 2, 3, 5, 8, ... for the dozen and 1, 1, 1, 2, 3, 5, ...
for the column). Times are process CPU time, the best of N runs. The peak
memory of a solve is measured in a child process per plan.
"""

from __future__ import annotations

import argparse
import pathlib
import subprocess
import sys
import time

from evaluate import COLUMN, DOZEN, WORKLOADS  # the estimate's benchmark: same plans, same progressions

HERE = pathlib.Path(__file__).resolve()
FINE = [(0.125, 1000, 100, 300), (0.1, 500, 50, 200)]


PARTS = [("length", {"length": True}), ("exposure", {"exposure": True}),
         ("both", {"length": True, "exposure": True})]


def solve(plan, **parts):
    import Morvane_odds

    return Morvane_odds.exact_odds(*plan, DOZEN.__getitem__, COLUMN.__getitem__, **parts)


def best_time(plan, repeat: int, **parts):
    best, figures = float("inf"), None
    for _ in range(repeat):
        start = time.process_time()
        figures = solve(plan, **parts)
        best = min(best, time.process_time() - start)
    return best, figures


_CHILD = """
import sys
sys.path.insert(0, {here!r})
import exact_odds, Morvane_odds

def high_water():
    # VmHWM starts afresh with the new program (ru_maxrss would carry the
    # parent's peak across fork and exec).
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))

before = high_water()
exact_odds.solve({plan!r})
print(high_water() - before)
"""


def peak_kib(plan) -> int | None:
    """Growth of the peak resident memory of a fresh interpreter while it
    solves `plan` (Linux only)."""
    child = subprocess.run([sys.executable, "-c", _CHILD.format(here=str(HERE.parent), plan=plan)],
                           capture_output=True, text=True)
    return int(child.stdout) if child.returncode == 0 else None


def mib(kib: int | None) -> str:
    return "n/a" if kib is None else f"{kib / 1024:.1f}"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=10, help="runs per workload (default: 10)")
    args = parser.parse_args()

    print(f"CPython {sys.version.split()[0]}; CPU ms: best of {args.repeat}")
    header = (f"{'plan':<20}{'exact %':>10}{'rounds':>9}{'final':>10}{'states':>10}{'grid':>6}"
              f"{'iters':>6}{'residual':>10}{'CPU ms':>9}{'peak MiB':>10}")
    print(header)
    print("-" * len(header))
    alone = {}
    for plan in WORKLOADS + FINE:
        seconds, r = best_time(plan, args.repeat)
        alone[plan] = seconds
        label = "/".join(str(v) for v in plan)
        print(f"{label:<20}{r['probability']:>10.4f}{r['expected_rounds']:>9.1f}{r['expected_final_balance']:>10.2f}"
              f"{r['states']:>10}{r['grid_cents']:>6}{r['iterations']:>6}{r['residual']:>10.1e}"
              f"{1000 * seconds:>9.1f}{mib(peak_kib(plan)):>10}")

    print()
    print("The picture's parts that cost further solves: CPU ms (times the probability alone)")
    header = f"{'plan':<20}{'alone':>9}" + "".join(f"{name:>17}" for name, _ in PARTS) + f"{'steps':>7}{'p99 rounds':>12}"
    print(header)
    print("-" * len(header))
    for plan in WORKLOADS + FINE[:1]:
        row = f"{'/'.join(str(v) for v in plan):<20}{1000 * alone[plan]:>9.1f}"
        for _, parts in PARTS:
            seconds, r = best_time(plan, max(1, args.repeat // 3), **parts)
            row += f"{1000 * seconds:>10.1f} ({seconds / alone[plan]:>4.1f})"
        print(row + f"{len(r['exposure']):>7}{r['length']['percentiles'][99]:>12}")


if __name__ == "__main__":
    main()
