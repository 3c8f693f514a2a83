"""Wall time of whole sessions at the simulated table on the virtual clock.

    .venv/bin/python -m benchmarks.table_session [SESSIONS]

Plays SESSIONS seeded sessions of Morvane_Strategy per table (no chart
rendering, records in a temporary folder) and prints the wall time per
session, the spins played and the simulated time they stood for.
"""

from __future__ import annotations

import statistics
import sys
import tempfile
import time
from pathlib import Path

from morvane_table.play.session import PlaySettings, play

SETUPS = {
    "Classic Roulette": dict(base_unit=0.5, balance=100, goal=20, max_loss=50),
    "Instant Roulette": dict(base_unit=0.2, balance=100, goal=20, max_loss=50),
    "High Roller Roulette": dict(base_unit=5, balance=1000, goal=200, max_loss=500),
}


def main(sessions: int) -> None:
    print(f"{'table':<22} {'sessions':>8} {'wall ms/session':>16} {'max ms':>8} {'spins/session':>14}"
          f" {'simulated min/session':>22}")
    with tempfile.TemporaryDirectory() as folder:
        for table, money in SETUPS.items():
            walls, spins, simulated = [], [], []
            for seed in range(sessions):
                settings = PlaySettings(table=table, currency="EUR", seed=seed, chart=None,
                                        db=Path(folder) / "records.sqlite3", outbox=Path(folder) / "outbox", **money)
                start = time.perf_counter()
                result = play(settings, log=lambda line: None)
                walls.append(time.perf_counter() - start)
                spins.append(result.series[0][-1])
                simulated.append(result.table.clock.time() - result.table.opened_at)
            print(f"{table:<22} {sessions:>8} {1000 * statistics.mean(walls):>16.1f} {1000 * max(walls):>8.1f}"
                  f" {statistics.mean(spins):>14.1f} {statistics.mean(simulated) / 60:>22.1f}")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 20)
