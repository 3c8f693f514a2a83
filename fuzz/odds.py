"""Fuzz target: Morvane_odds.exact_odds on small plans. The band solver
(the default) and the state-by-state solver (per_state=True) must refuse
the same plans with the same refusal and otherwise give the same figures;
and a plan with flat stakes on the dozen alone, a random walk of +2 and -1
stakes, must have the probability its closed form gives."""

import decimal
import math

import _input
import Morvane_odds

MAX_STATES = 20_000
UNITS = (1, 0.5, 0.25, 2, 0.1, 0.05, 0.13, 0.07, 1.005, 3)
FIGURES = ("probability", "expected_rounds", "expected_final_balance")
P_DOZEN = decimal.Decimal(12) / decimal.Decimal(37)


def cycle(answers):
    def multiplier(step):
        return answers[step % len(answers)]

    return multiplier


def solve(plan, dozen, column, **options):
    try:
        # The chips' part (its own solves, up to minutes a plan under the
        # sanitizers) is left out: the suite checks it on both builds.
        return ("value", Morvane_odds.exact_odds(*plan, dozen, column, max_states=MAX_STATES, chips=False,
                                                 **options))
    except (ValueError, TypeError, OverflowError, MemoryError) as error:
        return ("error", type(error), str(error))


def close(a, b, rel=1e-9, absolute=1e-9):
    return math.isclose(a, b, rel_tol=rel, abs_tol=absolute)


def multiplier(reader):
    kind = reader.below(8)
    if kind < 5:
        return reader.between(0, 6)
    if kind == 5:
        return reader.between(0, 40) / 4
    return reader.value() if kind == 6 else reader.pick([0.5, 1.5, True, 0.01])


def flat_stakes_probability(stake, start, floor, target):
    """The chance, in percent, that a walk from `start` whose rounds cost
    `stake` and win back three times it with probability 12/37 reaches
    `target` before a round would take it below `floor`: h(b) = p h(b + 2) +
    q h(b - 1) in stakes, whose general solution is A + B r1**b + C r2**b
    with r1, r2 the roots of p r**2 + p r - q (amounts in cents)."""
    with decimal.localcontext() as context:
        context.prec = 80
        p = P_DOZEN
        q = 1 - p
        root = (p * p + 4 * p * q).sqrt()
        r1, r2 = (-p + root) / (2 * p), (-p - root) / (2 * p)
        # Balances start + k * stake; a round is played from k when
        # floor <= balance < target and balance - stake >= floor.
        if start >= target:
            return 100.0  # won before the first round
        if start - stake < floor:
            return 0.0  # the first stake would cross the loss limit
        low = -((start - floor) // stake) + 1  # the lowest k that plays
        high = (target - start - 1) // stake  # the highest k below the target
        # h(low - 1) = 0, h(high + 1) = h(high + 2) = 1.
        rows = [(low - 1, 0), (high + 1, 1), (high + 2, 1)]
        matrix = [[decimal.Decimal(1), r1 ** k, r2 ** k] for k, _ in rows]
        rhs = [decimal.Decimal(v) for _, v in rows]

        def det(m):
            return (m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
                    - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
                    + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]))

        whole = det(matrix)
        coefficients = []
        for column in range(3):
            swapped = [row[:column] + [rhs[i]] + row[column + 1:] for i, row in enumerate(matrix)]
            coefficients.append(det(swapped) / whole)
        a, b, c = coefficients
        return float(100 * (a + b + c))  # h(0) = A + B + C


def one_input(reader):
    if reader.below(3) == 0:
        return flat_input(reader)
    plan = (reader.pick(UNITS) if reader.below(6) else reader.value(),
            reader.between(0, 60) + reader.pick([0, 0.5, 0.01, 0.37]),
            reader.between(0, 12) + reader.pick([0, 0.5, 0.004]),
            reader.between(0, 30) + reader.pick([0, 0.5, 0.005]))
    dozen = cycle([multiplier(reader) for _ in range(reader.between(1, 5))])
    column = cycle([multiplier(reader) for _ in range(reader.between(1, 5))])

    def run():
        bands = solve(plan, dozen, column)
        states = solve(plan, dozen, column, per_state=True)
        if bands[0] == "error" or states[0] == "error":
            # One solver may stop short of convergence where the other
            # solves; every other refusal must be the same one.
            refused = {ended[1] for ended in (bands, states) if ended[0] == "error"}
            if refused == {Morvane_odds.PlanNotConverged} and bands[0] != states[0]:
                return
            assert bands[:2] == states[:2], f"bands {bands!r}, per state {states!r}"
            return
        fast, slow = bands[1], states[1]
        assert fast["states"] == slow["states"], (fast, slow)
        # The grid is reduced by the amounts of the steps a build asks for,
        # and the bands may ask for a step no session plays (one a stopped
        # state sits at), which can make their grid finer: both must still
        # be one grid and its multiple (0 on both where no round is played).
        grids = sorted((fast["grid_cents"], slow["grid_cents"]))
        assert grids[0] == grids[1] if grids[0] == 0 else grids[1] % grids[0] == 0, (fast, slow)
        for key in FIGURES:
            assert close(fast[key], slow[key], rel=1e-8, absolute=1e-7), (key, fast[key], slow[key], plan)

    return _input.Case(run, plan)


def flat_input(reader):
    # Whole amounts, so that the simulator's arithmetic (and so the
    # solver's) is exact, as the closed form's is: with cents in floats the
    # bounds of play move by a rounding error now and then.
    unit = reader.pick([1, 2, 3, 5])
    base = reader.pick([1, 2, 4])
    stake_cents = 100 * unit * base
    start = reader.between(0, 60)
    goal = reader.between(0, 40)
    loss = reader.between(0, 40)
    plan = (unit, start, goal, loss)
    start, goal, loss = 100 * start, 100 * goal, 100 * loss

    def run():
        ended = solve(plan, lambda step: base, lambda step: 0)
        assert ended[0] == "value", ended
        expected = flat_stakes_probability(stake_cents, start, start - loss, start + goal)
        figure = ended[1]["probability"]
        assert close(figure, expected, rel=1e-9, absolute=1e-8), (plan, figure, expected)

    return _input.Case(run, plan)


if __name__ == "__main__":
    _input.main(one_input)
