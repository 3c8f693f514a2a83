"""Times `morvane explore`'s map and `morvane backtest`'s replay.

    .venv/bin/python -m benchmarks.explore [--repeat N] [--spins N]

- The 25 x 25 map of the 1/1000/100/300 plan's neighbourhood (base unit 1,
  bankroll 1000, goals 76 to 124 and loss limits 276 to 324 by 2): solved
  by anti-diagonals on one thread and on two, and plan by plan on two (the
  way without exact_odds_diagonal), with wall and CPU time (the best of N
  runs). CPU time above wall time means both cores worked; the machine is
  shared, so the wall time of two threads depends on what else runs.
- The replay of a fair history of N spins (default 100,000) through the
  live strategy at the patient table, with the sessions it played.
"""

from __future__ import annotations

import argparse
import random
import time

from morvane_table.planning import planmap
from morvane_table.play.backtest import BacktestSettings, replay

GOALS = planmap.amounts(7600, 12400, 200)
LOSSES = planmap.amounts(27600, 32400, 200)


def timed(work, repeat: int):
    best_wall = best_cpu = float("inf")
    result = None
    for _ in range(repeat):
        wall, cpu = time.perf_counter(), time.process_time()
        result = work()
        best_wall = min(best_wall, time.perf_counter() - wall)
        best_cpu = min(best_cpu, time.process_time() - cpu)
    return best_wall, best_cpu, result


def maps(repeat: int) -> None:
    print(f"map of {len(GOALS)} goals x {len(LOSSES)} loss limits, base unit 1, bankroll 1000:")
    print(f"  {'method':<10} {'threads':>7} {'wall s':>8} {'cpu s':>8} {'cpu/wall':>9}")
    figures = None
    for diagonals, threads in ((True, 1), (True, 2), (False, 2)):
        wall, cpu, plan_map = timed(lambda: planmap.compute(1, 1000, GOALS, LOSSES, threads, None, diagonals), repeat)
        method = "diagonals" if diagonals else "plans"
        print(f"  {method:<10} {threads:>7} {wall:>8.3f} {cpu:>8.3f} {cpu / wall:>9.2f}")
        cells = [c.probability for c in plan_map.all_cells()]
        if figures is not None:
            worst = max(abs(a - b) for a, b in zip(cells, figures))
            print(f"  {'':<10} {'':>7} largest difference from the first: {worst:.1e} points")
        figures = cells


def backtest(spins: int, repeat: int) -> None:
    rng = random.Random(1)
    numbers = [rng.randint(0, 36) for _ in range(spins)]
    settings = BacktestSettings(0.5, 100, 20, 50, "Classic Roulette", "EUR", seed=1)
    wall, cpu, result = timed(lambda: replay(settings, numbers), repeat)
    goals = sum(s.stopped_by == "goal" for s in result.sessions)
    print(f"backtest of {spins} spins (0.5/100/20/50 at Classic Roulette): {wall:.2f} s wall, {cpu:.2f} s cpu,"
          f" {len(result.sessions)} sessions, {goals} goals, {1e6 * wall / spins:.0f} us per spin")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--spins", type=int, default=100_000)
    args = parser.parse_args()
    maps(args.repeat)
    backtest(args.spins, 1)


if __name__ == "__main__":
    main()
