"""The session's chain built state by state with the interpreter's own
arithmetic, and its figures by plain iteration: the reference the exact
solver is checked against. A state is (balance, step, straight wins); `top`
cuts the chain above a step (a session that climbs past it leaves it, as
neither a win nor a loss), for plans whose steps have no bound."""


def rules(base_unit, initial_balance, goal, max_loss, dozen, column):
    """(start state, floor, target, moves): moves(state) is None when the
    state's stakes fail the check, else its outcomes as (pockets, next
    state); a next state outside [floor, target) has left play."""
    initial_balance = round(initial_balance, 2)
    goal, max_loss = round(goal, 2), round(max_loss, 2)
    floor, target = initial_balance - max_loss, initial_balance + goal

    def credit(balance, multiplier):
        return round(balance + round(3 * base_unit * multiplier, 2), 2)

    def moves(state):
        balance, step, wins = state
        stake_1, stake_2 = round(base_unit * dozen(step), 2), round(base_unit * column(step), 2)
        if balance - round(stake_1 + stake_2, 2) < floor:
            return None
        balance = round(round(balance - stake_1, 2) - stake_2, 2)
        if step <= 2:
            return [(12, (credit(balance, dozen(step)), 0, wins)), (25, (balance, step + 1, wins))]
        return [(4, (credit(balance, dozen(step) + column(step)), 0, 0)),
                (8, (credit(balance, dozen(step)), 0 if wins + 1 == 3 else step - 1, min(wins + 1, 3))),
                (8, (credit(balance, column(step)), step, 0)),
                (17, (balance, step + 1, 0))]

    return (initial_balance, 0, 0), floor, target, moves


def reference_chain(base_unit, initial_balance, goal, max_loss, dozen, column, top=None):
    """(percent, expected rounds, expected final balance, states)."""
    start, floor, target, moves = rules(base_unit, initial_balance, goal, max_loss, dozen, column)

    def above(state):
        return top is not None and state[1] > top and floor <= state[0] < target

    chain, todo = {}, [start]
    while todo:
        state = todo.pop()
        if state in chain or not floor <= state[0] < target or above(state):
            continue
        chain[state] = moves(state)
        todo.extend(next_state for _, next_state in chain[state] or ())
    # Each state's figures: what its round brings on its own (a win, the
    # final balance of the outcomes that leave play, the round itself) plus
    # the pockets' shares of the figures of the states it leads to.
    # Gauss-Seidel sweeps from the highest step down.
    states = sorted(chain, key=lambda state: (-state[1], -state[0]))
    index = {state: i for i, state in enumerate(states)}
    own, edges = [], []
    for state in states:
        out = chain[state]
        if out is None:
            own.append((0.0, 0.0, state[0]))
            edges.append(())
            continue
        win = final = 0.0
        inner = []
        for pockets, next_state in out:
            p = pockets / 37
            if next_state in index:
                inner.append((p, index[next_state]))
            elif not above(next_state):
                win += p if next_state[0] >= target else 0.0
                final += p * next_state[0]
        own.append((win, 1.0, final))
        edges.append(tuple(inner))
    values = [[0.0] * len(states) for _ in range(3)]
    for _ in range(100000):
        change = 0.0
        for i, inner in enumerate(edges):
            for k in range(3):
                column = values[k]
                new = own[i][k] + sum(p * column[j] for p, j in inner)
                change = max(change, abs(new - column[i]))
                column[i] = new
        if change < 1e-14:
            break
    if start not in index:
        return (100.0 if start[0] >= target else 0.0), 0.0, start[0], 0
    i = index[start]
    return 100 * values[0][i], values[1][i], values[2][i], len(chain)
