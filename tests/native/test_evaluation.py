"""Offline evaluation against the plain-Python model: the same yes/no
answers, the same host calls in the same order, the same percentages, and
the process-wide generator left in the same state, whichever way the spins
are drawn (the module steps the stock generator itself, or calls whatever a
host has put in its place)."""

from __future__ import annotations

import random
from decimal import Decimal
from fractions import Fraction

import pytest

import Morvane
from tests.support import model
from tests.support.fakehost import FakeHost, column_multiplier, dozen_multiplier

SEEDS = range(8)
SESSIONS = 25

# (base_unit, initial_balance, goal, max_loss)
PARAMETERS = [
    pytest.param((1, 100, 10, 30), id="ints"),
    pytest.param((0.5, 50.0, 5.5, 20.25), id="floats"),
    pytest.param((0.125, 10, 1.005, 3.335), id="halves-and-decimal-ties"),
    pytest.param((0.125, 10.125, 2, 3.375), id="halves"),
    pytest.param((0.1, 3.3, 1.1, 2.2), id="tenths"),
    pytest.param((3, 1000.005, 2.675, 100.005), id="mixed"),
    pytest.param((1, 100, 0, 30), id="goal-zero"),
    pytest.param((1, 100, -5.5, 30), id="goal-negative"),
    pytest.param((1, 100, 10, 0), id="max-loss-zero"),
    pytest.param((1, 10, 10, 2), id="floor-exactly"),
    pytest.param((1, 10, 10, 1.99), id="floor-missed-by-a-cent"),
    pytest.param((2**61, 2**64, 2**62, 2**63), id="big-ints"),
    pytest.param((Fraction(1, 8), Fraction(201, 2), 10, 30), id="fractions"),
]

PROGRESSIONS = {
    "int": (dozen_multiplier, column_multiplier),
    "float": (lambda s: dozen_multiplier(s) * 1.5, lambda s: column_multiplier(s) * 0.75),
    "mixed": (lambda s: float(dozen_multiplier(s)), column_multiplier),
}


def scripted(progression: str) -> FakeHost:
    fake = FakeHost()
    dozen, column = PROGRESSIONS[progression]
    fake.answer("modified_fibonacci_1", func=dozen)
    fake.answer("modified_fibonacci_2", func=column)
    return fake


def run_module(fake, monkeypatch, params, seed):
    monkeypatch.setattr(Morvane, "Spinwright", fake.spinwright)
    random.seed(seed)
    answers = [Morvane.Morvane_Simulator(*params) for _ in range(SESSIONS)]
    return answers, random.getstate()


def run_model(fake, params, seed):
    random.seed(seed)
    answers = [model.simulate(*params, spinwright=fake.spinwright, rng=random) for _ in range(SESSIONS)]
    return answers, random.getstate()


# Every parameter set with every progression, but exact fractions (slow) with one.
CASES = [
    pytest.param(p.values[0], progression, id=f"{p.id}-{progression}")
    for p in PARAMETERS
    for progression in PROGRESSIONS
    if not (isinstance(p.values[0][0], Fraction) and progression != "int")
]


@pytest.mark.parametrize("params, progression", CASES)
def test_simulator_matches_model(monkeypatch, params, progression):
    for seed in SEEDS:
        ours, theirs = scripted(progression), scripted(progression)
        answers, state = run_module(ours, monkeypatch, params, seed)
        expected, expected_state = run_model(theirs, params, seed)
        assert answers == expected, seed
        assert ours.log == theirs.log, seed
        assert state == expected_state, seed
    # The step handed to the host is always a plain int.
    assert {type(args[0]) for _, args, _ in ours.log} <= {int}


def test_simulator_edge_rules(host):
    # goal <= 0: "yes" at once, no spin, no host call.
    state = random.getstate()
    assert Morvane.Morvane_Simulator(1, 100, 0, 30) == "yes"
    assert Morvane.Morvane_Simulator(1, 100, 0.004, 30) == "yes"  # rounds to 0.0
    assert random.getstate() == state and host.log == []
    # max_loss 0 with positive stakes: the first round is not played.
    assert Morvane.Morvane_Simulator(1, 100, 10, 0) == "no"
    assert random.getstate() == state
    assert host.names() == ["modified_fibonacci_1", "modified_fibonacci_2"]


