"""A plain-Python model of a live session, written straight from the rules
of live play the way the host's own scripts are written. The tests play the
native Morvane_Strategy and this model against identically scripted fake
hosts and compare everything each one did.

`env` stands in for the module namespace: the host modules, `time`,
`random`, `datetime` and the two selection records are looked up on it at
each use.
"""

from tests.support.livesession import REPORT_SENDER

_NOTHING = object()


def _choose(env, casino, table, results, best, groups, fallback, record_name, click, get):
    record = getattr(env, record_name)

    def present(k):
        return any(x in results for x in groups[k])

    def take(k):
        if best == False:  # noqa: E712 - False and 0 both ask for a click
            getattr(env.Spinwright, click)(casino, table, k)
            setattr(env, record_name, k)
            return None
        setattr(env, record_name, k)
        return groups[k]

    def keep(r):
        if best == False:  # noqa: E712
            getattr(env.Spinwright, click)(casino, table, r)
            return None
        return getattr(env.Spinwright, get)(r)

    if record == 0:
        for k in (1, 2, 3):
            if not present(k):
                return take(k)
        return take(fallback(results[2]))
    elif record > 0:
        if not present(1):
            if (record == 2 and results[0] not in groups[2]) or (record == 3 and results[0] not in groups[3]):
                return keep(record)
            return take(1)
        if not present(2):
            if record == 3 and results[0] not in groups[3]:
                return keep(record)
            return take(2)
        if not present(3):
            return take(3)
        return take(fallback(results[2]))
    return None


def _dozen_of(r):
    return 1 + (1 if r > 12 else 0) + (1 if r > 24 else 0)


def _column_of(r):
    m = r % 3
    return m + 3 if m == 0 else m


