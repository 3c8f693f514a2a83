"""The plan report as one self-contained HTML page: no script, no style
sheet or image from elsewhere (the charts are inline PNG data), readable
at a phone's width: there every table row is stacked, each value under or
beside its column's name, so nothing lies beyond the screen's edge, and the
charts are drawn with legends that stay readable when scaled down. Every
text that comes from the run is escaped."""

from __future__ import annotations

import shlex
from datetime import datetime
from html import escape

from ..host.trendwick import NO_MATPLOTLIB
from ..table.money import amount_text
from ..table.progression import plan_name, plan_progressions
from .picture import STOP_NAMES, percent_text
from .plan import FLAT

STYLE = """
body { font-family: system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; line-height: 1.45; color: #222;
       max-width: 50rem; margin: 0 auto; padding: 0.75rem; }
h1 { font-size: 1.5rem; margin-bottom: 0.25rem; }
h2 { font-size: 1.2rem; margin-top: 2rem; border-bottom: 1px solid #ccc; }
.lead { font-size: 1.1rem; }
.note { color: #555; font-size: 0.9rem; }
.scroll { overflow-x: auto; }
table { border-collapse: collapse; margin: 0.5rem 0; }
th, td { padding: 0.25rem 0.6rem; border-bottom: 1px solid #e3e3e3; text-align: right; white-space: nowrap; }
th:first-child, td:first-child { text-align: left; }
img { max-width: 100%; height: auto; display: block; margin: 0.5rem 0; }
code { font-size: 0.85rem; background: #f4f4f4; padding: 0.1rem 0.25rem; overflow-wrap: anywhere; }
dl { display: grid; grid-template-columns: max-content 1fr; gap: 0.2rem 1rem; }
dt { font-weight: 600; }
dd { margin: 0; }
/* A phone's width: each row stacked, a value beside the name of its column. */
@media (max-width: 40rem) {
  dl { grid-template-columns: 1fr; }
  dd { margin-bottom: 0.4rem; }
  .scroll table, .scroll tbody, .scroll tr, .scroll td { display: block; width: 100%; box-sizing: border-box; }
  .scroll thead { display: none; }
  .scroll tr { border-bottom: 1px solid #ccc; padding: 0.3rem 0; }
  .scroll td { border: none; text-align: left; white-space: normal; overflow-wrap: anywhere; padding: 0.1rem 0.2rem; }
  .scroll td:first-child { font-weight: 600; }
  .scroll td[data-label]::before { content: attr(data-label) ": "; font-weight: 400; color: #555; }
}
"""


def money(amount, currency: str) -> str:
    return f"{amount_text(amount)} {currency}"


def table(header, rows) -> str:
    """A table; at a phone's width its rows are stacked, each value of a
    table of three columns or more named by its column (a table of two is a
    name and its value, the name first)."""
    head = "".join(f"<th>{escape(str(cell))}</th>" for cell in header)
    labels = [escape(str(name)) if len(header) > 2 and name else "" for name in header]

    def cell(label: str, text) -> str:
        return f'<td data-label="{label}">{escape(str(text))}</td>' if label else f"<td>{escape(str(text))}</td>"

    body = "".join("<tr>" + "".join(cell(label, text) for label, text in zip(labels, row)) + "</tr>" for row in rows)
    return f'<div class="scroll"><table><thead><tr>{head}</tr></thead><tbody>{body}</tbody></table></div>'


def image(uri: str | None, alt: str) -> str:
    return f'<img src="{escape(uri)}" alt="{escape(alt)}">' if uri else ""


def section(anchor: str, title: str, *parts: str) -> str:
    return f'<section id="{anchor}"><h2>{escape(title)}</h2>{"".join(parts)}</section>'


def paragraph(text: str, css: str | None = None) -> str:
    return f'<p class="{css}">{escape(text)}</p>' if css else f"<p>{escape(text)}</p>"


def series(function, count: int = 10) -> str:
    return ", ".join(str(function(step)) for step in range(count)) + ", ..."


