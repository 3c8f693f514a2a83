"""The plan's exact picture in words: how sessions end, how long they last,
what they stake and how deep they go, as `morvane odds` prints it after the
probability (and the report shows it), and the lines that name the plan and
an estimate's interval."""

from __future__ import annotations

from ..table.money import amount_text
from ..table.progression import plan_name

STOP_NAMES = {"goal": "goal reached", "loss_limit": "loss limit",
              "other": "below the loss limit in a round"}


def percent_text(percent: float) -> str:
    """Two decimals, or as many more (up to six) as it takes not to show a
    share that is neither 0 nor 100 as 0.00% or 100.00%; past six decimals
    the solver's own accuracy is reached, and 0% or 100% is what it is."""
    decimals = 2
    while decimals < 6 and round(percent, decimals) in (0, 100):
        decimals += 1
    if round(percent, decimals) in (0, 100):
        return f"{round(percent):.0f}%"
    return f"{percent:.{decimals}f}%"


def plan_line(document) -> str | None:
    """The plan's stakes, named when they are not the table's own progressions."""
    progression = document["plan"]["progression"]
    if not any(progression.values()):
        return None  # the table's own progressions, as always
    return f"Plan: {plan_name(**progression)}"


def per_hour(exact: dict, balance, spins_per_hour: int) -> dict | None:
    """The exact figures at a table's pace: how long a session lasts and the
    expected result per hour (the expected result per round, by Wald's
    identity the expected result over the expected rounds, times the
    rounds an hour). None for sessions that play no round."""
    rounds = exact["expected_rounds"]
    if not rounds:
        return None
    per_round = (exact["expected_final_balance"] - balance) / rounds
    figures = {"spins_per_hour": spins_per_hour, "session_hours": rounds / spins_per_hour,
               "expected_result_per_round": per_round, "expected_result_per_hour": per_round * spins_per_hour}
    if exact.get("chips") is not None:  # the money at the table, by the same identity
        chips_per_round = exact["chips"]["expected_result"] / rounds
        figures.update(expected_chips_result_per_round=chips_per_round,
                       expected_chips_result_per_hour=chips_per_round * spins_per_hour)
    return figures


def per_hour_line(document) -> str | None:
    figures = document.get("per_hour")
    if figures is None:
        return None
    hourly = figures["expected_result_per_hour"]
    result = (f"loses {-hourly:.2f} an hour" if hourly < 0 else f"wins {hourly:.2f} an hour") + " on average"
    minutes = figures["session_hours"] * 60
    length = f"{minutes:.0f} minutes" if minutes < 120 else f"{minutes / 60:.1f} hours"
    line = (f"At {figures['spins_per_hour']} spins an hour: a session lasts {length} on average and {result}"
            f" by the books ({figures['expected_result_per_round']:+.4f} a round)")
    chips = figures.get("expected_chips_result_per_hour")
    if chips is not None:
        line += (f"; in chips the player {'loses' if chips < 0 else 'wins'} {abs(chips):.2f} an hour"
                 f" ({figures['expected_chips_result_per_round']:+.4f} a round)")
    return line


def interval_text(figures: dict) -> str:
    low, high = figures["interval_95"]
    return f"95% confidence interval {low:.2f}% to {high:.2f}%"


def balance_range(rows) -> str:
    low, high = rows[0][0], rows[-1][0]
    return f"at {amount_text(low)}" if low == high else f"at {amount_text(low)} to {amount_text(high)}"


def ending_lines(exact: dict):
    for stop, name in STOP_NAMES.items():
        rows = exact["final_balances"][stop]
        if rows:
            yield f"  {name + ':':<34}{percent_text(exact['stops'][stop]):>10}  {balance_range(rows)}"
    levels = exact["final_balance_percentiles"]
    yield (f"  final balance: 5% end at or below {amount_text(levels[5])}, half at or below"
           f" {amount_text(levels[50])}, 95% at or below {amount_text(levels[95])}")
    yield f"  {'below the start balance:':<34}{percent_text(exact['probability_below_start']):>10}"


