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
        self.stop = None  # "goal", "loss_limit" (the stake check) or "other"; None: still playing


# A session that can never end is refused: after PATIENCE rounds in a row
# that left the balance exactly as it was, the steps 0 to ENDLESS_STEPS - 1
# are asked for their multipliers, and when none of them can change the
# balance (nor stops the session) the session is refused with ValueError.
ENDLESS_STEPS = 1000
PATIENCE = 1000


def _native(x):
    """A balance the rule compares: an exact int within 64 bits, or a float."""
    return type(x) is float or (type(x) is int and -(2**63) <= x < 2**63)


def _plain(x):
    """An amount the rule computes with: the interpreter's own int or float."""
    return type(x) in (int, float)


def _same(a, b):
    return _native(a) and _native(b) and a == b


def _moves(base_unit, balance, floor, step, m1, m2):
    bet_amount_1 = round(base_unit * m1, 2)
    bet_amount_2 = round(base_unit * m2, 2)
    if balance - round(bet_amount_1 + bet_amount_2, 2) < floor:
        return True
    staked = round(round(balance - bet_amount_1, 2) - bet_amount_2, 2)
    if not _same(staked, balance):
        return True
    wins = [m1] if step <= 2 else [m1, m2, m1 + m2]
    return any(not _same(round(staked + round(3 * base_unit * m, 2), 2), balance) for m in wins)


def never_ends(base_unit, balance, floor, spinwright):
    if not (_native(balance) and _plain(base_unit)):
        return False
    for step in range(ENDLESS_STEPS):
        m1 = spinwright.modified_fibonacci_1(step)
        m2 = spinwright.modified_fibonacci_2(step)
        if not (_plain(m1) and _plain(m2)) or _moves(base_unit, balance, floor, step, m1, m2):
            return False
    return True


def endless_message(base_unit, initial_balance, goal, max_loss, balance):
    return (f"a session with base_unit={base_unit!r}, initial_balance={initial_balance!r}, goal={goal!r} and "
            f"max_loss={max_loss!r} never ends: no step of the progression from 0 to {ENDLESS_STEPS - 1} stakes or "
            f"credits an amount that changes its balance of {balance!r}")


def simulate(base_unit, initial_balance, goal, max_loss, *, spinwright, rng, record=None, refuse_endless=True,
             rounds=None):
    """One session; with refuse_endless=False, as it was played before
    sessions that never end were refused (they then run for ever). With
    `rounds`, a session cut after that many rounds: one that would play the
    next round is still playing (it returns None, and its record's stop is
    None with the balance it has)."""
    given = (base_unit, initial_balance, goal, max_loss)
    initial_balance = round(initial_balance, 2)
    balance = round(initial_balance, 2)
    max_loss = round(max_loss, 2)
    goal = round(goal, 2)
    step = 0
    straight_wins = 0
    stopped = False
    still, judged = 0, False
    played = 0
    while initial_balance - max_loss <= balance < initial_balance + goal:
        bet_amount_1 = round(base_unit * spinwright.modified_fibonacci_1(step), 2)
        bet_amount_2 = round(base_unit * spinwright.modified_fibonacci_2(step), 2)
        bet_amount = round(bet_amount_1 + bet_amount_2, 2)
        if balance - bet_amount < initial_balance - max_loss:
            stopped = True
            break
        if rounds is not None and played == rounds:
            if record is not None:
                record.final_balance = balance
            return None
        played += 1
        if record is not None:
            record.rounds += 1
            record.wagered += bet_amount
            record.deepest = max(record.deepest, step)
        before = balance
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
        else:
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
        if not refuse_endless:
            continue
        if not _same(before, balance):
            still, judged = 0, False
        elif not judged:
            still += 1
            if still >= PATIENCE:
                judged = True
                if never_ends(base_unit, balance, initial_balance - max_loss, spinwright):
                    raise ValueError(endless_message(*given, balance))
    won = balance >= initial_balance + goal
    if record is not None:
        record.final_balance = balance
        record.stop = "goal" if won else "loss_limit" if stopped else "other"
    return "yes" if won else "no"


def percentage(base_unit, initial_balance, goal, max_loss, *, spinwright, rng, sessions=10000, refuse_endless=True):
    result = 0
    for _ in range(sessions):
        if simulate(base_unit, initial_balance, goal, max_loss, spinwright=spinwright, rng=rng,
                    refuse_endless=refuse_endless) == "yes":
            result += 1
    return result * 100 / sessions
