"""Argument binding of Morvane's five functions: every parameter by position
or keyword, and the interpreter's TypeError texts, in their order of checks,
for a wrongly formed call, before the body does anything."""

from __future__ import annotations

import random

import pytest

import Morvane

SIM = "Morvane_Simulator() takes exactly 4 positional arguments ({} given)"
PCT = "Morvane_Percentage() takes exactly 4 positional arguments ({} given)"
OPT = "Morvane_Optimal_Base_Unit() takes exactly 6 positional arguments ({} given)"
STR = "Morvane_Strategy() takes exactly 11 positional arguments ({} given)"

CASES = [
    # initialize_last_clicks: keywords first, then positional arguments.
    ("initialize_last_clicks", (1,), {}, "initialize_last_clicks() takes no arguments (1 given)"),
    ("initialize_last_clicks", (1, 2), {}, "initialize_last_clicks() takes no arguments (2 given)"),
    ("initialize_last_clicks", (), {"a": 1}, "initialize_last_clicks() takes no keyword arguments"),
    ("initialize_last_clicks", (1,), {"a": 1}, "initialize_last_clicks() takes no keyword arguments"),
    # Too many positional arguments comes first of all.
    ("Morvane_Simulator", (1, 2, 3, 4, 5), {}, SIM.format(5)),
    ("Morvane_Simulator", (1, 2, 3, 4, 5), {"bogus": 1, 1: 2}, SIM.format(5)),
    # Then the first parameter given neither way, by its position from 0.
    ("Morvane_Simulator", (), {}, SIM.format(0)),
    ("Morvane_Simulator", (1, 2, 3), {}, SIM.format(3)),
    ("Morvane_Simulator", (1, 2), {"goal": 3}, SIM.format(3)),
    ("Morvane_Simulator", (1,), {"goal": 3, "max_loss": 4}, SIM.format(1)),
    ("Morvane_Simulator", (1, 2, 3), {"base_unit": 1}, SIM.format(3)),
    ("Morvane_Simulator", (1, 2), {"goal": 3, "bogus": 1}, SIM.format(3)),
    ("Morvane_Simulator", (), {1: 2}, SIM.format(0)),
    # Then the remaining keywords, in the order given.
    ("Morvane_Simulator", (1, 2, 3, 4), {"base_unit": 1}, "Morvane_Simulator() got multiple values for keyword argument 'base_unit'"),
    ("Morvane_Simulator", (1, 2, 3, 4), {"bogus": 1}, "Morvane_Simulator() got an unexpected keyword argument 'bogus'"),
    ("Morvane_Simulator", (1, 2, 3, 4), {"bogus": 1, "base_unit": 1}, "Morvane_Simulator() got an unexpected keyword argument 'bogus'"),
    ("Morvane_Simulator", (1, 2, 3, 4), {"goal": 1, "bogus": 1}, "Morvane_Simulator() got multiple values for keyword argument 'goal'"),
    ("Morvane_Simulator", (1, 2, 3, 4), {1: 2}, "Morvane_Simulator() keywords must be strings"),
    ("Morvane_Simulator", (1, 2, 3, 4), {1: 2, "bogus": 1}, "Morvane_Simulator() keywords must be strings"),
    ("Morvane_Simulator", (1, 2, 3, 4), {"bogus": 1, 1: 2}, "Morvane_Simulator() got an unexpected keyword argument 'bogus'"),
    ("Morvane_Simulator", (1, 2, 3, 4), {"bäse_ünit": 1}, "Morvane_Simulator() got an unexpected keyword argument 'bäse_ünit'"),
    ("Morvane_Simulator", (1, 2, 3, 4), {"Base_unit": 1}, "Morvane_Simulator() got an unexpected keyword argument 'Base_unit'"),
    ("Morvane_Simulator", (1, 2, 3), {"max_loss": 4, "initial_balance": 1}, "Morvane_Simulator() got multiple values for keyword argument 'initial_balance'"),
    # The other functions share the rules, with their own names and counts.
    ("Morvane_Percentage", (1, 2, 3), {}, PCT.format(3)),
    ("Morvane_Percentage", (1, 2, 3, 4, 5), {}, PCT.format(5)),
    ("Morvane_Percentage", (1, 2, 3, 4), {"max_loss": 4}, "Morvane_Percentage() got multiple values for keyword argument 'max_loss'"),
    ("Morvane_Percentage", (1, 2, 3, 4), {"repetition": 10}, "Morvane_Percentage() got an unexpected keyword argument 'repetition'"),
    ("Morvane_Optimal_Base_Unit", (1, 2, 3, 4, 5), {}, OPT.format(5)),
    ("Morvane_Optimal_Base_Unit", tuple(range(7)), {}, OPT.format(7)),
    ("Morvane_Optimal_Base_Unit", (1, 2), {"goal": 1, "max_loss": 1, "initial_balance": 1}, OPT.format(2)),
    ("Morvane_Optimal_Base_Unit", tuple(range(6)), {"casino": 1}, "Morvane_Optimal_Base_Unit() got multiple values for keyword argument 'casino'"),
    ("Morvane_Optimal_Base_Unit", tuple(range(6)), {"base_unit": 1}, "Morvane_Optimal_Base_Unit() got an unexpected keyword argument 'base_unit'"),
    ("Morvane_Strategy", tuple(range(10)), {}, STR.format(10)),
    ("Morvane_Strategy", tuple(range(12)), {}, STR.format(12)),
    ("Morvane_Strategy", tuple(range(10)), {"livestats": 1}, STR.format(10)),
    ("Morvane_Strategy", tuple(range(11)), {"liveStats": 1}, "Morvane_Strategy() got multiple values for keyword argument 'liveStats'"),
    ("Morvane_Strategy", tuple(range(11)), {"livestats": 1}, "Morvane_Strategy() got an unexpected keyword argument 'livestats'"),
    ("Morvane_Strategy", tuple(range(11)), {2.5: 1}, "Morvane_Strategy() keywords must be strings"),
]


