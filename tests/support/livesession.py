"""A live-session table for the tests: the recording fake host, with the
module's `time`, `random` and `datetime` also recorded in ``host.log`` (as
``time``, ``sleep``, ``randint`` and ``now``), so one log shows every call
and pause of a session in order, and each can be scripted or made to fail."""

from __future__ import annotations

import datetime
import os
import types

import Morvane

CASINO = "Casino"
TABLE = "Table 7"
CT = (CASINO, TABLE)

SESSION = dict(
    casino=CASINO, table=TABLE, currency="EUR", base_unit=1, initial_balance=100, goal=3, max_loss=50,
    center="ignored", to_addr="player@example.org", version="v2", liveStats=True,
)

# The build's sender address of the report (its documented default, unless
# the build was configured with another MORVANE_REPORT_SENDER).
REPORT_SENDER = os.environ.get("MORVANE_REPORT_SENDER", "support@morvane.example")

# The day the fake calendar reports (the fifth of March).
TODAY = datetime.datetime(2026, 3, 5, 21, 30)


class Pocket:
    """A winning number the host knows only by its equality with ints."""

    def __init__(self, n):
        self.n = n

    def __eq__(self, other):
        return other == self.n

    __hash__ = None

    def __repr__(self):
        return f"Pocket({self.n})"


def call(name, *args, **kwargs):
    return (name, args, kwargs)


class LiveTable:
    def __init__(self, host, monkeypatch):
        self.host = host
        host.copy_lists = True
        monkeypatch.setattr(Morvane, "time", types.SimpleNamespace(time=host.recorder("time"),
                                                                    sleep=host.recorder("sleep")))
        monkeypatch.setattr(Morvane, "random", types.SimpleNamespace(randint=host.recorder("randint")))
        monkeypatch.setattr(Morvane, "datetime", types.SimpleNamespace(now=host.recorder("now")))
        host.answer("time", sequence=[1000.0, 1059.9])
        host.answer("now", TODAY)

    def play(self, **changes):
        return Morvane.Morvane_Strategy(**dict(SESSION, **changes))

    @property
    def log(self):
        return self.host.log