def command_line(plan: dict, seed: int, rounds: int | None = None) -> str:
    words = ["morvane", "report", "--base-unit", str(plan["base_unit"]), "--balance", str(plan["balance"]),
             "--goal", str(plan["goal"]), "--max-loss", str(plan["max_loss"]), "--table", plan["table"],
             "--currency", plan["currency"], "--seed", str(seed)]
    progression = plan.get("progression", {})
    for option, name in (("--cap-dozen", "cap_dozen"), ("--cap-column", "cap_column")):
        if progression.get(name) is not None:
            words += [option, str(progression[name])]
    if progression.get("flat_stakes"):
        words.append("--flat")
    if rounds is not None:
        words += ["--rounds", str(rounds)]
    return " ".join(shlex.quote(word) for word in words)


def plan_section(doc: dict) -> str:
    plan, currency = doc["plan"], doc["plan"]["currency"]
    start, target, floor = bounds(plan)
    progression = plan.get("progression", {})
    dozen, column = plan_progressions(**progression)
    items = [
        ("Progressions", plan_name(**progression)),
        ("Base unit", money(plan["base_unit"], currency)),
        ("Bankroll", money(plan["balance"], currency)),
        ("Goal", f"{money(plan['goal'], currency)}: a session stops as won at {money(target, currency)}"),
        ("Loss limit", f"{money(plan['max_loss'], currency)}: a round whose stakes would take the balance below"
                       f" {money(floor, currency)} is not played"),
        ("Dozen stakes", f"base unit x {series(dozen)} (by step)"),
        ("Column stakes", f"base unit x {series(column)} (by step)"),
        ("Steps", "a lost round goes a step up; a won dozen goes back to step 0 up to step 2, and above it a win of"
                  " both bets resets, a dozen alone goes a step down (three in a row reset), a column alone"
                  " keeps the step"),
        ("Table", f"{plan['table']} ({currency}): where the session below is played; the exact figures and the"
                  " estimate follow the strategy's simulator (first dozen and first column, no table maximum)"),
    ]
    body = "".join(f"<dt>{escape(term)}</dt><dd>{escape(text)}</dd>" for term, text in items)
    return section("plan", "The plan", f"<dl>{body}</dl>")


def bounds(plan: dict):
    start = round(plan["balance"], 2)
    return start, start + round(plan["goal"], 2), start - round(plan["max_loss"], 2)


