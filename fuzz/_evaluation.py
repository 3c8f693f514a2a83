"""The offline evaluation (Morvane_Simulator, Morvane_Percentage,
Morvane_Optimal_Base_Unit) against the plain-Python models of the suite:
both run on identical hosts built from the fuzzer's bytes, and must end the
same way (the same value, or an exception of the same type and message,
the host's very object when the host raised) with the wheel drawn as often
and the progressions asked as often."""

from __future__ import annotations

import types

import Morvane
from _input import Case, quiet
from tests.reliability.test_hostile_hosts import (
    ACTIONS, RaisingIndex, RaisingIterable, model_optimal_base_unit, model_percentage, model_simulator,
    progression, scripted_simulator,
)
from tests.support.fakehost import FakeHost
from tests.support.hostile import BUDGET, CALLS, Wheel, module_state, outcome, same

SIMULATOR_ANSWERS = ("yes", "no", "", "YES", None, b"yes", 1, float("nan"), "eq raises", "eq bad bool", "raises")


def plain_or(reader, plain):
    """Half the time a plain amount (so that sessions get played), else
    anything."""
    return plain() if reader.flag() else reader.value()


def plan(reader):
    return (
        plain_or(reader, lambda: reader.pick([1, 0.5, 0.25, 2, 0.1, 0.01, 3, 1.005])),
        plain_or(reader, lambda: reader.between(0, 300)),
        plain_or(reader, lambda: reader.between(0, 60)),
        plain_or(reader, lambda: reader.between(0, 200)),
    )


def multipliers(reader):
    return reader.many(lambda: plain_or(reader, lambda: reader.between(0, 8)), 1, 5)


def action(reader):
    """What a progression does at its n-th call, if anything."""
    if reader.below(3):
        return None
    name = reader.pick(sorted(ACTIONS))
    after = reader.between(0, 12)
    return name, after


def progression_with(answers, act):
    if act is None:
        return progression(answers)
    name, after = act
    calls = iter(range(after + 1))

    def fire():
        if next(calls, None) == after:
            ACTIONS[name]()

    return progression(answers, fire)


class Run:
    """Runs the native function and the model on freshly installed hosts
    and compares how each ended, how often the wheel was drawn and the host
    was asked."""

    def __init__(self, native, model, install):
        self.native, self.model, self.install = native, model, install

    def __call__(self):
        ends = []
        for fn in (self.native, self.model):
            with module_state(), quiet():
                args, wheel, host = self.install()
                ended = outcome(fn, *args)
                counts = dict(host._counts) if host is not None else None
                ends.append((ended, wheel.draws if wheel is not None else None, counts))
        (native, native_draws, native_counts), (model, model_draws, model_counts) = ends
        assert same(native, model), f"native {native!r}, model {model!r}"
        assert native_draws == model_draws, f"wheel drawn {native_draws} times natively, {model_draws} by the model"
        assert native_counts == model_counts, f"host asked {native_counts} natively, {model_counts} by the model"


def simulator_input(reader):
    args = plan(reader)
    dozen, column = multipliers(reader), multipliers(reader)
    act = action(reader)
    pockets = reader.many(reader.pocket, 1, 12)

    def install():
        host = FakeHost(record=False)
        host.limit(CALLS, BUDGET)
        host.answer("modified_fibonacci_1", func=progression_with(dozen, act))
        host.answer("modified_fibonacci_2", func=progression(column))
        Morvane.Spinwright = host.spinwright
        wheel = Morvane.random = Wheel(pockets)
        return args, wheel, host

    return Case(Run(Morvane.Morvane_Simulator, model_simulator, install), (*args, *dozen, *column, *pockets))


def estimate_input(reader):
    """Morvane_Percentage over a few sessions: through a host's replacement
    of Morvane_Simulator (10000 cheap answers), or through the native
    simulator on a host that stops answering after a few sessions."""
    args = plan(reader)
    if reader.flag():
        script = reader.many(lambda: reader.pick(SIMULATOR_ANSWERS), 1, 4)

        def install():
            Morvane.Morvane_Simulator = scripted_simulator(script)
            return args, None, None

        return Case(Run(Morvane.Morvane_Percentage, model_percentage, install), args)

    dozen = multipliers(reader)
    pockets = reader.many(reader.pocket, 1, 8)
    calls = reader.between(0, 400)

    def install_host():
        host = FakeHost(record=False)
        host.limit(calls, BUDGET)
        host.answer("modified_fibonacci_1", func=progression(dozen))
        host.answer("modified_fibonacci_2", func=progression(dozen[::-1]))
        Morvane.Spinwright = host.spinwright
        wheel = Morvane.random = Wheel(pockets)
        return args, wheel, host

    def model(*args):
        Morvane.Morvane_Simulator = model_simulator
        return model_percentage(*args)

    return Case(Run(Morvane.Morvane_Percentage, model, install_host), (*args, *dozen, *pockets))


def offer(reader):
    """The base units a host offers, in a container of any kind."""
    units = reader.many(lambda: plain_or(reader, lambda: reader.between(0, 200) / reader.pick([1, 2, 4, 100])), 0, 4)
    kind = reader.below(9)
    if kind == 0:
        return units, lambda: list(units)
    if kind == 1:
        return units, lambda: tuple(units)
    if kind == 2:
        return units, lambda: RaisingIterable(units)
    if kind == 3:
        return units, lambda: RaisingIndex(units)
    if kind == 4:
        return units, lambda: (x for x in units)
    if kind == 5:
        table = {i: u for i, u in enumerate(units)}
        return units, lambda: dict(table)
    if kind == 6:
        text = reader.text(3)
        return [], lambda: text
    if kind == 7:
        odd = reader.value()
        return [odd], lambda: odd
    return units, lambda: units  # the same list each time: a host that keeps it


def optimal_input(reader):
    limits = plan(reader)[1:]
    units, make_offer = offer(reader)
    script = reader.many(lambda: reader.pick(["yes", "no"]), 1, 3)
    host_args = ("casino", "table", "EUR")

    def install():
        host = FakeHost(record=False)
        host.answer("get_base_units", func=lambda *a: make_offer())
        Morvane.Spinwright = host.spinwright
        Morvane.Morvane_Simulator = scripted_simulator(script)
        return (*host_args, *limits), None, host

    return Case(Run(Morvane.Morvane_Optimal_Base_Unit, model_optimal_base_unit, install), (*limits, *units))