@pytest.mark.parametrize("name, args, kwargs, message", CASES)
def test_wrongly_formed_call_is_refused_before_the_body(host, clock, capsys, name, args, kwargs, message):
    state = random.getstate()
    Morvane.initialize_last_clicks()
    Morvane.last_click_1 = 2
    with pytest.raises(TypeError) as caught:
        getattr(Morvane, name)(*args, **kwargs)
    assert str(caught.value) == message
    assert type(caught.value) is TypeError
    # Nothing ran: no host call, no output, no spin, no record touched.
    assert host.log == [] and clock.sleeps == []
    assert capsys.readouterr().out == ""
    assert random.getstate() == state
    assert Morvane.last_click_1 == 2


SIM_PARAMS = ("base_unit", "initial_balance", "goal", "max_loss")


@pytest.mark.parametrize(
    "split, order",
    [(0, (0, 1, 2, 3)), (0, (3, 1, 0, 2)), (1, (2, 1, 0)), (2, (1, 0)), (3, (0,)), (4, ())],
)
def test_simulator_binds_keywords_like_positions(monkeypatch, split, order):
    from tests.support.fakehost import FakeHost

    values = (1, 60, 6.5, 20.25)
    logs = []
    answers = []
    for keyword_call in (False, True):
        fake = FakeHost()
        monkeypatch.setattr(Morvane, "Spinwright", fake.spinwright)
        random.seed(9)
        if keyword_call:
            args = values[:split]
            kwargs = {SIM_PARAMS[split + i]: values[split + i] for i in order}
            answers.append([Morvane.Morvane_Simulator(*args, **kwargs) for _ in range(20)])
        else:
            answers.append([Morvane.Morvane_Simulator(*values) for _ in range(20)])
        logs.append(fake.log)
    assert answers[0] == answers[1]
    assert logs[0] == logs[1] and logs[0]