@pytest.mark.parametrize(
    "pocket, expected_balance_change",
    [
        (0, -2),  # neither
        (1, 1),  # dozen (and column, not paid at step 0)
        (13, -2),  # column only, not paid at step 0
    ],
)
def test_simulator_credit_at_step_zero(host, monkeypatch, pocket, expected_balance_change):
    # Goal 1 away and max_loss 2: one round decides the session.
    class Wheel:
        def randint(self, a, b):
            return pocket

    monkeypatch.setattr(Morvane, "random", Wheel())
    expected = "yes" if expected_balance_change > 0 else "no"
    assert Morvane.Morvane_Simulator(1, 10, 1, 2) == expected


def test_credit_is_computed_afresh(monkeypatch):
    # base unit 0.125 with a multiplier of 1: the stake is 0.12, the credit 0.38.
    fake = FakeHost()
    fake.answer("modified_fibonacci_1", 1)
    fake.answer("modified_fibonacci_2", 0)
    monkeypatch.setattr(Morvane, "Spinwright", fake.spinwright)

    class Wheel:
        def randint(self, a, b):
            return 5

    monkeypatch.setattr(Morvane, "random", Wheel())
    # Each round gains 0.38 - 0.12 = 0.26: 10 -> 10.26 reaches a goal of 0.26 but not 0.27.
    assert Morvane.Morvane_Simulator(0.125, 10, 0.26, 1) == "yes"
    fake.limit(2 * 3, RuntimeError("stop"))  # a second round would be played
    with pytest.raises(RuntimeError, match="stop"):
        Morvane.Morvane_Simulator(0.125, 10, 0.27, 1)


# -- the spins ---------------------------------------------------------------


class CountingWheel:
    """Stands in for `random`: counts the spins and draws them from the
    process-wide generator, so the model can be run on the same stream."""

    def __init__(self):
        self.calls = []

    def randint(self, a, b):
        self.calls.append((a, b))
        return random.randint(a, b)


def test_rebound_random_is_called_each_round(host, monkeypatch):
    wheel = CountingWheel()
    monkeypatch.setattr(Morvane, "random", wheel)
    random.seed(3)
    answers = [Morvane.Morvane_Simulator(1, 100, 10, 30) for _ in range(10)]
    random.seed(3)
    expected = [model.simulate(1, 100, 10, 30, spinwright=FakeHost().spinwright, rng=random) for _ in range(10)]
    assert answers == expected
    assert wheel.calls and set(wheel.calls) == {(0, 36)}
    # Two progression calls for the stakes of every round, one spin per round played.
    assert len(wheel.calls) <= host.count("modified_fibonacci_1")


def _patch_randrange(monkeypatch, calls):
    original = random.Random.randrange

    def randrange(self, *args):
        calls.append(args)
        return original(self, *args)

    monkeypatch.setattr(random.Random, "randrange", randrange)


def _patch_randbelow(monkeypatch, calls):
    original = random.Random._randbelow

    def _randbelow(self, n):
        calls.append(n)
        return original(self, n)

    monkeypatch.setattr(random.Random, "_randbelow", _randbelow)


def _patch_getrandbits(monkeypatch, calls):
    inst = random._inst
    original = inst.getrandbits

    def getrandbits(k):
        calls.append(k)
        return original(k)

    monkeypatch.setattr(inst, "getrandbits", getrandbits, raising=False)


def _patch_module_randint(monkeypatch, calls):
    original = random.randint

    def randint(a, b):
        calls.append((a, b))
        return original(a, b)

    monkeypatch.setattr(random, "randint", randint)


def _patch_instance_class(monkeypatch, calls):
    class Counting(random.Random):
        def getrandbits(self, k):
            calls.append(k)
            return super().getrandbits(k)

    monkeypatch.setattr(random._inst, "__class__", Counting)


