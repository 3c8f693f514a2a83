"""The exact solver's picture on every core: the exposure's solves per step,
the length's second solve and the rounds played forward run side by side
on MORVANE_ODDS_THREADS threads (read once per process, so each case runs
in a child interpreter). Every figure is the one a single thread gives,
and every thread started ends with the call, also when it is interrupted."""

from __future__ import annotations

import json
import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]

FIGURES = """
import Morvane_odds
from tests.support.fakehost import column_multiplier, dozen_multiplier
from morvane_table.table.progression import plan_progressions

# The chips (one thread whatever the count) where they take a second or less.
plans = [
    ((0.5, 5000, 500, 1400, dozen_multiplier, column_multiplier), {"length": True, "exposure": True, "rounds": 400,
                                                                   "chips": False}),
    ((0.5, 5000, 500, 1400, dozen_multiplier, column_multiplier), {"exposure": True, "chips": False}),
    ((0.5, 5000, 500, 1400, dozen_multiplier, column_multiplier), {"length": True, "chips": False}),
    ((1, 1000, 100, 300, dozen_multiplier, column_multiplier), {"length": True, "exposure": True, "per_state": True}),
    ((0.125, 100, 10, 30, *plan_progressions(cap_dozen=8, cap_column=5)), {"length": True, "exposure": True,
                                                                          "rounds": 50}),
]
for plan, options in plans:
    print(repr(Morvane_odds.exact_odds(*plan, **options)))
"""


def child(script: str, threads: int) -> str:
    env = {**os.environ, "MORVANE_ODDS_THREADS": str(threads), "PYTHONPATH": str(ROOT)}
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, cwd=ROOT,
                          timeout=600)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_every_figure_is_the_one_a_single_thread_gives():
    one = child(FIGURES, 1)
    assert len(one.splitlines()) == 5
    assert child(FIGURES, 2) == one


ENDING = """
import _thread, json, os
import Morvane_odds
from tests.support.fakehost import column_multiplier, dozen_multiplier

plan = (0.2, 5000, 500, 1400, dozen_multiplier, column_multiplier)
parts = {"length": True, "exposure": True, "rounds": 300, "chips": False}

def threads():
    return len(os.listdir("/proc/self/task"))

before = threads()
seen = []
Morvane_odds.exact_odds(*plan, **parts, progress=lambda share: seen.append(threads()))
after_call = threads()

class Stop(Exception):
    pass

def stopping(error, at):
    def progress(share):
        seen.append(threads())
        if share > at:
            if error is KeyboardInterrupt:
                _thread.interrupt_main()
            else:
                raise error
    return progress

ended = {}
# The share runs through the solve (to 0.25), the exposure with the
# length's solve (to 0.5), the length's rounds (to 0.75) and the rounds.
for name, error, at in [("exposure, Ctrl-C", KeyboardInterrupt, 0.3), ("exposure, raised", Stop, 0.3),
                        ("length", KeyboardInterrupt, 0.55), ("rounds", KeyboardInterrupt, 0.8)]:
    try:
        Morvane_odds.exact_odds(*plan, **parts, progress=stopping(error, at))
    except (KeyboardInterrupt, Stop):
        ended[name] = threads()
print(json.dumps({"before": before, "most": max(seen), "after_call": after_call, "ended": ended}))
"""


@pytest.mark.skipif(sys.platform != "linux" or not pathlib.Path("/proc/self/task").is_dir(),
                    reason="counts the process's threads in Linux's /proc")
def test_threads_end_with_the_call_also_when_it_is_interrupted():
    found = json.loads(child(ENDING, 2))
    before = found["before"]
    assert found["most"] > before  # the crew ran
    assert found["after_call"] == before
    assert found["ended"] == dict.fromkeys(["exposure, Ctrl-C", "exposure, raised", "length", "rounds"], before)