def test_estimate_and_search_bind_keywords_like_positions(host, monkeypatch, capsys):
    seen = []

    def simulator(*args):
        seen.append(args)
        return "yes"

    monkeypatch.setattr(Morvane, "Morvane_Simulator", simulator)
    unit, bank, goal, loss = object(), object(), object(), object()
    assert Morvane.Morvane_Percentage(max_loss=loss, goal=goal, base_unit=unit, initial_balance=bank) == 100.0
    assert seen[0] == (unit, bank, goal, loss)

    host.answer("get_base_units", [1, 2])
    casino, table, currency = object(), object(), object()
    result = Morvane.Morvane_Optimal_Base_Unit(
        currency=currency, max_loss=10, casino=casino, goal=10, table=table, initial_balance=10
    )
    assert result == (1, 100.0)
    assert host.calls("get_base_units") == [((casino, table, currency), {})]
    assert seen[-1] == (2, 10, 10, 10)


def test_initialize_last_clicks_accepts_an_empty_call():
    assert Morvane.initialize_last_clicks(*(), **{}) is None
    assert (Morvane.last_click_1, Morvane.last_click_2) == (0, 0)


def test_strategy_binds_keywords_like_positions(host, clock, monkeypatch):
    """Whatever a live session does first, a call by keywords in any order does
    exactly what the positional call does (the host's answers are bounded so
    the session cannot run on)."""
    names = ("casino", "table", "currency", "base_unit", "initial_balance", "goal", "max_loss", "center",
             "to_addr", "version", "liveStats")
    values = ("Casino", "Instant Roulette", "EUR", 1, 100, 10, 30, None, "user@example.com", "1.0", False)
    from tests.support.fakehost import FakeHost

    outcomes = []
    for keyword_call in (False, True):
        fake = FakeHost()
        stop = RuntimeError("bounded")
        fake.limit(40, stop)
        monkeypatch.setattr(Morvane, "Spinwright", fake.spinwright)
        monkeypatch.setattr(Morvane, "Trendwick", fake.trendwick)
        try:
            if keyword_call:
                Morvane.Morvane_Strategy(**dict(reversed(list(zip(names, values)))))
            else:
                Morvane.Morvane_Strategy(*values)
            outcome = None
        except Exception as error:  # noqa: BLE001 - the outcome is compared, whatever it is
            assert not isinstance(error, TypeError), error
            outcome = type(error)
        outcomes.append((outcome, fake.log))
    assert outcomes[0] == outcomes[1]


SIGNATURES = {
    "initialize_last_clicks": (),
    "Morvane_Strategy": ("casino", "table", "currency", "base_unit", "initial_balance", "goal", "max_loss", "center",
                         "to_addr", "version", "liveStats"),
    "Morvane_Simulator": SIM_PARAMS,
    "Morvane_Percentage": SIM_PARAMS,
    "Morvane_Optimal_Base_Unit": ("casino", "table", "currency", "initial_balance", "goal", "max_loss"),
}


@pytest.mark.parametrize("name", SIGNATURES)
def test_help_shows_the_parameters_the_binding_takes(host, name):
    import inspect
    import pydoc

    fn = getattr(Morvane, name)
    parameters = inspect.signature(fn).parameters
    assert tuple(parameters) == SIGNATURES[name]
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in parameters.values())
    assert f"{name}({', '.join(SIGNATURES[name])})" in pydoc.render_doc(fn, renderer=pydoc.plaintext)
    # The binder takes the same names in the same order: with the first k
    # given by keyword, the k-th is the first one missing.
    count = len(SIGNATURES[name])
    for k in range(count):
        with pytest.raises(TypeError, match=rf"takes exactly {count} positional arguments? \({k} given\)"):
            fn(**{p: None for p in SIGNATURES[name][:k]})
    assert host.log == []
