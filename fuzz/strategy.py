"""Fuzz target: a live session (Morvane_Strategy) at a scripted host whose
every answer comes from the fuzzer's bytes (tables open or closed, winning
numbers, chip breakdowns, table maxima, multipliers, the call that fails),
against the plain-Python model of a session on an identical host: the same
host calls in the same order with the same arguments, the same outcome or
an exception of the same type and message, and the same selection records
left behind."""

import decimal
import math

import _input
import Morvane
from tests.native.test_session_model import Faulty, bound, scripted
from tests.support import strategy_model
from tests.support.fakehost import SPINWRIGHT_FUNCTIONS
from tests.support.hostile import HostError
from tests.support.livesession import SESSION, Pocket

AMOUNTS = (1, 2, 0.5, 0.125, 0.1, 0.3, 0.25, 1.005, decimal.Decimal("0.5"), True)
BALANCES = (10, 100, 0.3, 55.555, 100.0, 20.004, decimal.Decimal("100.005"))
GOALS = (0, 3, 10, 2.5, -1, 0.004, 25)
LOSSES = (5, 50, 0.3, -1, 4, 10.005)
LIVE = (True, False, 0, 1, None, "yes")
MAXIMA = (1, 1.5, 1000, 3, 0.5, 13, decimal.Decimal("2.5"), None)
TRUTHS = (True, False, 0, 1, None, "", "open")
ODD_POCKETS = (13.0, 0.0, True, 5, 26, 0)
ODD_BREAKDOWNS = (None, {1: 1.0}, {1: True}, [(1, 1)], {1: -1})
FAILING = SPINWRIGHT_FUNCTIONS + ("Trendwick", "update_graph", "keep_alive", "run", "time", "sleep", "randint", "now")


def truth(reader):
    if reader.below(8) == 0:
        return Faulty()
    return reader.pick(TRUTHS)


def pocket(reader):
    kind = reader.below(10)
    if kind < 7:
        return reader.between(0, 36)
    if kind == 7:
        return Pocket(reader.between(0, 36))
    return reader.pick(ODD_POCKETS)


def breakdown(reader):
    if reader.below(6) == 0:
        return reader.pick(ODD_BREAKDOWNS)
    return {reader.pick([0.1, 0.5, 1, 2, 5]): reader.between(0, 2) for _ in range(reader.between(0, 3))}


class _NaN:
    def __repr__(self):
        return "nan"


NAN = _NaN()


def canonical(value):
    """`value` with every float NaN replaced by one marker: two NaNs are
    unequal unless they are the same object, and the native session and the
    model compute theirs apart."""
    if isinstance(value, float) and math.isnan(value):
        return NAN
    if type(value) in (list, tuple):
        return type(value)(canonical(v) for v in value)
    if type(value) is dict:
        return {canonical(k): canonical(v) for k, v in value.items()}
    return value


def play(function, session):
    """How the session ended. The exception's traceback and context are
    dropped, so that its frames keep nothing of the run alive."""
    try:
        return ("returned", function(**session))
    except Exception as error:  # noqa: BLE001 - the outcome is compared, whatever it is
        error.__traceback__ = error.__context__ = None
        return ("raised", type(error), str(error))


def one_input(reader):
    script = {
        "session": {
            "table": reader.pick(["Instant Roulette", "Table 7"]),
            "liveStats": Faulty() if reader.below(10) == 0 else reader.pick(LIVE),
            "base_unit": reader.pick(AMOUNTS) if reader.below(4) else reader.value(),
            "initial_balance": reader.pick(BALANCES) if reader.below(4) else reader.value(),
            "goal": reader.pick(GOALS) if reader.below(4) else reader.value(),
            "max_loss": reader.pick(LOSSES) if reader.below(4) else reader.value(),
        },
        "max_dozen": reader.pick(MAXIMA) if reader.below(4) else reader.value(),
        "max_bets": reader.pick(["list", "tuple", "dict", "short"]),
        "duration": reader.pick([0.0, 59.9, 3600.5]),
        "draws": [reader.between(1, 24) for _ in range(3)],
        "light": reader.many(lambda: truth(reader), 0, 3),
        "can_bet": reader.many(lambda: truth(reader), 1, 30),
        "closed": reader.many(lambda: truth(reader), 1, 30),
        "pockets": reader.many(lambda: pocket(reader), 3, 30),
        "breakdowns": reader.many(lambda: breakdown(reader), 1, 4),
        "calls": reader.between(1, 400),
    }
    failure = (reader.pick(FAILING), reader.between(1, 20)) if reader.below(4) == 0 else None
    session = dict(SESSION, **script["session"])

    def run():
        outcomes = []
        for strategy in (Morvane.Morvane_Strategy, None):
            host, env = scripted(script)
            if failure is not None:
                # A failure of its own each run: a shared exception object
                # would carry the frames of the last run it ended.
                host.fail(failure[0], HostError("boom"), failure[1])
            if strategy is None:
                ended = play(lambda **kw: strategy_model.strategy(**kw, env=env), session)
                records = (env.last_click_1, env.last_click_2)
            else:
                with bound(env), _input.quiet():
                    ended = play(strategy, session)
                    records = (Morvane.last_click_1, Morvane.last_click_2)
            outcomes.append((ended, host.log, records))
        (native, native_log, native_records), (model, model_log, model_records) = canonical(outcomes)
        assert native == model, f"native {native!r}, model {model!r}"
        if native_log != model_log:
            first = next(i for i, (a, b) in enumerate(zip(native_log + [None], model_log + [None])) if a != b)
            raise AssertionError(f"host calls differ at call {first}: native {native_log[first:first + 2]!r}, "
                                 f"model {model_log[first:first + 2]!r}")
        assert native_records == model_records, (native_records, model_records)

    return _input.Case(run, (*session.values(), *script["pockets"]))


if __name__ == "__main__":
    _input.main(one_input)