@pytest.mark.parametrize(
    "patch",
    [_patch_randrange, _patch_randbelow, _patch_getrandbits, _patch_module_randint, _patch_instance_class],
)
def test_patched_generator_is_honoured_after_fast_draws(host, monkeypatch, patch):
    # First a run on the stock generator, so that it has been recognised;
    # then the patch, made between two calls, must be seen by the next spin.
    random.seed(11)
    stock = [Morvane.Morvane_Simulator(1, 100, 10, 30) for _ in range(5)]
    random.seed(11)
    assert stock == [model.simulate(1, 100, 10, 30, spinwright=FakeHost().spinwright, rng=random) for _ in range(5)]

    calls = []
    patch(monkeypatch, calls)
    random.seed(12)
    answers = [Morvane.Morvane_Simulator(1, 100, 10, 30) for _ in range(5)]
    state = random.getstate()
    spins = len(calls)
    assert spins > 0
    calls.clear()
    random.seed(12)
    expected = [model.simulate(1, 100, 10, 30, spinwright=FakeHost().spinwright, rng=random) for _ in range(5)]
    assert answers == expected
    assert random.getstate() == state
    assert len(calls) == spins

    # Undone, the stock generator gives the same stream again.
    monkeypatch.undo()
    monkeypatch.setattr(Morvane, "Spinwright", host.spinwright)
    random.seed(11)
    assert [Morvane.Morvane_Simulator(1, 100, 10, 30) for _ in range(5)] == stock


def test_randint_of_another_generator(host, monkeypatch):
    """`random.randint` rebound to another generator's method: that generator
    gives the spins, and the hidden one is left alone."""
    other = random.Random(77)
    monkeypatch.setattr(random, "randint", other.randint)
    hidden = random.getstate()
    answers = [Morvane.Morvane_Simulator(1, 100, 10, 30) for _ in range(5)]
    state = other.getstate()
    assert random.getstate() == hidden
    other.seed(77)
    assert answers == [model.simulate(1, 100, 10, 30, spinwright=FakeHost().spinwright, rng=random) for _ in range(5)]
    assert other.getstate() == state


def test_patch_made_by_the_host_mid_session(monkeypatch):
    """A progression function that patches the generator in the middle of a
    session: the very next spin goes through the patch."""
    fake = FakeHost()
    spins = []
    original = random.Random._randbelow

    def counting(self, n):
        spins.append(n)
        return original(self, n)

    def dozen(step):
        if not spins and step == 1:
            monkeypatch.setattr(random.Random, "_randbelow", counting)
        return dozen_multiplier(step)

    fake.answer("modified_fibonacci_1", func=dozen)
    monkeypatch.setattr(Morvane, "Spinwright", fake.spinwright)
    random.seed(5)
    answers = [Morvane.Morvane_Simulator(1, 100, 10, 30) for _ in range(3)]
    state = random.getstate()
    assert spins
    monkeypatch.undo()
    random.seed(5)
    expected = [model.simulate(1, 100, 10, 30, spinwright=FakeHost().spinwright, rng=random) for _ in range(3)]
    assert answers == expected and random.getstate() == state


def test_generator_state_set_between_calls_is_used(host):
    random.seed(1)
    random.random()  # the state is read where it is, not cached
    saved = random.getstate()
    first = [Morvane.Morvane_Simulator(1, 100, 10, 30) for _ in range(5)]
    random.setstate(saved)
    assert [Morvane.Morvane_Simulator(1, 100, 10, 30) for _ in range(5)] == first
    random.setstate(saved)
    assert first == [model.simulate(1, 100, 10, 30, spinwright=FakeHost().spinwright, rng=random) for _ in range(5)]


class Raising:
    def __init__(self, error):
        self.error = error

    def __eq__(self, other):
        raise self.error

    __hash__ = object.__hash__


@pytest.mark.parametrize(
    "pocket, params, expected",
    [
        pytest.param(1.0, (1, 10, 1, 2), "yes", id="float-equal-to-1"),
        pytest.param(True, (1, 10, 1, 2), "yes", id="true-equals-1"),
        pytest.param("1", (1, 10, 1, 2), "no", id="str-is-no-pocket"),
        pytest.param(None, (1, 10, 1, 2), "no", id="none"),
        pytest.param(40, (1, 10, 1, 2), "no", id="int-past-the-wheel"),
        pytest.param(Decimal(7), (1, 10, 1, 2), "yes", id="decimal"),
        pytest.param(2**70 + 1, (1, 10, 1, 2), "no", id="big-int"),
    ],
)
def test_non_int_pockets_use_list_membership(host, monkeypatch, pocket, params, expected):
    class Wheel:
        def randint(self, a, b):
            return pocket

    monkeypatch.setattr(Morvane, "random", Wheel())
    assert Morvane.Morvane_Simulator(*params) == expected
    assert model.simulate(*params, spinwright=host.spinwright, rng=Wheel()) == expected


