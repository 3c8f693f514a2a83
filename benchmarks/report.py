"""Times `morvane report` on the first benchmark plan (base unit 1, balance
1000, goal 100, loss limit 300) as a player runs it, then each part of the
work in one process: the exact picture, the 10000-session estimate, flat
betting, the session at the table, loading matplotlib and each chart.

    .venv/bin/python -m benchmarks.report [--repeat N]

The command's times are the best of N runs, wall clock and the child's CPU
time (interpreter start-up and imports included).
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

PLAN = {"base_unit": 1, "balance": 1000, "goal": 100, "max_loss": 300, "table": "Classic Roulette",
        "currency": "EUR"}
NO_CAPS = {"cap_dozen": None, "cap_column": None, "flat_stakes": False}  # the table's own progressions
OPTIONS = ["--base-unit", "1", "--balance", "1000", "--goal", "100", "--max-loss", "300", "--seed", "7"]


def command_times(repeat: int) -> tuple[float, float]:
    best_wall = best_cpu = float("inf")
    with tempfile.TemporaryDirectory() as folder:
        for _ in range(repeat):
            before = os.times()
            started = time.perf_counter()
            subprocess.run([sys.executable, "-m", "morvane_table", "report", *OPTIONS, "-o",
                            str(Path(folder) / "report.html")], check=True, capture_output=True)
            wall = time.perf_counter() - started
            after = os.times()
            best_wall = min(best_wall, wall)
            best_cpu = min(best_cpu, (after.children_user - before.children_user)
                           + (after.children_system - before.children_system))
    return best_wall, best_cpu


def parts() -> list:
    """(name, seconds) of each part of a report, in one process."""
    return list(_parts())


def _parts():
    import contextlib
    import io

    started = time.perf_counter()

    def lap(name):
        nonlocal started
        now = time.perf_counter()
        result = (name, now - started)
        started = now
        return result

    with contextlib.redirect_stderr(io.StringIO()), contextlib.redirect_stdout(io.StringIO()):
        from morvane_table.planning.estimate import estimated
        from morvane_table.planning.exact import solved
        from morvane_table.reports import charts as report_charts, page as report_page, plan as plan_report

        yield lap("imports")
        args = argparse.Namespace(**PLAN)
        exact = solved(args, NO_CAPS)
        yield lap("exact picture (length, exposure)")
        estimated(args, 7, NO_CAPS)
        yield lap("estimate, 10000 sessions")
        plan_report.flat_comparison(args, exact["states"])
        yield lap("flat betting")
        _, chart = plan_report.session_at_table(args, 7, NO_CAPS)
        yield lap("session at the table")
        from matplotlib.figure import Figure  # noqa: F401

        yield lap("loading matplotlib")
        start, target, floor = report_page.bounds(PLAN)
        report_charts.final_balance_chart(exact, start, target, floor, "EUR")
        yield lap("chart: final balance")
        report_charts.length_chart(exact["length"])
        yield lap("chart: length")
        report_charts.exposure_chart(exact["exposure"], "EUR")
        yield lap("chart: exposure")
        report_charts.session_chart(chart)
        yield lap("chart: session")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3, help="runs of the command (default: 3)")
    args = parser.parse_args()
    wall, cpu = command_times(args.repeat)
    print(f"morvane report {' '.join(OPTIONS)}: {wall:.2f} s wall, {cpu:.2f} s CPU (best of {args.repeat})")
    print("its parts, in one process:")
    for name, seconds in parts():
        print(f"  {name:<36}{1000 * seconds:>8.0f} ms")


if __name__ == "__main__":
    main()
