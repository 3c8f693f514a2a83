"""Times the exact solver (Morvane_odds.exact_odds) on the three evaluation
workloads and on finer base units (a cents grid of 1 and of 10), on base
units far below a cent, and on plans whose stakes stop growing (flat
betting, the progressions capped at 8 and 5), with its states, iterations,
residual and the memory it needs; then, for the evaluation workloads, the
finer base unit, the flat and capped plans (and with --large the largest
plan the default limit takes, 14 million states, and the capped plan of
4 million), the parts of the picture beside the probability alone: the
length, the exposure, a session limited to 50 and to 500 rounds, the whole
picture (length and exposure), and the whole picture on one thread. Between
the two tables, capped and flat plans beside the uncapped plan of the same
amounts, by CPU time per state, with the same chain solved state by state
(with --large also on 0.125/1000/100/300); last, the chips of the same
sessions (their moments and their distribution, level by level of the
chips' lead, also on plans whose rounded stakes make the lead fall) beside
the probability alone.

    .venv/bin/python -m benchmarks.exact_odds [--repeat N] [--large] [--levels]

--levels prints only the capped and flat plans beside the uncapped ones, on
both amounts (the larger plan's state-by-state solves with --large).

The workloads and progressions are those of benchmarks/evaluate.py (the
stand-in host's: 1, 1, 2, 3, 5, 8, ... for the dozen and 1, 1, 1, 2, 3, 5, ...
for the column). In the first table times are process CPU time, the best of
N runs (one run for a plan that takes more than a few seconds); the peak
memory of a solve is measured in a child process per plan. The parts run on
every core (MORVANE_ODDS_THREADS threads when it is set), so their table
gives wall times, the best of a few runs, and the whole picture once more in
a child process held to one thread: on a machine shared with other work,
the wall times depend on what else runs.
"""

from __future__ import annotations

import argparse
import os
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
# The largest plan the default max_states takes (14 million states), and the
# capped plan of 4.1 million: minutes for their parts, so behind --large.
LARGE = [((0.01, 4577, 443, 1567), None), SETTLED[-1]]

# Capped and flat plans beside the uncapped plan of the same amounts: the
# cost per state, and the same chain solved state by state (the way such
# plans were solved before their levels were modelled). The second plan's
# state-by-state solves take half a minute each: behind --large.
LEVELS = [(0.125, 100, 10, 30), (0.125, 1000, 100, 300)]
LEVEL_OPTIONS = [None, {"cap_dozen": 8, "cap_column": 5}, {"flat_stakes": True}]

# The chips: the table's progressions at 1, 0.125 and 0.5 on 1000/100/300, and two small plans; then
# stakes rounded to cents: at 0.07 and 0.05 every stake and credit is a whole number of cents and the
# lead only rises; at 0.125 and 0.375 a credit differs from 3 x its rounded stake by a cent or two
# either way, so the lead falls as well as rises and its levels take passes until the sessions still
# to place are below the tolerance (0.125/30/3/6.5: refused after the first passes tell how many more).
CHIPS = [((1, 1000, 100, 300), None), ((0.125, 1000, 100, 300), None), ((0.5, 1000, 100, 300), None),
         ((1, 100, 10, 30), None), ((1, 100, 10, 30), {"cap_dozen": 8, "cap_column": 5}),
         ((0.07, 10, 1, 3), None), ((0.05, 100, 10, 30), None), ((0.125, 3, 0.5, 0.8), None),
         ((0.375, 10, 1, 3), None), ((0.125, 5, 1, 1.5), None), ((0.125, 30, 3, 6.5), None),
         ((0.125, 100, 10, 30), None)]

PARTS = [("length", {"length": True}), ("exposure", {"exposure": True}), ("50 rounds", {"rounds": 50}),
         ("500 rounds", {"rounds": 500}), ("whole", {"length": True, "exposure": True})]


def progressions(options):
    if options is None:
        return DOZEN.__getitem__, COLUMN.__getitem__
    from morvane_table.table.progression import plan_progressions

    return plan_progressions(**options)


def solve(plan, options=None, **parts):
    """The solver's figures; the chips only when `chips=True` is passed (the probability alone otherwise)."""
    import Morvane_odds

    parts.setdefault("chips", False)
    return Morvane_odds.exact_odds(*plan, *progressions(options), **parts)


def best_time(plan, options, repeat: int, clock=time.process_time, **parts):
    best, figures = float("inf"), None
    for _ in range(repeat):
        start = clock()
        figures = solve(plan, options, **parts)
        best = min(best, clock() - start)
        if best > SLOW:
            break
    return best, figures


_ONE_THREAD = """
import time
from benchmarks import exact_odds

start = time.perf_counter()
exact_odds.solve({plan!r}, {options!r}, length=True, exposure=True)
print(time.perf_counter() - start)
"""


