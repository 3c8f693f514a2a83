"""Flat betting as a player means it, solved exactly: the plan's base unit
(rounded to cents, as the table stakes it) on a dozen and one on a column
every round, stopping by the chips at the plan's goal and loss limit.

The session stops when the chips reach start + goal, and a round whose two
stakes would take the chips below start - loss limit is not played, so the
session stops there too. A round, with one unit u on each bet:

    both win        4 pockets of 37   +4 u
    one wins       16 pockets of 37   +1 u
    neither wins   17 pockets of 37   -2 u   (zero included)

Every balance a session reaches is the start plus a whole number k of
units, so the chain runs on k: a state plays while k u < goal and
(k - 2) u >= -loss limit. Its figures solve one banded linear system
(I - P) f = c (entries at k - 2, k + 1 and k + 4), by elimination without
pivoting: I - P is diagonally dominant, so that is stable.
"""

from __future__ import annotations

from dataclasses import dataclass
from fractions import Fraction

from ..errors import ExactOddsError
from ..table.money import from_cents, to_cents
from ..table.progression import stakes

# (units won, pockets of 37) of one round.
OUTCOMES = ((4, 4), (1, 16), (-2, 17))
POCKETS = 37
MAX_STATES = 1_000_000  # past this the pure Python solve takes too long


@dataclass(frozen=True)
class FlatBetting:
    unit: float  # the stake on each bet, as the table takes it
    probability: float  # percent of sessions that end at the goal
    expected_rounds: float
    expected_final_balance: float
    expected_wagered: float
    result_per_unit_wagered: float | None  # None when no round is played
    states: int


def unit_cents(base_unit) -> int:
    """The base unit as the table stakes it on each bet, in cents."""
    return to_cents(stakes(base_unit, 0)[0])


@dataclass(frozen=True)
class Chain:
    """The playing states k_low <= k < k_high of a plan, in units of `unit` cents."""
    unit: int
    start: int  # cents
    k_low: int
    k_high: int

    @classmethod
    def of(cls, base_unit, balance, goal, max_loss) -> "Chain":
        unit = unit_cents(base_unit)
        if unit <= 0:
            raise ExactOddsError(f"the base unit {base_unit:g} stakes 0.00 on each bet: flat betting at it moves no"
                                 " chips")
        start, goal_cents, loss_cents = to_cents(balance), to_cents(goal), to_cents(max_loss)
        k_high = -(-goal_cents // unit)  # the first k with k u >= goal
        k_low = 2 - loss_cents // unit  # the first k with (k - 2) u >= -loss limit
        return cls(unit, start, k_low, max(k_high, k_low))

    @property
    def states(self) -> int:
        return self.k_high - self.k_low

    def plays(self, k: int) -> bool:
        return self.k_low <= k < self.k_high

    def balance(self, k: int) -> int:
        """The chips at state k, in cents."""
        return self.start + k * self.unit


def flat_betting(base_unit, balance, goal, max_loss, max_states: int = MAX_STATES) -> FlatBetting:
    """The exact figures of flat betting at the plan's base unit, goal and
    loss limit; ExactOddsError (with the reason) for a plan it cannot solve."""
    chain = Chain.of(base_unit, balance, goal, max_loss)
    if chain.states > max_states:
        raise ExactOddsError(f"flat betting at this base unit has {chain.states} balances to solve, more than the"
                             f" {max_states} this solve takes; a larger base unit or a smaller goal and loss limit"
                             " has fewer")
    if not chain.plays(0):  # the session ends before its first round
        probability, rounds, final = (1.0 if chain.k_high <= 0 else 0.0), 0.0, float(chain.start)
    else:
        probability, rounds, final = (values[-chain.k_low] for values in solve(chain))
    wagered = rounds * 2 * chain.unit
    return FlatBetting(unit=from_cents(chain.unit), probability=100 * probability, expected_rounds=rounds,
                       expected_final_balance=final / 100, expected_wagered=wagered / 100,
                       result_per_unit_wagered=(final - chain.start) / wagered if wagered else None,
                       states=chain.states)


def solve(chain: Chain):
    """For every playing state (k_low first): the probability of the goal,
    the expected rounds and the expected final chips (cents), as three lists."""
    n = chain.states
    p = {jump: pockets / POCKETS for jump, pockets in OUTCOMES}
    # Row i (state k_low + i) of (I - P) f = c after elimination: f_i + sum upper[i][j-1] f_(i+j) = rhs[i].
    upper = [None] * n
    rhs = [None] * n
    for i in range(n):
        k = chain.k_low + i
        # The row as built: the diagonal 1, the jumps inside the chain as coefficients, those out of it known.
        row = {0: 1.0}
        goal, rounds, final = 0.0, 1.0, 0.0
        for jump, probability in p.items():
            if chain.plays(k + jump):
                row[jump] = row.get(jump, 0.0) - probability
            else:
                goal += probability * (k + jump >= chain.k_high)
                final += probability * chain.balance(k + jump)
        b = [goal, rounds, final]
        band = [row.get(j, 0.0) for j in (-2, -1, 0, 1, 2, 3, 4)]  # columns i-2 .. i+4
        for back in (2, 1):  # eliminate the columns i-2, then i-1, with the rows already reduced
            factor = band[2 - back]
            if factor and i - back >= 0:
                above = upper[i - back]
                for j, value in enumerate(above, start=1):  # column (i - back) + j
                    band[2 - back + j] -= factor * value
                b = [x - factor * y for x, y in zip(b, rhs[i - back])]
            band[2 - back] = 0.0
        diagonal = band[2]
        upper[i] = [value / diagonal for value in band[3:]]
        rhs[i] = [x / diagonal for x in b]
    solution = [[0.0] * n for _ in range(3)]
    for i in range(n - 1, -1, -1):
        for which in range(3):
            value = rhs[i][which]
            for j, coefficient in enumerate(upper[i], start=1):
                if coefficient and i + j < n:
                    value -= coefficient * solution[which][i + j]
            solution[which][i] = value
    return solution


def result_per_unit_wagered_exactly() -> Fraction:
    """What every round returns per unit staked on average: -1/37."""
    return sum(Fraction(jump * pockets, POCKETS) for jump, pockets in OUTCOMES) / 2


def flat_text(flat: FlatBetting) -> str:
    return (f"Beside flat betting ({flat.unit:.2f} on a dozen and {flat.unit:.2f} on a column every round, stopping"
            f" by the chips at the same goal and loss limit): {flat.probability:.4f}% reach the goal (expected"
            f" {flat.expected_rounds:.1f} rounds, expected final chips {flat.expected_final_balance:.2f})")
