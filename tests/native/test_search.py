"""The base-unit search: its output line, the candidates the host offers,
which are estimated, ties, and an empty offer."""

from __future__ import annotations

import pytest

import Morvane

LINE = "Please wait while calculating the optimal base unit ...\n"


@pytest.fixture
def sessions(monkeypatch):
    """Morvane_Simulator rebound to a recorder that wins for the base units
    in `wins` (a share per unit): the search's estimates run through it."""

    class Sessions:
        def __init__(self):
            self.wins = {}
            self.calls = []
            self.counts = {}

        def __call__(self, base_unit, initial_balance, goal, max_loss):
            count = self.counts.get(base_unit, 0)
            self.counts[base_unit] = count + 1
            self.calls.append((base_unit, initial_balance, goal, max_loss))
            return "yes" if count % 100 < self.wins.get(base_unit, 0) else "no"

        def units(self):
            return sorted({call[0] for call in self.calls}, key=repr)

    recorder = Sessions()
    monkeypatch.setattr(Morvane, "Morvane_Simulator", recorder)
    return recorder


def test_best_candidate_with_its_estimate(host, sessions, capsys):
    host.answer("get_base_units", [0.5, 1, 2, 5])
    sessions.wins = {0.5: 40, 1: 55, 2: 30, 5: 10}
    assert Morvane.Morvane_Optimal_Base_Unit("Casino", "Table", "EUR", 100, 20, 50) == (1, 55.0)
    assert capsys.readouterr().out == LINE  # once, and the estimates print nothing
    assert len(sessions.calls) == 4 * 10000
    assert host.names() == ["get_base_units"]
    assert host.calls("get_base_units") == [(("Casino", "Table", "EUR"), {})]


def test_tie_goes_to_the_earliest_candidate(host, sessions, capsys):
    host.answer("get_base_units", [2, 1, 3])
    sessions.wins = {2: 30, 1: 60, 3: 60}
    result = Morvane.Morvane_Optimal_Base_Unit("c", "t", "EUR", 100, 20, 50)
    assert result == (1, 60.0) and type(result) is tuple


@pytest.mark.parametrize(
    "initial_balance, goal, max_loss, estimated",
    [
        (100, 20, 5, [1, 5]),  # equal to the loss limit: eligible; 5.01 is not
        (100, 5, 50, [1, 5]),  # equal to the goal
        (5, 50, 50, [1, 5]),  # equal to the bankroll
        (100, 20, 4.99, [1]),
    ],
)
def test_eligibility(host, sessions, capsys, initial_balance, goal, max_loss, estimated):
    host.answer("get_base_units", [1, 5, 5.01])
    sessions.wins = {1: 10, 5: 20, 5.01: 90}
    best = 5 if 5 in estimated else 1
    assert Morvane.Morvane_Optimal_Base_Unit("c", "t", "EUR", initial_balance, goal, max_loss) == (
        best, {1: 10.0, 5: 20.0}[best])
    assert sessions.units() == sorted(estimated, key=repr)


def test_no_eligible_candidate_gives_the_first_with_zero(host, sessions, capsys):
    host.answer("get_base_units", [50, 10, 20])
    assert Morvane.Morvane_Optimal_Base_Unit("c", "t", "EUR", 100, 5, 5) == (50, 0.0)
    assert sessions.calls == []


def test_empty_offer_is_a_value_error(host, sessions, capsys):
    host.answer("get_base_units", [])
    with pytest.raises(ValueError, match=r"^Morvane_Optimal_Base_Unit\(\): the host offered no base units"):
        Morvane.Morvane_Optimal_Base_Unit("c", "t", "EUR", 100, 20, 50)
    assert capsys.readouterr().out == LINE


def test_line_comes_before_the_host_call(host, sessions, capsys):
    error = ConnectionError("no table")
    host.fail("get_base_units", error)
    with pytest.raises(ConnectionError) as caught:
        Morvane.Morvane_Optimal_Base_Unit("c", "t", "EUR", 100, 20, 50)
    assert caught.value is error
    assert capsys.readouterr().out == LINE


def test_candidates_as_a_tuple_of_host_numbers(host, sessions, capsys):
    class Units(float):
        pass

    offered = (Units(0.5), Units(1.0))
    host.answer("get_base_units", offered)
    sessions.wins = {0.5: 1, 1.0: 2}
    unit, percentage = Morvane.Morvane_Optimal_Base_Unit("c", "t", "EUR", 100, 20, 50)
    assert unit is offered[1] and percentage == 2.0


def test_search_with_real_sessions(host, capsys):
    # Through the module's own simulator: a unit that can never lose more
    # than the limit allows is estimated and wins sometimes; 0.0 for one
    # that is above the loss limit.
    host.answer("get_base_units", [1, 31])
    unit, percentage = Morvane.Morvane_Optimal_Base_Unit("c", "t", "EUR", 40, 4, 30)
    assert unit == 1 and 0.0 < percentage <= 100.0
    assert host.count("modified_fibonacci_1") > 10000
    assert capsys.readouterr().out == LINE
