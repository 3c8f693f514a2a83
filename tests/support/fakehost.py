"""A recording fake of the host application's modules.

`FakeHost` builds fresh module objects standing in for ``Spinwright`` and
``Trendwick``. Every function call is appended to ``host.log`` as
``(name, args, kwargs)``; answers come from a script (a constant, a list
consumed one call at a time, or a function), and any call can be made to
raise a chosen exception object.
"""

from __future__ import annotations

import types
from collections import deque

# The stand-in progressions: 1, 1, 2, 3, 5, 8, ... and 1, 1, 1, 2, 3, 5, ...
def fibonacci(step: int, lead: int) -> int:
    a, b = 1, 1
    for _ in range(max(0, step - lead)):
        a, b = b, a + b
    return a


def dozen_multiplier(step):
    return fibonacci(step, 0)


def column_multiplier(step):
    return fibonacci(step, 1)


DOZENS = {k: list(range(12 * k - 11, 12 * k + 1)) for k in (1, 2, 3)}
COLUMNS = {k: list(range(k, 37, 3)) for k in (1, 2, 3)}

SPINWRIGHT_FUNCTIONS = (
    "max_bets", "is_light", "mute", "speak_message", "can_I_bet", "bet_time_closed", "result_check",
    "modified_fibonacci_1", "modified_fibonacci_2", "find_best_combination", "click_at_base_unit",
    "click_on_twelve", "click_on_column", "get_dozen", "get_column", "get_base_units", "format_time",
    "save_balance", "save_data", "send_email",
)

DEFAULTS = {
    "max_bets": lambda casino, table: [1, 2, 3, 4, 5, 1000],
    "is_light": False,
    "can_I_bet": False,
    "bet_time_closed": False,
    "result_check": lambda casino, table, n: 0,
    "modified_fibonacci_1": dozen_multiplier,
    "modified_fibonacci_2": column_multiplier,
    "find_best_combination": lambda casino, table, currency, amount, version: {amount: 1},
    "get_dozen": lambda k: list(DOZENS[k]),
    "get_column": lambda k: list(COLUMNS[k]),
    "get_base_units": lambda casino, table, currency: [0.5, 1, 2],
    "format_time": lambda seconds: f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}",
}

CHART_METHODS = ("update_graph", "keep_alive", "run")


class FakeHost:
    # When true, list arguments are logged as copies taken at the call, so a
    # list the caller keeps growing shows what it held at that moment.
    copy_lists = False

    def __init__(self, *, record: bool = True):
        # record=False keeps only the call counts: no log holding references
        # to the arguments, for tests that watch reference counts and memory.
        self.record = record
        self.log: list[tuple[str, tuple, dict]] = []
        self._script: dict[str, object] = dict(DEFAULTS)
        self._failures: dict[str, tuple[BaseException, int]] = {}
        self._counts: dict[str, int] = {}
        self._limit: tuple[int, BaseException] | None = None
        self.total = 0
        self.spinwright = types.ModuleType("Spinwright")
        self.trendwick = types.ModuleType("Trendwick")
        for name in SPINWRIGHT_FUNCTIONS:
            setattr(self.spinwright, name, self._recorder(name))
        self.trendwick.Trendwick = self._chart_class()

    # -- scripting -------------------------------------------------------
    def answer(self, name, value=None, *, sequence=None, func=None):
        """Script `name`: a constant, a list of answers (one per call, the
        last repeated), or a function of the call's arguments."""
        if sequence is not None:
            self._script[name] = _Sequence(sequence)
        elif func is not None:
            self._script[name] = func
        else:
            self._script[name] = _Constant(value)

    def fail(self, name, error: BaseException, at: int = 1):
        """Make the `at`-th call of `name` raise `error` (the same object)."""
        self._failures[name] = (error, at)

    def limit(self, calls: int, error: BaseException):
        """Make every host call after the first `calls` (counted over all
        functions) raise `error`: bounds a session that, as designed, would
        never end (all stakes zero, a table that never opens)."""
        self._limit = (calls, error)

    def recorder(self, name):
        """A function logged under `name` and scripted like a host function
        (for standing in for other modules, e.g. time.sleep)."""
        return self._recorder(name)

    # -- reading the log -------------------------------------------------
    def names(self):
        return [name for name, _, _ in self.log]

    def calls(self, name):
        return [(args, kwargs) for n, args, kwargs in self.log if n == name]

    def count(self, name):
        return self._counts.get(name, 0)

    # -- internals -------------------------------------------------------
    def _record(self, name, args, kwargs):
        if self.record:
            logged = tuple(list(a) if isinstance(a, list) else a for a in args) if self.copy_lists else args
            self.log.append((name, logged, kwargs))
        self._counts[name] = self._counts.get(name, 0) + 1
        self.total += 1
        if self._limit is not None and self.total > self._limit[0]:
            raise self._limit[1]
        failure = self._failures.get(name)
        if failure is not None and self._counts[name] == failure[1]:
            raise failure[0]
        answer = self._script.get(name)
        if isinstance(answer, (_Sequence, _Constant)):
            return answer()
        if callable(answer):
            return answer(*args, **kwargs)
        return answer

    def _recorder(self, name):
        def recorded(*args, **kwargs):
            return self._record(name, args, kwargs)

        recorded.__name__ = name
        return recorded

    def _chart_class(self):
        host = self

        class Trendwick:
            def __init__(self, *args, **kwargs):
                host._record("Trendwick", args, kwargs)

        for method in CHART_METHODS:
            def bound(self, *args, _name=method, **kwargs):
                return host._record(_name, args, kwargs)

            setattr(Trendwick, method, bound)
        return Trendwick


class _Constant:
    def __init__(self, value):
        self.value = value

    def __call__(self):
        return self.value


class _Sequence:
    def __init__(self, values):
        self.values = deque(values)

    def __call__(self):
        if len(self.values) > 1:
            return self.values.popleft()
        return self.values[0]


class FakeClock:
    """Stands in for the `time` module: sleeps advance a virtual clock and
    are recorded, so no test waits for real."""

    def __init__(self, start: float = 1_000_000.0):
        self.now = start
        self.sleeps: list[float] = []

    def time(self):
        return self.now

    def sleep(self, seconds):
        self.sleeps.append(seconds)
        self.now += seconds
