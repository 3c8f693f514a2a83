"""A plain-Python model of the offline evaluation, written straight from the
rules of the staking plan. The tests compare the native module with it, and
the benchmark times it against the module on the same seed.

`spinwright` and `rng` are looked up through `env` at each use, the way the
module looks up its globals, so a test can point both at the same objects.
"""

first_dozen = list(range(1, 13))
first_column = list(range(1, 35, 3))


class Session:
    """What one session did, for the checks of the exact figures: pass one
    as `record` (plain numbers only; the hostile-host tests pass none, so
    that the model does exactly what the strategy does)."""

    def __init__(self):
        self.rounds = 0
        self.wagered = 0
        self.deepest = -1  # the deepest step staked at
        self.final_balance = None
        self.stop = None  # "goal", "loss_limit" (the stake check) or "other"


def simulate(base_unit, initial_balance, goal, max_loss, *, spinwright, rng, record=None):
    initial_balance = round(initial_balance, 2)
    balance = round(initial_balance, 2)
    max_loss = round(max_loss, 2)
    goal = round(goal, 2)
    step = 0
    straight_wins = 0
    stopped = False
    while initial_balance - max_loss <= balance < initial_balance + goal:
        bet_amount_1 = round(base_unit * spinwright.modified_fibonacci_1(step), 2)
        bet_amount_2 = round(base_unit * spinwright.modified_fibonacci_2(step), 2)
        bet_amount = round(bet_amount_1 + bet_amount_2, 2)
        if balance - bet_amount < initial_balance - max_loss:
            stopped = True
            break
        if record is not None:
            record.rounds += 1
            record.wagered += bet_amount
            record.deepest = max(record.deepest, step)
        balance = round(balance - bet_amount_1, 2)
        balance = round(balance - bet_amount_2, 2)
        result = rng.randint(0, 36)
        if step <= 2:
            if result in first_dozen:
                credit = round(3 * base_unit * spinwright.modified_fibonacci_1(step), 2)
                balance = round(balance + credit, 2)
                step = 0
            else:
                step += 1
            continue
        in_dozen = result in first_dozen
        in_column = result in first_column
        if in_dozen and in_column:
            multiplier = spinwright.modified_fibonacci_1(step) + spinwright.modified_fibonacci_2(step)
            balance = round(balance + round(3 * base_unit * multiplier, 2), 2)
            step = 0
            straight_wins = 0
        elif in_dozen:
            balance = round(balance + round(3 * base_unit * spinwright.modified_fibonacci_1(step), 2), 2)
            straight_wins += 1
            step = 0 if straight_wins == 3 else step - 1
        elif in_column:
            balance = round(balance + round(3 * base_unit * spinwright.modified_fibonacci_2(step), 2), 2)
            straight_wins = 0
        else:
            step += 1
            straight_wins = 0
    won = balance >= initial_balance + goal
    if record is not None:
        record.final_balance = balance
        record.stop = "goal" if won else "loss_limit" if stopped else "other"
    return "yes" if won else "no"


def percentage(base_unit, initial_balance, goal, max_loss, *, spinwright, rng, sessions=10000):
    result = 0
    for _ in range(sessions):
        if simulate(base_unit, initial_balance, goal, max_loss, spinwright=spinwright, rng=rng) == "yes":
            result += 1
    return result * 100 / sessions
