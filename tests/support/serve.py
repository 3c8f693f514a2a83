"""Helpers of the planner page's tests: a record database of known
sessions, and the `morvane serve` command run as a process."""

from __future__ import annotations

import re
import signal
import subprocess
import sys

from morvane_table.records.database import Records
from morvane_table.records.details import SessionDetails

# (date, table, base unit, start, goal, final balance, outcome, balances)
SESSIONS = (
    ("03/01/2026", "Classic Roulette", 1, 200, 40, 240, "Won", [200, 198, 205, 240]),
    ("10/01/2026", "Instant Roulette", 0.5, 100, 20, 50, "Lost", [100, 90, 70, 50]),
    ("15/02/2026", "Classic Roulette", 1, 200, 40, 100, "Lost", [200, 150, 100]),
    ("01/03/2026", "Classic Roulette", 2, 400, 80, 480, "Won", [400, 420, 480]),
)


def fixture_database(path):
    """A record database holding SESSIONS, each stored as the table stores one."""
    for date, table, unit, start, goal, final, outcome, balances in SESSIONS:
        records = Records(path)
        records.save_series(list(range(len(balances))))
        records.save_series(balances)
        records.save_record([date, "Simulated Casino", "Morvane", unit, start, goal, final, outcome, "0:01:00"],
                            SessionDetails(table, "EUR", seed=7, goal=goal, max_loss=start // 2,
                                           spins=len(balances) - 1))
    return path


class Served:
    """`morvane serve --no-browser` in a process of its own, at its printed URL."""

    def __init__(self, *options):
        # The environment as it is: the sanitized run's preloads go with the interpreter that loads its modules.
        self.process = subprocess.Popen([sys.executable, "-m", "morvane_table", "serve", "--no-browser", *options],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        found = re.search(r"http://\S+/", line)
        if found is None:
            self.process.kill()
            raise RuntimeError(f"morvane serve printed {line!r}; {self.process.stderr.read()}")
        self.url = found.group(0)

    def stop(self):
        """Ctrl-C, as a player stops it: (status, standard error). Windows
        sends Ctrl-C to a console, not to a process: there it is ended."""
        if sys.platform == "win32":
            self.process.terminate()
        else:
            self.process.send_signal(signal.SIGINT)
        _, err = self.process.communicate(timeout=30)
        return self.process.returncode, err