def test_pocket_comparison_error_reaches_the_caller(host, monkeypatch):
    error = ArithmeticError("no comparing this pocket")

    class Wheel:
        def randint(self, a, b):
            return Raising(error)

    monkeypatch.setattr(Morvane, "random", Wheel())
    with pytest.raises(ArithmeticError) as caught:
        Morvane.Morvane_Simulator(1, 10, 1, 2)
    assert caught.value is error


@pytest.mark.parametrize(
    "binding, error_type",
    [
        (None, AttributeError),  # random is None: None.randint
        (object(), AttributeError),
    ],
)
def test_random_rebound_to_something_unusable(host, monkeypatch, binding, error_type):
    monkeypatch.setattr(Morvane, "random", binding)
    with pytest.raises(error_type, match="randint"):
        Morvane.Morvane_Simulator(1, 100, 10, 30)


def test_random_unbound_gives_name_error(host, monkeypatch):
    monkeypatch.delattr(Morvane, "random")
    with pytest.raises(NameError, match="'random'"):
        Morvane.Morvane_Simulator(1, 100, 10, 30)


# -- the estimate ------------------------------------------------------------


def test_percentage_matches_model(host, capsys):
    params = (1, 40, 4, 10)
    random.seed(21)
    ours = Morvane.Morvane_Percentage(*params)
    state = random.getstate()
    assert capsys.readouterr().out == "Please wait while calculating the probability ...\n"
    random.seed(21)
    assert ours == model.percentage(*params, spinwright=FakeHost().spinwright, rng=random)
    assert random.getstate() == state
    assert isinstance(ours, float) and 0.0 < ours < 100.0


@pytest.mark.parametrize("params, expected", [((1, 100, 0, 30), 100.0), ((1, 100, 10, 0), 0.0)])
def test_percentage_bounds(host, capsys, params, expected):
    assert Morvane.Morvane_Percentage(*params) == expected
    assert capsys.readouterr().out.count("Please wait") == 1


def test_percentage_goes_through_the_rebound_simulator(monkeypatch, capsys):
    calls = []
    answers = iter(["yes", "no", b"yes", "yes "] * 2500)

    def simulator(*args):
        calls.append(args)
        return next(answers)

    monkeypatch.setattr(Morvane, "Morvane_Simulator", simulator)
    args = (object(), object(), object(), object())
    assert Morvane.Morvane_Percentage(*args) == 25.0
    assert len(calls) == 10000 and all(call == args for call in calls)
    assert capsys.readouterr().out == "Please wait while calculating the probability ...\n"


# -- sessions that never end -------------------------------------------------


def zero_below(first, progression):
    """`progression` from step `first` on, 0 below it."""
    return lambda step: progression(step) if step >= first else 0


# (params, dozen, column): plans in which no step changes the balance.
ENDLESS = {
    "base-unit-0": ((0, 100, 10, 30), dozen_multiplier, column_multiplier),
    "base-unit-0.0": ((0.0, 100.5, 10, 30), dozen_multiplier, column_multiplier),
    "zero-progressions": ((1, 100, 10, 30), lambda s: 0, lambda s: 0.0),
    # 0.001 and 0.003 round to 0.00; a win of both is not paid with the column at 0.
    "stakes-and-credits-round-to-nothing": ((0.001, 50, 5, 10), lambda s: 1, lambda s: 0),
    # 1e17 - 1 rounds back to 1e17: a flat stake of one unit is lost in the balance.
    "lost-in-the-balance": ((1, 1e17, 1000, 100), lambda s: 1, lambda s: 1),
}


def progressions(dozen, column) -> FakeHost:
    fake = FakeHost()
    fake.answer("modified_fibonacci_1", func=dozen)
    fake.answer("modified_fibonacci_2", func=column)
    return fake


