"""Time a live session spends in the strategy itself, per round, with the
host and the pauses costing next to nothing: Morvane_Strategy against the
plain-Python model of the tests, on the same scripted table.

    .venv/bin/python -m benchmarks.live_session [--rounds N] [--repeat R]

The table opens betting, closes it and opens it again for every round; the
winning numbers come from a seeded draw, the chip breakdown is three chips
per stake, and the goal and loss limit are out of reach, so the session
plays until a stake passes the table maximum (kept high) or the rounds run
out (the host then stops it). Pauses go to a clock that only adds them up.
Times are the best of R runs; the script checks that both made the same
number of host calls.
"""

from __future__ import annotations

import argparse
import random
import sys
import time
import types

from tests.support.fakehost import FakeHost, FakeClock

sys.modules.setdefault("Spinwright", FakeHost().spinwright)
sys.modules.setdefault("Trendwick", FakeHost().trendwick)

import Morvane  # noqa: E402
from tests.support import strategy_model  # noqa: E402


class Stop(Exception):
    pass


def table(rounds: int, seed: int):
    host = FakeHost(record=False)
    wheel = random.Random(seed)
    numbers = [wheel.randint(0, 36) for _ in range(3 + rounds)]
    host.answer("can_I_bet", True)
    host.answer("bet_time_closed", True)
    host.answer("result_check", sequence=numbers)
    host.answer("modified_fibonacci_1", func=lambda step: 1)  # flat stakes: the session never runs dry
    host.answer("modified_fibonacci_2", func=lambda step: 1)
    host.answer("find_best_combination", func=lambda casino, table, currency, amount, version: {amount / 3: 3})
    host.answer("max_bets", [0, 0, 0, 0, 0, 10 ** 9])
    # Per round: can_I_bet, 2 x 2 multipliers and breakdowns, 2 chip values,
    # 6 chips, chart x 2, bet_time_closed, can_I_bet, result, settlement.
    host.limit(20 * rounds, Stop())
    clock = FakeClock()
    env = types.SimpleNamespace(Spinwright=host.spinwright, Trendwick=host.trendwick, time=clock,
                                random=random.Random(seed), datetime=__import__("datetime").datetime)
    return host, env


SESSION = dict(casino="Casino", table="Table 7", currency="EUR", base_unit=0.5, initial_balance=10 ** 7,
               goal=10 ** 7, max_loss=10 ** 7, center=None, to_addr="player@example.org", version="v2",
               liveStats=True)


def native(rounds, seed):
    host, env = table(rounds, seed)
    for name in ("Spinwright", "Trendwick", "time", "random"):
        setattr(Morvane, name, getattr(env, name))
    start = time.perf_counter()
    try:
        Morvane.Morvane_Strategy(**SESSION)
    except Stop:
        pass
    return time.perf_counter() - start, host.total


def model(rounds, seed):
    host, env = table(rounds, seed)
    start = time.perf_counter()
    try:
        strategy_model.strategy(**SESSION, env=env)
    except Stop:
        pass
    return time.perf_counter() - start, host.total


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=2000)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    print(f"{'':<10} {'rounds':>7} {'host calls':>11} {'best ms':>9} {'us/round':>9}")
    figures = {}
    for name, run in (("native", native), ("model", model)):
        times, calls = zip(*(run(args.rounds, 7) for _ in range(args.repeat)))
        figures[name] = (min(times), calls[0])
        print(f"{name:<10} {args.rounds:>7} {calls[0]:>11} {min(times) * 1e3:>9.1f} "
              f"{min(times) / args.rounds * 1e6:>9.1f}")
    assert figures["native"][1] == figures["model"][1], "native and model made different numbers of calls"
    print(f"model / native: {figures['model'][0] / figures['native'][0]:.1f}x "
          "(both include the fake host's own Python calls)")


if __name__ == "__main__":
    main()