def one_thread_seconds(plan, options) -> float | None:
    """Wall time of the whole picture in a fresh interpreter held to one thread."""
    child = subprocess.run([sys.executable, "-c", _ONE_THREAD.format(plan=plan, options=options)],
                           capture_output=True, text=True, cwd=HERE.parents[1],
                           env={**os.environ, "MORVANE_ODDS_THREADS": "1"})
    return float(child.stdout) if child.returncode == 0 else None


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


def levels_table(plans, repeat: int, by_state: bool) -> None:
    """Capped and flat plans beside the uncapped plan of the same amounts; the
    state-by-state solve of the first plan, and of the others with `by_state`."""
    print()
    print("Capped and flat plans beside the uncapped one: CPU ms and microseconds per state (times the uncapped"
          " plan's), and the same chain solved state by state")
    header = (f"{'plan':<30}{'states':>10}{'iters':>6}{'CPU ms':>10}{'us/state':>10}{'ratio':>7}"
              f"{'by state: iters':>17}{'CPU ms':>10}")
    print(header)
    print("-" * len(header))
    for n, plan in enumerate(plans):
        uncapped = None
        for options in LEVEL_OPTIONS:
            seconds, r = best_time(plan, options, repeat)
            per_state = 1e6 * seconds / r["states"]
            uncapped = uncapped or per_state
            row = (f"{label(plan, options):<30}{r['states']:>10}{r['iterations']:>6}{1000 * seconds:>10.1f}"
                   f"{per_state:>10.3f}{per_state / uncapped:>7.1f}")
            if options is not None and (n == 0 or by_state):
                by_state_seconds, old = best_time(plan, options, 1, per_state=True)
                row += f"{old['iterations']:>17}{1000 * by_state_seconds:>10.1f}"
            print(row, flush=True)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=10, help="runs per workload (default: 10)")
    parser.add_argument("--large", action="store_true",
                        help="also the parts of the 14-million-state plan and of the capped plan of 4.1 million"
                             " (minutes)")
    parser.add_argument("--levels", action="store_true",
                        help="only the capped and flat plans beside the uncapped ones, on 0.125/100/10/30 and"
                             " 0.125/1000/100/300 (state by state only on the first without --large)")
    args = parser.parse_args()
    if args.repeat < 1:
        parser.error("--repeat must be at least 1")
    if args.levels:
        print(f"CPython {sys.version.split()[0]}; CPU ms: best of {args.repeat} (one run above {SLOW:.0f} s)")
        levels_table(LEVELS, args.repeat, by_state=args.large)
        return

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

    levels_table(LEVELS[:2 if args.large else 1], args.repeat, by_state=args.large)

    print()
    threads = os.environ.get("MORVANE_ODDS_THREADS") or f"{os.cpu_count()} (the machine's cores)"
    print(f"The picture's parts beside the probability alone: wall ms (times the probability alone), on {threads}"
          f" threads; 'whole' is length and exposure, '1 thread' the whole picture held to one thread")
    header = (f"{'plan':<30}{'alone':>10}" + "".join(f"{name:>19}" for name, _ in PARTS) + f"{'1 thread':>19}"
              f"{'steps':>7}{'p99 rounds':>12}")
    print(header)
    print("-" * len(header))
    plans = [(plan, None) for plan in WORKLOADS + FINE[:1]] + SETTLED[:3] + (LARGE if args.large else [])
    repeat = max(1, args.repeat // 3)
    for plan, options in plans:
        base, _ = best_time(plan, options, repeat, clock=time.perf_counter)
        row = f"{label(plan, options):<30}{1000 * base:>10.1f}"
        for _, parts in PARTS:
            seconds, r = best_time(plan, options, repeat, clock=time.perf_counter, **parts)
            row += f"{1000 * seconds:>12.1f} ({seconds / base:>4.1f})"
        one = one_thread_seconds(plan, options)
        row += f"{'n/a':>19}" if one is None else f"{1000 * one:>12.1f} ({one / base:>4.1f})"
        print(row + f"{len(r['exposure']):>7}{r['length']['percentiles'][99]:>12}", flush=True)

    print()
    print("The chips of the same sessions beside the probability alone: wall ms (times the probability alone)")
    header = f"{'plan':<30}{'alone':>10}{'chips':>19}  the chips' distribution"
    print(header)
    print("-" * len(header))
    for plan, options in CHIPS:
        base, _ = best_time(plan, options, repeat, clock=time.perf_counter)
        seconds, r = best_time(plan, options, repeat, clock=time.perf_counter, chips=True)
        chips = r["chips"]
        found = (f"{len(chips['final_chips'])} results, {chips['probability_ahead']:.4f}% ahead"
                 if "final_chips" in chips else f"refused: {chips['distribution_refused']}")
        times = f"{1000 * base:>10.1f}{1000 * seconds:>12.1f} ({seconds / base:>4.0f})"
        print(f"{label(plan, options):<30}{times}  {found}", flush=True)


if __name__ == "__main__":
    main()