@pytest.mark.parametrize("params, dozen, column", ENDLESS.values(), ids=ENDLESS.keys())
def test_a_session_that_never_ends_is_refused(monkeypatch, params, dozen, column):
    """After model.PATIENCE rounds that left the balance as it was, the
    steps 0 to 999 are asked: none changes it, so ValueError names the plan
    and the balance. The same calls, spins and message as the model."""
    outcomes = []
    for run in (Morvane.Morvane_Simulator, lambda *a, spinwright: model.simulate(*a, spinwright=spinwright, rng=random)):
        fake = progressions(dozen, column)
        monkeypatch.setattr(Morvane, "Spinwright", fake.spinwright)
        random.seed(4)
        with pytest.raises(ValueError) as raised:
            run(*params, spinwright=fake.spinwright) if run is not Morvane.Morvane_Simulator else run(*params)
        outcomes.append((str(raised.value), fake.log, random.getstate()))
    assert outcomes[0] == outcomes[1]
    message, log, _ = outcomes[0]
    assert message.startswith(f"a session with base_unit={params[0]!r}, initial_balance={params[1]!r}, ")
    assert "never ends: no step of the progression from 0 to 999" in message
    # The rounds played, then one look at each step from 0 to 999.
    looks = [args for name, args, _ in log[-2000:] if name == "modified_fibonacci_1"]
    assert looks == [(step,) for step in range(1000)]


def test_estimate_and_search_refuse_such_a_plan(monkeypatch, capsys):
    fake = progressions(dozen_multiplier, column_multiplier)
    fake.answer("get_base_units", [0, 2])
    monkeypatch.setattr(Morvane, "Spinwright", fake.spinwright)
    with pytest.raises(ValueError, match=r"^a session with base_unit=0, initial_balance=100, goal=10 and max_loss=30 "
                                         r"never ends: .* balance of 100$"):
        Morvane.Morvane_Percentage(0, 100, 10, 30)
    with pytest.raises(ValueError, match="^a session with base_unit=0, "):
        Morvane.Morvane_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 30)
    assert capsys.readouterr().out.count("Please wait") == 2


@pytest.mark.parametrize("first", [14, 16])
def test_sessions_that_end_after_a_long_wait_are_played_as_before(monkeypatch, first):
    """Stakes of 0 below step `first`: sessions wait there for hundreds or
    thousands of rounds before a losing run climbs that far and moves the
    balance. Their answers and the generator's state are the model's from
    before sessions were ever refused; only the look at the steps, made by
    a session that waited model.PATIENCE rounds, adds calls (those of the
    model with the rule)."""
    dozen, column = zero_below(first, dozen_multiplier), zero_below(first, column_multiplier)
    runs = {}
    for key, run in [
        ("native", lambda fake: Morvane.Morvane_Simulator(1, 100, 10, 30)),
        ("before", lambda fake: model.simulate(1, 100, 10, 30, spinwright=fake.spinwright, rng=random,
                                               refuse_endless=False)),
        ("rule", lambda fake: model.simulate(1, 100, 10, 30, spinwright=fake.spinwright, rng=random)),
    ]:
        fake = progressions(dozen, column)
        monkeypatch.setattr(Morvane, "Spinwright", fake.spinwright)
        random.seed(first)
        answers = [run(fake) for _ in range(10)]
        runs[key] = (answers, random.getstate(), fake.log)
    assert runs["native"][:2] == runs["before"][:2]
    assert runs["native"][2] == runs["rule"][2]
    assert len(runs["native"][2]) > len(runs["before"][2]), "no session waited long enough to be looked at"


# -- failures ----------------------------------------------------------------


def _session_calls(monkeypatch, params, seed):
    fake = FakeHost()
    monkeypatch.setattr(Morvane, "Spinwright", fake.spinwright)
    random.seed(seed)
    Morvane.Morvane_Simulator(*params)
    return {name: fake.count(name) for name in ("modified_fibonacci_1", "modified_fibonacci_2")}