def goal_section(doc: dict) -> str:
    exact, estimate, agreement = doc["exact"], doc["estimate"], doc["agreement"]
    low, high = estimate["interval_95"]
    chips = exact.get("chips") or {}
    lead = (f'<p class="lead">Exact probability that the strategy reaches its goal (by its books):'
            f' <strong>{escape(percent_text(exact["probability"]))}</strong></p>')
    if chips:
        ahead = (percent_text(chips["probability_ahead"]) if "probability_ahead" in chips
                 else f"not found ({chips['distribution_refused']})")
        lead += (f'<p class="lead">The player walks away ahead (in chips): <strong>{escape(ahead)}</strong>;'
                 f" expected result in chips {escape(money(round(chips['expected_result'], 2), doc['plan']['currency']))}"
                 f" ({escape(chips_per_unit(chips['result_per_unit_wagered']))} of what is staked)</p>")
    estimate_text = (f"The strategy's own estimate from {estimate['sessions']} simulated sessions (seed {doc['seed']}):"
                     f" {estimate['probability']:.2f}%, 95% confidence interval {low:.2f}% to {high:.2f}%. The exact"
                     f" figure lies {'inside' if agreement['exact_inside_interval'] else 'outside'} the interval; the"
                     f" two differ by {agreement['estimate_minus_exact']:+.2f} points, sampling error only.")

    def books_per_unit(value):
        return "nothing staked" if value is None else f"{value:+.2%}"

    def column(figures, ahead, in_chips, by_books):
        if not figures["available"]:
            return ["not available"] * 5
        return [percent_text(figures["probability"]), "not found" if ahead is None else percent_text(ahead),
                chips_per_unit(in_chips), by_books, f"{figures['expected_rounds']:.1f}"]

    flat, books = doc["flat_betting"], doc["strategy_flat_stakes"]
    notes = [f"Flat betting: {FLAT}, at the same base unit, stopping by the chips: at the goal, or before a round"
             " whose stakes would take the chips below the loss limit; it keeps no books, and it is ahead exactly"
             " when it reaches its goal." if flat["available"] else
             f"Flat betting ({FLAT}, at the same base unit) is not available: {flat['reason']}.",
             f"The strategy's own plan with flat stakes: {FLAT} at every step, with the strategy's books and stop"
             " rules." if books["available"] else
             f"The strategy's own plan with flat stakes ({FLAT}) is not available: {books['reason']}.",
             "The goal and the stops of the strategy follow its books (at step 2 or below a column win is not"
             " credited, and each credit is formed from the progression); the chips are what the table pays for"
             " the chips placed in the same sessions (every winning dozen and column 2 to 1). Every dozen or"
             " column stake loses 1/37 of itself on average, whatever the stop rule: -2.70% in chips."]
    flat_in_chips = flat.get("result_per_unit_wagered")
    rows = [(name, *values) for name, *values in zip(
        ("Probability of the goal", "Ahead, in chips", "Per unit staked, in chips", "Per unit staked, by the books",
         "Expected rounds"),
        column({"available": True, **exact}, chips.get("probability_ahead"), chips.get("result_per_unit_wagered"),
               books_per_unit(exact["result_per_unit_wagered"])),
        column(flat, flat.get("probability"), None if flat_in_chips is None else 100 * flat_in_chips, "no books"),
        column(books, books.get("chips_probability_ahead"), books.get("chips_result_per_unit_wagered"),
               books_per_unit(books.get("result_per_unit_wagered"))))]
    return section("goal", "Chance of reaching the goal", lead, paragraph(estimate_text),
                   table(("", "This plan", "Flat betting", "The strategy, flat stakes"), rows),
                   *(paragraph(note, "note") for note in notes))


def chips_per_unit(percent) -> str:
    """The chips' result per unit staked, in percent (None: nothing is staked)."""
    return "nothing staked" if percent is None else f"{percent:+.2f}%"


def chips_section(doc: dict, chart: str | None) -> str:
    """What the player's chips did in the same sessions: their result's distribution and figures."""
    chips, currency = doc["exact"].get("chips"), doc["plan"]["currency"]
    if chips is None:
        return ""
    title = "What the player's chips did"
    intro = paragraph("The same sessions, stopped by the strategy's books, counted in the chips the player has at"
                      " the table: what they end with less what they sat down with, exactly.")
    figures = [("Expected result in chips", money(round(chips["expected_result"], 2), currency)),
               ("Standard deviation", money(round(chips["sd"], 2), currency)),
               ("Expected result per unit staked, in chips", chips_per_unit(chips["result_per_unit_wagered"]))]
    hourly = doc.get("per_hour")
    if hourly is not None and "expected_chips_result_per_hour" in hourly:
        figures.append((f"Expected result in chips an hour, at {hourly['spins_per_hour']} spins an hour",
                        money(round(hourly["expected_chips_result_per_hour"], 2), currency)))
    if "distribution_refused" in chips:
        return section("chips", title, intro, table(("", ""), figures),
                       paragraph(f"The distribution of the chips is not found: {chips['distribution_refused']}.",
                                 "note"))
    levels = chips["percentiles"]
    figures += [("Walk away ahead (more chips than at the start)", percent_text(chips["probability_ahead"])),
                ("5% of sessions end at or below", money(levels[5], currency)),
                ("Half end at or below (median)", money(levels[50], currency)),
                ("95% end at or below", money(levels[95], currency))]
    return section("chips", title, intro,
                   image(chart, "Chart: the probability of each chips result, ahead and not ahead"),
                   table(("", ""), figures),
                   paragraph(f"Every one of the {len(chips['final_chips'])} results in chips is counted, with its"
                             " exact probability.", "note"))