def strategy(casino, table, currency, base_unit, initial_balance, goal, max_loss, center, to_addr, version,
             liveStats, *, env):
    def click_at_best_dozen(results, best=False):
        groups = {1: list(range(1, 13)), 2: list(range(13, 25)), 3: list(range(25, 37))}
        return _choose(env, casino, table, results, best, groups, _dozen_of, "last_click_1", "click_on_twelve",
                       "get_dozen")

    def click_at_best_column(results, best=False):
        groups = {1: list(range(1, 35, 3)), 2: list(range(2, 36, 3)), 3: list(range(3, 37, 3))}
        return _choose(env, casino, table, results, best, groups, _column_of, "last_click_2", "click_on_column",
                       "get_column")

    env.last_click_1 = 0
    env.last_click_2 = 0
    start_time = env.time.time()
    initial_balance = round(initial_balance, 2)
    balance = round(initial_balance, 2)
    max_loss = round(max_loss, 2)
    goal = round(goal, 2)
    spin = 1
    spins, balances = [], []
    step = 0
    straight_wins = 0
    start = 0
    max_bets = env.Spinwright.max_bets(casino, table)
    max_dozen = max_bets[5]

    mute_called = False
    message_told = False
    while env.Spinwright.is_light(casino, table):
        if not mute_called:
            env.Spinwright.mute(casino, table)
            mute_called = True
        if not message_told:
            env.Spinwright.speak_message()
            env.time.sleep(7)
            env.Spinwright.speak_message()
            message_told = True

    live = bool(liveStats)
    if live:
        live_chart = env.Trendwick.Trendwick("Live Stats", "Morvane", "assets/Spinwright_logo.ico", initial_balance)
        live_chart.update_graph("Morvane", [0], [initial_balance], 0)
        live_chart.keep_alive()

    results = None
    result = _NOTHING
    best_dozen = best_column = _NOTHING
    bet_amount = 0
    while initial_balance - max_loss <= balance < initial_balance + goal:
        if env.Spinwright.can_I_bet(casino, table):
            spins.append(spin - 1)
            balances.append(balance)
            if start == 0:
                env.time.sleep(0.5)
                if table == "Instant Roulette":
                    result1 = env.random.randint(1, 12)
                    result2 = env.random.randint(13, 24)
                    result3 = env.random.randint(13, 24)
                else:
                    result1 = env.Spinwright.result_check(casino, table, 1)
                    env.time.sleep(0.1)
                    result2 = env.Spinwright.result_check(casino, table, 2)
                    env.time.sleep(0.1)
                    result3 = env.Spinwright.result_check(casino, table, 3)
                    env.time.sleep(0.1)
                results = [result1, result2, result3]
                start += 1
            elif result is not _NOTHING:
                results = [result, results[0], results[1]]
            best_dozen = click_at_best_dozen(results, best=True)
            best_column = click_at_best_column(results, best=True)
            bet_amount_1 = round(base_unit * env.Spinwright.modified_fibonacci_1(step), 2)
            bet_amount_2 = round(base_unit * env.Spinwright.modified_fibonacci_2(step), 2)
            bet_amount = round(bet_amount_1 + bet_amount_2, 2)
            if (balance - bet_amount < initial_balance - max_loss or bet_amount_1 > max_dozen
                    or bet_amount_2 > max_dozen):
                break
            unit_counts_dict_1 = env.Spinwright.find_best_combination(casino, table, currency,
                                                                      round(bet_amount_1, 2), version)
            unit_counts_dict_2 = env.Spinwright.find_best_combination(casino, table, currency,
                                                                      round(bet_amount_2, 2), version)
            env.time.sleep(0.01)

            def place(unit_counts_dict, click_at_best):
                for base_unit_0, count in unit_counts_dict.items():
                    env.Spinwright.click_at_base_unit(casino, table, currency, base_unit_0, balance, initial_balance,
                                                      version)
                    for _ in range(count):
                        click_at_best(results)
                        env.time.sleep(0.01)

            place(unit_counts_dict_1, click_at_best_dozen)
            balance = round(balance - round(bet_amount_1, 2), 2)
            place(unit_counts_dict_2, click_at_best_column)
            balance = round(balance - round(bet_amount_2, 2), 2)
            if live:
                live_chart.update_graph("Morvane", spins, balances, round(bet_amount, 2))
                live_chart.keep_alive()
        if env.Spinwright.bet_time_closed(casino, table):
            env.time.sleep(0.5)
            if env.Spinwright.can_I_bet(casino, table):
                spin += 1
                env.time.sleep(0.5)
                result = env.Spinwright.result_check(casino, table, 1)
                if best_dozen is _NOTHING:
                    continue
                if step <= 2:
                    if result in best_dozen:
                        credit = round(3 * base_unit * env.Spinwright.modified_fibonacci_1(step), 2)
                        balance = round(balance + credit, 2)
                        step = 0
                    else:
                        step += 1
                elif result in best_dozen and result in best_column:
                    multiplier = env.Spinwright.modified_fibonacci_1(step) + env.Spinwright.modified_fibonacci_2(step)
                    balance = round(balance + round(3 * base_unit * multiplier, 2), 2)
                    step = 0
                    straight_wins = 0
                elif result in best_dozen:
                    credit = round(3 * base_unit * env.Spinwright.modified_fibonacci_1(step), 2)
                    balance = round(balance + credit, 2)
                    straight_wins += 1
                    step = 0 if straight_wins == 3 else step - 1
                elif result in best_column:
                    credit = round(3 * base_unit * env.Spinwright.modified_fibonacci_2(step), 2)
                    balance = round(balance + credit, 2)
                    straight_wins = 0
                else:
                    step += 1
                    straight_wins = 0

    spins.append(spin - 1)
    balances.append(balance)
    if live:
        live_chart.update_graph("Morvane", spins, balances, 0)
        live_chart.keep_alive()

    if balance >= initial_balance + goal:
        outcome = "Won"
    elif balance - bet_amount < initial_balance - max_loss and balance != initial_balance:
        outcome = "Lost"
    elif balance == initial_balance:
        outcome = "Tied"
    else:
        outcome = "Table Limit"
    end_time = env.time.time()
    total_time = env.Spinwright.format_time(int(end_time - start_time))
    formatted_date = env.datetime.now().strftime("%d/%m/%Y")
    env.Spinwright.save_balance(spins)
    env.Spinwright.save_balance(balances)
    env.Spinwright.save_data([formatted_date, casino, "Morvane", base_unit, initial_balance, goal, balance, outcome,
                              total_time])
    env.Spinwright.send_email(casino, table, to_addr, outcome, currency, base_unit, initial_balance, balance, goal,
                              total_time, "Morvane", from_addr=REPORT_SENDER)
    if live:
        live_chart.run()