def staking_lines(exact: dict):
    per_unit = exact["result_per_unit_wagered"]
    chips = exact.get("chips")
    if per_unit is None:
        result = "nothing is staked"
    elif chips is not None and chips["result_per_unit_wagered"] is not None:
        result = (f"the expected result in chips is {chips['result_per_unit_wagered']:+.2f}% of it (by the"
                  f" strategy's books {per_unit:+.2%})")
    else:
        result = f"the expected result by the strategy's books is {per_unit:+.2%} of it"
    yield f"  staked per session: {amount_text(round(exact['expected_wagered'], 2))} on average; {result}"


def chips_lines(chips: dict):
    """What the table's chips did in the same sessions."""
    yield "What the player's chips did in the same sessions (exact; the sessions stop by the strategy's books):"
    yield (f"  expected result in chips: {chips['expected_result']:+.2f} (standard deviation {chips['sd']:.2f})")
    if "distribution_refused" in chips:
        yield f"  the chips' distribution: not found ({chips['distribution_refused']})"
        return
    yield f"  {'walk away ahead (in chips):':<34}{percent_text(chips['probability_ahead']):>10}"
    levels = chips["percentiles"]
    yield (f"  chips result: 5% end at or below {amount_text(levels[5])}, half at or below"
           f" {amount_text(levels[50])}, 95% at or below {amount_text(levels[95])}")


def length_lines(length: dict):
    levels = length["percentiles"]
    yield (f"  rounds: {length['mean']:.1f} on average (standard deviation {length['sd']:.1f});"
           f" half end within {levels[50]}, 90% within {levels[90]}, 99% within {levels[99]}")


def exposure_lines(exposure: list):
    if not exposure:
        yield "  exposure: no session stakes at all"
        return
    yield "  exposure, the share of sessions that ever stake at a step or deeper:"
    yield f"  {'step':>6} {'dozen':>10} {'column':>10} {'stake':>10} {'sessions':>12}"
    for row in exposure:
        yield (f"  {row['step']:>6} {amount_text(row['dozen_stake']):>10} {amount_text(row['column_stake']):>10}"
               f" {amount_text(row['stake']):>10} {percent_text(row['probability']):>12}")


def rounds_lines(limited: dict):
    """Where sessions stand after the rounds asked for (`rounds_limited`)."""
    stops = limited["stops"]
    yield f"  after {limited['rounds']} rounds:"
    for stop, name in STOP_NAMES.items():
        if stop != "other" or stops[stop] > 0:
            yield f"    {name + ':':<32}{percent_text(stops[stop]):>10}"
    rows = limited["still_playing_balances"]
    where = (f"  {balance_range(rows)}, {amount_text(round(limited['still_playing_expected_balance'], 2))} on average"
             if rows else "")
    yield f"    {'still playing:':<32}{percent_text(limited['still_playing']):>10}{where}"
    yield (f"    expected balance {amount_text(round(limited['expected_balance'], 2))} by the books (sessions that ended"
           f" count at their final balance), {limited['expected_rounds']:.1f} rounds played on average")
    chips = limited.get("chips")
    if chips is not None:
        yield (f"    expected result in chips by then: {chips['expected_result']:+.2f}"
               + ("" if chips["result_per_unit_wagered"] is None
                  else f" ({chips['result_per_unit_wagered']:+.2f}% of what is wagered)"))


def picture_lines(exact: dict):
    """The lines of the picture in `exact` (the document's "exact" figures)."""
    yield "How the sessions end (exact, by the strategy's books):"
    yield from ending_lines(exact)
    yield from staking_lines(exact)
    if exact.get("length") is not None:
        yield from length_lines(exact["length"])
    if exact.get("exposure") is not None:
        yield from exposure_lines(exact["exposure"])
    if exact.get("rounds_limited") is not None:
        yield from rounds_lines(exact["rounds_limited"])
    if exact.get("chips") is not None:
        yield from chips_lines(exact["chips"])