def endings_section(doc: dict, chart: str | None) -> str:
    exact, currency = doc["exact"], doc["plan"]["currency"]
    rows = [(STOP_NAMES[stop], percent_text(exact["stops"][stop]),
             f"{amount_text(stop_rows[0][0])} to {amount_text(stop_rows[-1][0])}")
            for stop, stop_rows in exact["final_balances"].items() if stop_rows]
    levels = exact["final_balance_percentiles"]
    figures = [
        ("Expected final balance by the books", money(round(exact["expected_final_balance"], 2), currency)),
        ("5% of sessions end at or below", money(levels[5], currency)),
        ("Half end at or below (median)", money(levels[50], currency)),
        ("95% end at or below", money(levels[95], currency)),
        ("Sessions that end below the start", percent_text(exact["probability_below_start"])),
        ("Staked per session, on average", money(round(exact["expected_wagered"], 2), currency)),
    ]
    hourly = doc.get("per_hour")
    if hourly is not None:
        figures.append((f"Expected result an hour by the books, at {hourly['spins_per_hour']} spins an hour",
                        money(round(hourly["expected_result_per_hour"], 2), currency)))
    count = sum(len(stop_rows) for stop_rows in exact["final_balances"].values())
    return section("final-balance", "How sessions end (by the strategy's books)",
                   image(chart, "Chart: the probability of each final balance, by the rule that stopped the session"),
                   table(("Stopped by", "Sessions", f"Final balance ({currency})"), rows),
                   table(("", ""), figures),
                   paragraph(f"Every one of the {count} balances a session can end at is counted, with its exact"
                             " probability.", "note"))


def length_section(doc: dict, chart: str | None) -> str:
    length = doc["exact"]["length"]
    levels = length["percentiles"]
    rows = [("Mean", f"{length['mean']:.1f}"), ("Standard deviation", f"{length['sd']:.1f}"),
            ("Half of the sessions end within", str(levels[50])), ("90% end within", str(levels[90])),
            ("99% end within", str(levels[99]))]
    return section("length", "How long sessions last",
                   image(chart, "Chart: the probability that a session lasts a given number of rounds"),
                   table(("Rounds", ""), rows))


def exposure_section(doc: dict, chart: str | None) -> str:
    exposure, currency = doc["exact"]["exposure"], doc["plan"]["currency"]
    if not exposure:
        return section("exposure", "How deep sessions go", paragraph("No session puts down a stake."))
    rows = [(row["step"], amount_text(row["dozen_stake"]), amount_text(row["column_stake"]),
             amount_text(row["stake"]), percent_text(row["probability"])) for row in exposure]
    deepest = exposure[-1]
    likely = [row for row in exposure if row["probability"] >= 1] or exposure[:1]
    text = (f"The largest stake a session can put down is {money(deepest['stake'], currency)} (step"
            f" {deepest['step']}), in {percent_text(deepest['probability'])} of sessions;"
            f" {percent_text(likely[-1]['probability'])} of sessions stake {money(likely[-1]['stake'], currency)}"
            f" (step {likely[-1]['step']}) or more.")
    return section("exposure", "How deep sessions go", paragraph(text),
                   image(chart, "Chart: for each step, the share of sessions that ever stake there or deeper"),
                   table(("Step", f"Dozen ({currency})", f"Column ({currency})", f"Total ({currency})",
                          "Sessions that stake there or deeper"), rows))


def rounds_section(doc: dict) -> str:
    """Where sessions stand after the rounds asked for (--rounds): nothing when not asked."""
    limited, currency = doc["exact"].get("rounds_limited"), doc["plan"]["currency"]
    if limited is None:
        return ""
    stops = limited["stops"]
    rows = [(STOP_NAMES[stop], percent_text(stops[stop])) for stop in STOP_NAMES if stop != "other" or stops[stop] > 0]
    rows.append(("Still playing", percent_text(limited["still_playing"])))
    if limited["still_playing_expected_balance"] is not None:
        rows.append(("Balance of those still playing, on average",
                     money(round(limited["still_playing_expected_balance"], 2), currency)))
    rows += [("Balance by the books, on average (sessions that ended count at their final balance)",
              money(round(limited["expected_balance"], 2), currency)),
             ("Rounds played, on average", f"{limited['expected_rounds']:.1f}")]
    if limited.get("chips") is not None:
        rows.append(("Result in chips by then, on average", money(round(limited["chips"]["expected_result"], 2),
                                                                  currency)))
    return section("rounds", f"After {limited['rounds']} rounds",
                   paragraph(f"Where sessions stand once {limited['rounds']} rounds are played (a session at the"
                             " table lasts an evening, not until the plan ends), exactly."),
                   table(("Sessions", ""), rows))


