import sys
import types

import pytest

from tests.support.fakehost import FakeClock, FakeHost

# Morvane binds the host modules when it is loaded; give it placeholders so
# the import succeeds. Each test then rebinds Morvane.Spinwright and
# Morvane.Trendwick to a fresh FakeHost, as a host may.
_placeholder = FakeHost()
sys.modules.setdefault("Spinwright", _placeholder.spinwright)
sys.modules.setdefault("Trendwick", _placeholder.trendwick)

import Morvane  # noqa: E402


@pytest.fixture
def host(monkeypatch):
    fake = FakeHost()
    monkeypatch.setattr(Morvane, "Spinwright", fake.spinwright)
    monkeypatch.setattr(Morvane, "Trendwick", fake.trendwick)
    return fake


@pytest.fixture
def clock(monkeypatch):
    fake = FakeClock()
    monkeypatch.setattr(Morvane, "time", fake)
    return fake


@pytest.fixture
def lean_host(monkeypatch):
    """A FakeHost that keeps no log (so it holds no references to what the
    strategy passes), for the reference-leak and hostile-host tests."""
    fake = FakeHost(record=False)
    monkeypatch.setattr(Morvane, "Spinwright", fake.spinwright)
    monkeypatch.setattr(Morvane, "Trendwick", fake.trendwick)
    return fake


@pytest.fixture
def live(host, monkeypatch):
    """A live-session table: the fake host, with time, random and datetime
    also recorded in host.log, and a runner for Morvane_Strategy."""
    from tests.support.livesession import LiveTable

    return LiveTable(host, monkeypatch)
