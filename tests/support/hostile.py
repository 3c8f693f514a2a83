"""Hostile hosts and hostile values for the tests: hypothesis strategies for
the values a host may hand over, host exceptions and a call budget, and the
tools to run a call against Morvane's namespace and compare how it ended."""

from __future__ import annotations

import builtins
import contextlib
import gc
import math

from hypothesis import HealthCheck, event, settings
from hypothesis import strategies as st

import Morvane
from tests.support.fakehost import FakeHost

SETTINGS = settings(max_examples=80, deadline=None, suppress_health_check=[HealthCheck.too_slow])
CALLS = 300  # host answers before BUDGET is raised


class HostError(Exception):
    pass


BUDGET = HostError("the host stopped answering")
BOOM = HostError("boom")
KNOWN_ERRORS = (BUDGET, BOOM)


# -- hostile values ---------------------------------------------------------

class Units(int):
    """The host's own integer type."""


class BadBool:
    def __bool__(self):
        raise BOOM


class Sticky:
    """Absorbs arithmetic and rounding, then fails when compared: by raising
    `error`, or (mode "bool") by answering something whose truth test
    raises."""

    def __init__(self, mode="raise", error=None):
        self.mode = mode
        self.error = error if error is not None else BOOM

    def __repr__(self):
        return f"Sticky({self.mode!r})"

    def __mul__(self, other):
        return self

    __rmul__ = __add__ = __radd__ = __sub__ = __rsub__ = __mul__

    def __round__(self, ndigits=None):
        return self

    def __lt__(self, other):
        if self.mode == "raise":
            raise self.error
        return BadBool()

    __le__ = __gt__ = __ge__ = __lt__


class Unequal:
    """An answer whose == raises `error`."""

    def __init__(self, error=None):
        self.error = error if error is not None else BOOM

    def __eq__(self, other):
        raise self.error

    __hash__ = object.__hash__


# Ints kept where str * int stays small or overflows at once.
ints = st.one_of(
    st.integers(-1000, 1000),
    st.integers(2**64, 10**30),
    st.integers(-(10**30), -(2**64)),
    st.sampled_from([2**53, 2**53 + 1, 2**62, -(2**63)]),
)
floats = st.one_of(
    st.floats(allow_nan=True, allow_infinity=True),
    st.floats(-1e6, 1e6),
    st.decimals(-1000, 1000, places=3, allow_nan=False, allow_infinity=False).map(float),
)


def fresh(value):
    """A new object equal to `value` (immortal ones stay themselves), so that
    its reference count belongs to this case alone."""
    if type(value) is float:
        return float(repr(value))
    if type(value) is int:
        return int(str(value))
    if type(value) is str:
        return "".join([value[:1], value[1:]])
    return value


numbers = st.one_of(ints, floats, ints.map(Units), st.booleans())
hostile = st.one_of(
    st.none(),
    st.text(max_size=3),
    st.builds(Sticky, st.sampled_from(["raise", "bool"])),
    st.builds(object),
)
values = st.one_of(numbers, numbers, numbers, hostile).map(fresh)
pockets = st.lists(st.integers(0, 36), min_size=1, max_size=12)


# -- module state and globals as the native functions see them -------------

@contextlib.contextmanager
def module_state():
    """Undo whatever a case did to Morvane's namespace."""
    namespace = vars(Morvane)
    saved = dict(namespace)
    try:
        yield
    finally:
        for name in list(namespace):
            if name not in saved:
                del namespace[name]
        namespace.update(saved)


def glob(name):
    """A global of Morvane looked up as the native functions do: the module
    namespace, then the builtins."""
    namespace = vars(Morvane)
    if name in namespace:
        return namespace[name]
    if name in vars(builtins):
        return vars(builtins)[name]
    raise NameError(f"name '{name}' is not defined")


def outcome(fn, *args):
    """How a call ended: its value, or its exception's type and message and
    which of the host's own exception objects it is."""
    try:
        return ("value", fn(*args))
    except Exception as error:
        known = next((i for i, e in enumerate(KNOWN_ERRORS) if e is error), None)
        # The shared exception objects must not keep this call's frames alive.
        error.__traceback__ = error.__context__ = None
        return ("error", type(error), str(error), known)


def ends_soundly(call):
    """Runs `call`: it returns, or raises the host's own error or the
    interpreter's own exception (a built-in type, never the sign of an
    internal fault such as SystemError). The exception's traceback and
    context are dropped, so that its frames hold nothing a test watches."""
    try:
        call()
        event("completed")
    except AssertionError:
        raise
    except Exception as error:  # noqa: BLE001 - judged here
        event(f"raised {type(error).__name__}")
        if not isinstance(error, HostError):
            assert type(error).__module__ == "builtins" and not isinstance(error, SystemError), repr(error)
        error.__traceback__ = error.__context__ = None


def same(native, model):
    """Outcomes agree; a NaN result equals a NaN result."""
    if native[0] == model[0] == "value" and isinstance(native[1], float) and isinstance(model[1], float):
        return math.isnan(native[1]) and math.isnan(model[1]) or native[1] == model[1]
    return native == model


class Wheel:
    """Stands in for `random`: hands out a fixed cycle of pockets."""

    def __init__(self, pockets):
        self.pockets = pockets
        self.draws = 0

    def randint(self, a, b):
        self.draws += 1
        return self.pockets[self.draws % len(self.pockets)]


# -- hosts that change every container they can reach ----------------------

MEDDLES = ("clear", "shrink", "grow", "replace")


def meddle(how, *values):
    """Change, as `how` says, every list and dict among `values` and every
    one that holds one of them (found with gc.get_referrers, as a host
    callback finds the containers of whoever called it). Run after
    gc.freeze(): only what was made since is found that way, so the call
    under test's containers are reached and the suite's own are not."""
    found = [v for v in values if type(v) in (list, dict)]
    found += [r for r in gc.get_referrers(*values) if type(r) in (list, dict)]
    for container in found:
        if type(container) is list:
            if how == "clear":
                container.clear()
            elif how == "shrink":
                del container[len(container) // 2:]
            elif how == "grow":
                container.extend([None, Unequal(), "x"])
            else:
                container[:] = [Unequal()] * len(container)
        elif how in ("clear", "shrink"):
            container.clear()
        elif how == "grow":
            container.update({Unequal(): None, "x": None})
        else:
            for key in list(container):
                container[key] = Unequal()


class MeddlingHost(FakeHost):
    """A fake host whose every function (and chart method) first changes
    every container it can reach from the arguments it was given."""

    def __init__(self, how, **kwargs):
        super().__init__(**kwargs)
        self.how = how

    def _record(self, name, args, kwargs):
        meddle(self.how, *args, *kwargs.values())
        return super()._record(name, args, kwargs)


class Meddlesome(int):
    """A number whose comparisons first change every container they can
    reach from the two numbers compared."""

    how = "clear"

    def __eq__(self, other):
        meddle(self.how, self, other)
        return int(self) == other

    def __ne__(self, other):
        return not self.__eq__(other)

    __hash__ = int.__hash__