@pytest.mark.parametrize("params", [(1, 40, 4, 10), (0.5, 20.5, 2.5, 5.25)], ids=["ints", "floats"])
def test_host_failure_at_every_call_reaches_the_caller(monkeypatch, params):
    counts = _session_calls(monkeypatch, params, seed=2)
    assert counts["modified_fibonacci_1"] > 10
    for name, count in counts.items():
        for at in range(1, count + 1):
            error = LookupError(f"{name} call {at}")
            fake = FakeHost()
            fake.fail(name, error, at)
            monkeypatch.setattr(Morvane, "Spinwright", fake.spinwright)
            random.seed(2)
            with pytest.raises(LookupError) as caught:
                Morvane.Morvane_Simulator(*params)
            assert caught.value is error
            assert fake.count(name) == at  # the session stopped at that call
            assert fake.log[-1][0] == name


class RoundRaises:
    def __init__(self, error):
        self.error = error

    def __round__(self, ndigits=None):
        raise self.error


class CompareRaises(float):
    def __init__(self, value):
        self.error = ZeroDivisionError("no comparing")

    def __round__(self, ndigits=None):
        return self

    def __sub__(self, other):
        return self

    __add__ = __rsub__ = __radd__ = __mul__ = __rmul__ = __sub__

    def __lt__(self, other):
        raise self.error

    __le__ = __gt__ = __ge__ = __lt__


NAN = float("nan")
HOSTILE = [
    pytest.param((None, 100, 10, 30), id="none-base-unit"),
    pytest.param((1, None, 10, 30), id="none-balance"),
    pytest.param(("x", 100, 10, 30), id="str-base-unit"),
    pytest.param((1, 100, 10, "5"), id="str-max-loss"),
    pytest.param((1, NAN, 10, 30), id="nan-balance"),
    pytest.param((1, 100, NAN, 30), id="nan-goal"),
    pytest.param((NAN, 100, 10, 30), id="nan-base-unit"),
    pytest.param((float("inf"), 100, 10, 30), id="inf-base-unit"),
    pytest.param((1, float("-inf"), 10, 30), id="minus-inf-balance"),
    pytest.param((10**400, 1.5, 10, 30), id="int-too-big-for-float"),
    pytest.param((1, 100, 10, -5), id="negative-max-loss"),
    pytest.param((1, 100, 10, CompareRaises(30.0)), id="comparison-raises"),
]


def _outcome(call):
    try:
        return ("result", call())
    except Exception as error:  # noqa: BLE001 - the outcome is compared, whatever it is
        return ("error", type(error), str(error))


@pytest.mark.parametrize("params", HOSTILE)
def test_hostile_values_raise_what_the_interpreter_raises(monkeypatch, params):
    ours, theirs = FakeHost(), FakeHost()
    monkeypatch.setattr(Morvane, "Spinwright", ours.spinwright)
    random.seed(8)
    outcome = _outcome(lambda: Morvane.Morvane_Simulator(*params))
    state = random.getstate()
    random.seed(8)
    expected = _outcome(lambda: model.simulate(*params, spinwright=theirs.spinwright, rng=random))
    assert outcome == expected
    assert ours.log == theirs.log
    assert random.getstate() == state


@pytest.mark.parametrize("position", [1, 2, 3], ids=["initial_balance", "goal", "max_loss"])
def test_round_raising_reaches_the_caller_as_the_same_object(host, position):
    # (base_unit is never rounded.)
    error = ArithmeticError("no rounding")
    params = [1, 100, 10, 30]
    params[position] = RoundRaises(error)
    with pytest.raises(ArithmeticError) as caught:
        Morvane.Morvane_Simulator(*params)
    assert caught.value is error
    assert host.log == []


def test_host_multiplier_types_follow_the_interpreter(monkeypatch):
    """Multipliers that are not plain numbers (None, str, an object refusing
    arithmetic) fail where the interpreter fails, with its message."""
    for answer in (None, "ab", object(), [1], 1.5j):
        ours, theirs = FakeHost(), FakeHost()
        for fake in (ours, theirs):
            fake.answer("modified_fibonacci_2", answer)
        monkeypatch.setattr(Morvane, "Spinwright", ours.spinwright)
        random.seed(1)
        outcome = _outcome(lambda: Morvane.Morvane_Simulator(1, 100, 10, 30))
        random.seed(1)
        assert outcome == _outcome(lambda: model.simulate(1, 100, 10, 30, spinwright=theirs.spinwright, rng=random))
        assert outcome[0] == "error"