def session_section(doc: dict, chart: str | None) -> str:
    session, currency = doc["session"], doc["plan"]["currency"]
    title = f"One session at {doc['plan']['table']}"
    if not session["played"]:
        return section("session", title, paragraph(f"Not played: {session['reason']}."))
    rows = [("Outcome", f"{session['outcome']}, stopped by the {session['stopped_by']}"),
            ("Why", session["stop_reason"]),
            ("Strategy's final balance", money(session["strategy_balance"], currency)),
            ("Table's chips at the end", money(session["table_balance"], currency)),
            ("Spins", str(session["spins"])), ("Table time", session["duration"])]
    return section("session", title,
                   paragraph(f"The strategy played one session at the simulated table on seed {doc['seed']}."),
                   image(chart, "Chart: the balance of the session, spin by spin, with the goal and the loss limit"),
                   table(("", ""), rows))


def settings_section(doc: dict, version: str) -> str:
    plan, exact = doc["plan"], doc["exact"]
    rows = [("Base unit", plan["base_unit"]), ("Balance", plan["balance"]), ("Goal", plan["goal"]),
            ("Loss limit", plan["max_loss"]), ("Progressions", plan_name(**plan.get("progression", {}))),
            ("Table", plan["table"]), ("Currency", plan["currency"]),
            ("Seed", doc["seed"]), ("Simulated sessions", doc["estimate"]["sessions"]),
            ("States of the exact chain", exact["states"]), ("Solver residual", f"{exact['residual']:.1e}"),
            ("Made by", version)]
    return section("settings", "Settings and seed",
                   paragraph("This command writes the same report again (the same estimate and session):"),
                   f"<p><code>{escape(command_line(plan, doc['seed'], (exact.get('rounds_limited') or {}).get('rounds')))}</code></p>", table(("Setting", "Value"), rows))


def page(doc: dict, charts: dict, version: str, now: datetime | None = None) -> str:
    """The report's HTML; `charts` maps "final_balance", "chips", "length", "exposure"
    and "session" to data URIs (missing ones are left out, with a note)."""
    plan = doc["plan"]
    title = (f"Morvane plan report: base unit {amount_text(plan['base_unit'])}, balance"
             f" {amount_text(plan['balance'])}, goal {amount_text(plan['goal'])}, loss limit"
             f" {amount_text(plan['max_loss'])} ({plan['currency']})")
    made = (now or datetime.now()).strftime("%d/%m/%Y %H:%M")
    note = "" if charts else paragraph(f"No charts: {NO_MATPLOTLIB}.", "note")
    body = "".join([
        f"<header><h1>{escape(title)}</h1>",
        paragraph(f"Written {made} by {version}. The exact figures come from the session's Markov chain, with the"
                  " simulator's own rules and arithmetic; nothing in them is sampled.", "note"),
        note, "</header>",
        plan_section(doc), goal_section(doc), endings_section(doc, charts.get("final_balance")),
        chips_section(doc, charts.get("chips")),
        length_section(doc, charts.get("length")), exposure_section(doc, charts.get("exposure")),
        rounds_section(doc), session_section(doc, charts.get("session")), settings_section(doc, version),
    ])
    return ("<!DOCTYPE html>\n"
            '<html lang="en">\n<head>\n<meta charset="utf-8">\n'
            '<meta name="viewport" content="width=device-width, initial-scale=1">\n'
            f"<title>{escape(title)}</title>\n<style>{STYLE}</style>\n</head>\n"
            f"<body>\n{body}\n</body>\n</html>\n")
