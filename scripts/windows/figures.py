"""Prints the figures the modules compute, one per line, so that two builds
can be compared line by line: scripts/test-windows runs it on Linux and on
the Windows interpreter and fails on any difference.

Every figure is printed with repr (floats to the last bit): seeded estimates
and the generator's state after them, a run of simulated sessions, the base
unit search, the exact odds with their residuals and the plan's picture
(capped and flat plans too), and one session at the simulated table.
"""

from __future__ import annotations

import contextlib
import hashlib
import io
import random
import sys
import tempfile
import types
from pathlib import Path


def fibonacci_from(lead: int, length: int = 400) -> list[int]:
    values = [1] * (lead + 2)
    while len(values) < length:
        values.append(values[-1] + values[-2])
    return values


DOZEN = fibonacci_from(0)  # 1, 1, 2, 3, 5, ...
COLUMN = fibonacci_from(1)  # 1, 1, 1, 2, 3, ...
BASE_UNITS = [0.1, 0.2, 0.5, 1, 2, 5, 10]


def host() -> types.ModuleType:
    spinwright = types.ModuleType("Spinwright")
    spinwright.modified_fibonacci_1 = DOZEN.__getitem__
    spinwright.modified_fibonacci_2 = COLUMN.__getitem__
    spinwright.get_base_units = lambda casino, table, currency: list(BASE_UNITS)
    return spinwright


def state_digest() -> str:
    return hashlib.sha256(repr(random.getstate()).encode()).hexdigest()[:16]


def evaluation(Morvane):
    workloads = [(1, 1000, 100, 300), (0.5, 500, 50, 200), (2, 2000, 1000, 1000), (0.3, 100.7, 20.15, 50)]
    for seed in (1, 20240601):
        for workload in workloads:
            random.seed(seed)
            estimate = Morvane.Morvane_Percentage(*workload)
            yield f"estimate seed={seed} {workload}", f"{estimate!r} state={state_digest()}"
    random.seed(7)
    answers = "".join("y" if Morvane.Morvane_Simulator(0.5, 100, 20, 50) == "yes" else "n" for _ in range(200))
    yield "simulator seed=7 x200", f"{answers} state={state_digest()}"
    random.seed(3)
    best = Morvane.Morvane_Optimal_Base_Unit("casino", "table", "EUR", 100, 20, 50)
    yield "optimal base unit seed=3", f"{best!r} state={state_digest()}"


def figures_text(odds: dict) -> str:
    """The solver's figures; the final balances (thousands of them) as a digest of their repr."""
    shown = {key: (hashlib.sha256(repr(value).encode()).hexdigest()[:16] if key == "final_balances" else value)
             for key, value in odds.items()}
    return repr(sorted(shown.items()))


def exact(Morvane_odds):
    plans = [(1, 1000, 100, 300), (0.5, 500, 50, 200), (2, 2000, 1000, 1000), (0.125, 1000, 100, 300),
             (0.3, 100.7, 20.15, 50)]
    for plan in plans:
        odds = Morvane_odds.exact_odds(*plan, DOZEN.__getitem__, COLUMN.__getitem__)
        yield f"exact odds {plan}", figures_text(odds)
    for plan in plans[0], plans[-1]:
        odds = Morvane_odds.exact_odds(*plan, DOZEN.__getitem__, COLUMN.__getitem__, length=True, exposure=True)
        yield f"exact picture {plan}", figures_text(odds)
    odds = Morvane_odds.exact_odds(0.5, 500, 50, 200, DOZEN.__getitem__, COLUMN.__getitem__, per_state=True,
                                   length=True, exposure=True)
    yield "exact picture per state (0.5, 500, 50, 200)", figures_text(odds)
    # Stakes that stop growing: the merged top and its bound, the cut top and
    # its escape (each picked by a count the same on every platform).
    capped = (lambda step: min(DOZEN[step], 8), lambda step: min(COLUMN[step], 5))
    changing = (lambda step: min(DOZEN[step], 8) if step < 150 else 32, capped[1])
    for name, progressions in (("capped", capped), ("flat", (lambda step: 1,) * 2), ("changing", changing)):
        for per_state in (False, True):
            odds = Morvane_odds.exact_odds(0.5, 100, 10, 30, *progressions, per_state=per_state)
            yield f"exact odds {name} per_state={per_state} (0.5, 100, 10, 30)", figures_text(odds)
    diagonals = [(1, 1000, [124, 100, 76], [276, 300, 324]), (0.3, 100.7, [20.15, 10.15, 5.3], [50, 60, 64.85])]
    for base_unit, balance, goals, losses in diagonals:
        figures = Morvane_odds.exact_odds_diagonal(base_unit, balance, goals, losses, DOZEN.__getitem__,
                                                   COLUMN.__getitem__)
        yield (f"exact odds diagonal ({base_unit}, {balance}, {goals}, {losses})",
               repr([None if f is None else sorted(f.items()) for f in figures]))


def table_session():
    from morvane_table.play.session import PlaySettings, play

    with tempfile.TemporaryDirectory() as directory:
        folder = Path(directory)
        for seed, table, base_unit in ((3, "Classic Roulette", 0.5), (9, "Instant Roulette", 0.2)):
            settings = PlaySettings(base_unit=base_unit, balance=100, goal=20, max_loss=50, table=table,
                                    currency="EUR", seed=seed, chart=folder / f"{seed}.png",
                                    db=folder / f"{seed}.sqlite3", outbox=folder / f"outbox{seed}")
            result = play(settings, log=lambda line: None)
            spins, balances = result.series
            yield f"table session {table} seed={seed}", (
                f"outcome={result.record['outcome']} final={result.record['final_balance']!r} "
                f"table={result.table_balance!r} spins={len(spins)} balances={balances!r}")


def backtest():
    from morvane_table.play.backtest import BacktestSettings, replay

    rng = random.Random(5)
    numbers = [rng.randint(0, 36) for _ in range(3000)]
    result = replay(BacktestSettings(0.5, 100, 20, 50, "Classic Roulette", "EUR", seed=1), numbers)
    yield "backtest 3000 spins seed=5", repr([(s.first_spin, s.spins, s.outcome, s.final_balance, s.table_result)
                                              for s in result.sessions])


def main() -> None:
    sys.modules.setdefault("Spinwright", host())
    sys.modules.setdefault("Trendwick", types.ModuleType("Trendwick"))
    import Morvane
    import Morvane_odds

    Morvane.Spinwright = host()
    with contextlib.redirect_stdout(io.StringIO()):  # the estimates' "Please wait" lines
        lines = [*evaluation(Morvane), *exact(Morvane_odds), *table_session(), *backtest()]
    for name, value in lines:
        print(f"{name}: {value}")


if __name__ == "__main__":
    main()
