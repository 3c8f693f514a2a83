"""The page's HTML: the page itself and the fragments its panels load (the
plan's picture, the map, the inverse answer, the comparison, the history
and a backtest). Every text that comes from a request or the records is
escaped; charts are SVG (svg.py)."""

from __future__ import annotations

import math
from html import escape
from urllib.parse import urlencode

from ..reports.picture import STOP_NAMES, percent_text
from ..table.catalogue import CURRENCIES, TABLES
from ..table.money import amount_text
from ..table.progression import plan_name
from . import svg
from .plan import PROGRESSIONS, Plan

MAX_BARS = 60  # bins of a distribution drawn as bars
FIELD_LABELS = {
    "base_unit": "Base unit", "balance": "Bankroll", "goal": "Goal (profit)", "max_loss": "Loss limit",
    "progression": "Progression", "cap_dozen": "Cap on the dozen", "cap_column": "Cap on the column",
    "rounds": "Rounds played (optional)", "table": "Table", "currency": "Currency",
}
PROGRESSION_NAMES = {"table": "the table's (Fibonacci)", "capped": "capped", "flat": "flat stakes"}


def _field(name: str, value, kind: str = "text", hint: str = "") -> str:
    hint_html = f'<span class="hint" id="hint-{name}">{escape(hint)}</span>' if hint else ""
    described = f"error-{name}" + (f" hint-{name}" if hint else "")
    return (f'<div class="field" data-field="{name}"><label for="f-{name}">{escape(FIELD_LABELS[name])}</label>'
            f'<input id="f-{name}" name="{name}" type="text" inputmode="{kind}" autocomplete="off"'
            f' value="{escape("" if value is None else str(value))}" aria-describedby="{described}">{hint_html}'
            f'<p class="error" id="error-{name}" role="alert"></p></div>')


def _select(name: str, options, chosen, labels=None) -> str:
    items = "".join(f'<option value="{escape(o)}"{" selected" if o == chosen else ""}>'
                    f'{escape((labels or {}).get(o, o))}</option>' for o in options)
    return (f'<div class="field" data-field="{name}"><label for="f-{name}">{escape(FIELD_LABELS[name])}</label>'
            f'<select id="f-{name}" name="{name}" aria-describedby="error-{name}">{items}</select>'
            f'<p class="error" id="error-{name}" role="alert"></p></div>')


def figure_row(name: str, label: str, hidden: bool = False) -> str:
    return (f'<div class="figure" data-row="{name}"{" hidden" if hidden else ""}><dt>{escape(label)}</dt>'
            f'<dd data-figure="{name}"></dd></div>')


def page(query: dict, errors: dict | None = None) -> str:
    """The whole page, its form filled from `query` (as typed: a shared URL
    opens with its plan); the figures come from the API once the page's
    script runs. `errors`: the plan's bad fields, shown at once."""
    value = {name: query.get(name) for name in FIELD_LABELS}
    defaults = {"base_unit": "0.5", "balance": "100", "goal": "20", "max_loss": "50"}
    for name, default in defaults.items():
        if value[name] is None:
            value[name] = default
    progression = value["progression"] if value["progression"] in PROGRESSIONS else "table"
    table = value["table"] if value["table"] in TABLES else next(iter(TABLES))
    currency = value["currency"] if value["currency"] in CURRENCIES else next(iter(CURRENCIES))
    errors_html = "".join(f'<li data-error-for="{escape(k)}">{escape(v)}</li>' for k, v in (errors or {}).items())
    figures = "".join([
        figure_row("chips_probability_ahead", "Walk away ahead in chips", hidden=True),
        figure_row("chips_expected_result", "Expected result in chips", hidden=True),
        figure_row("probability", "Reaching the goal, exactly (the strategy's books)"),
        figure_row("expected_result", "Expected result (books)"),
        figure_row("expected_rounds", "Expected rounds"),
        figure_row("expected_final_balance", "Expected final balance (books)"),
        figure_row("expected_wagered", "Expected wagered"),
        figure_row("per_hour", "At a live table's pace"),
        figure_row("flat_betting", "Flat betting beside it"),
        figure_row("rounds_limited", "After the rounds asked for", hidden=True),
    ])
    return f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Morvane planner</title>
<link rel="stylesheet" href="/static/page.css">
<script src="/static/page.js" defer></script>
</head>
<body>
<header>
<h1>Morvane planner</h1>
<nav aria-label="Sections"><a href="#plan">Plan</a> <a href="#map">Map</a> <a href="#compare">Compare</a>
<a href="#history">History</a> <a href="#export">Export</a></nav>
</header>
<main>
<section id="plan" aria-labelledby="plan-title">
<h2 id="plan-title">Plan</h2>
<form id="plan-form" action="/" method="get" novalidate>
<ul class="errors" id="page-errors">{errors_html}</ul>
<div class="fields">
{_field("base_unit", value["base_unit"], "decimal")}
{_field("balance", value["balance"], "decimal")}
{_field("goal", value["goal"], "decimal")}
{_field("max_loss", value["max_loss"], "decimal")}
{_select("progression", PROGRESSIONS, progression, PROGRESSION_NAMES)}
{_field("cap_dozen", value["cap_dozen"], "numeric", "multipliers 1, 1, 2, 3, 5, ... capped here")}
{_field("cap_column", value["cap_column"], "numeric", "multipliers 1, 1, 1, 2, 3, ... capped here")}
{_field("rounds", value["rounds"], "numeric", "where sessions stand after this many rounds")}
{_select("table", list(TABLES), table)}
{_select("currency", list(CURRENCIES), currency)}
</div>
<button type="submit">Show the figures</button>
</form>
<div id="figures" aria-live="polite">
<p class="refused" id="refused" role="status" hidden></p>
<p class="progress" id="plan-progress" hidden><progress max="1" value="0"></progress> <span></span></p>
<dl class="figures">{figures}</dl>
<p><button type="button" id="estimate">Estimate from 10000 simulated sessions</button>
<span data-figure="estimate"></span></p>
<p><button type="button" id="pin">Pin this plan to compare</button></p>
</div>
<div id="picture" class="panel"></div>
</section>

<section id="map" aria-labelledby="map-title">
<h2 id="map-title">Map: goal &times; loss limit</h2>
<form id="map-form" novalidate>
<div class="fields">
<div class="field" data-field="goals"><label for="f-goals">Goals FROM:TO:STEP</label>
<input id="f-goals" name="goals" type="text" value="{escape(query.get("goals") or "")}" placeholder="5% to 50% of the bankroll"
 aria-describedby="error-goals"><p class="error" id="error-goals" role="alert"></p></div>
<div class="field" data-field="max_losses"><label for="f-max_losses">Loss limits FROM:TO:STEP</label>
<input id="f-max_losses" name="max_losses" type="text" value="{escape(query.get("max_losses") or "")}"
 placeholder="10% to 100% of the bankroll" aria-describedby="error-max_losses">
<p class="error" id="error-max_losses" role="alert"></p></div>
</div>
<button type="submit">Draw the map</button>
</form>
<p class="progress" id="map-progress" hidden><progress max="1" value="0"></progress> <span></span></p>
<div id="map-view" class="panel"></div>
<h3>The inverse question</h3>
<form id="inverse-form" novalidate>
<div class="fields">
<div class="field" data-field="target"><label for="f-target">At least this probability (%)</label>
<input id="f-target" name="target" type="text" inputmode="decimal" value="50" aria-describedby="error-target">
<p class="error" id="error-target" role="alert"></p></div>
<div class="field" data-field="solve_for"><label for="f-solve_for">Find</label>
<select id="f-solve_for" name="solve_for"><option value="goal">the largest goal</option>
<option value="max-loss">the smallest loss limit</option><option value="balance">the smallest bankroll</option>
</select><p class="error" id="error-solve_for" role="alert"></p></div>
</div>
<button type="submit">Find the plan</button>
</form>
<div id="inverse-view" class="panel" aria-live="polite"></div>
</section>

<section id="compare" aria-labelledby="compare-title">
<h2 id="compare-title">Compare</h2>
<p class="note">Pin up to 5 plans with &ldquo;Pin this plan&rdquo;; they are kept in the page's address.</p>
<div id="compare-view" class="panel" aria-live="polite"></div>
</section>

<section id="history" aria-labelledby="history-title">
<h2 id="history-title">History</h2>
<form id="history-form" novalidate>
<div class="fields">
<div class="field" data-field="from"><label for="f-from">From (YYYY-MM-DD)</label>
<input id="f-from" name="from" type="text" inputmode="numeric" aria-describedby="error-from">
<p class="error" id="error-from" role="alert"></p></div>
<div class="field" data-field="to"><label for="f-to">To (YYYY-MM-DD)</label>
<input id="f-to" name="to" type="text" inputmode="numeric" aria-describedby="error-to">
<p class="error" id="error-to" role="alert"></p></div>
<div class="field" data-field="history_table"><label for="f-history_table">Table</label>
<select id="f-history_table" name="table"><option value="">any</option>
{"".join(f'<option value="{escape(t)}">{escape(t)}</option>' for t in TABLES)}</select>
<p class="error" id="error-history_table" role="alert"></p></div>
</div>
<button type="submit">Show the sessions</button>
</form>
<div id="history-view" class="panel" aria-live="polite"></div>
<h3>Backtest a file of winning numbers</h3>
<form id="backtest-form" novalidate>
<div class="field" data-field="spins"><label for="f-spins">Spin file (one number from 0 to 36 a line, or a CSV
column &lsquo;number&rsquo;)</label>
<input id="f-spins" name="spins" type="file" accept=".txt,.csv,text/plain,text/csv" aria-describedby="error-spins">
<p class="error" id="error-spins" role="alert"></p></div>
<button type="submit">Backtest against the plan</button>
</form>
<div id="backtest-view" class="panel" aria-live="polite"></div>
</section>

<section id="export" aria-labelledby="export-title">
<h2 id="export-title">Export</h2>
<ul class="exports">
<li><a id="export-report" href="/export/report" download>The plan's HTML report</a> (with the
10000-session estimate and a session at the table: a few seconds)</li>
<li><a id="export-json" href="/export/odds.json" download>The figures as JSON</a></li>
<li><a id="export-csv" href="/export/odds.csv" download>The figures as CSV</a></li>
</ul>
</section>
</main>
</body>
</html>
"""


# -- the plan's picture --------------------------------------------------------

def _binned(rows, bins: int = MAX_BARS):
    """(low, high, percent) of `rows` [(balance, percent)] summed into at most `bins` bins."""
    if not rows:
        return []
    low, high = rows[0][0], rows[-1][0]
    if len(rows) <= bins:
        step = min((b - a for (a, _), (b, _) in zip(rows, rows[1:])), default=1) or 1
        return [(b - step / 2, b + step / 2, p) for b, p in rows]
    width = (high - low) / bins or 1
    sums = {}
    for balance, percent in rows:
        index = min(bins - 1, int((balance - low) / width))
        sums[index] = sums.get(index, 0.0) + percent
    return [(low + i * width, low + (i + 1) * width, p) for i, p in sorted(sums.items())]


def final_balance_chart(final_balances: dict, label: str, currency: str = "") -> str:
    rows = []
    for stop, name in STOP_NAMES.items():
        for low, high, percent in _binned(final_balances.get(stop) or []):
            span = amount_text(round((low + high) / 2, 2)) if high - low <= 1 else \
                f"{amount_text(round(low, 2))} to {amount_text(round(high, 2))}"
            rows.append((low, high, percent, svg.STOP_COLOURS[stop], f"{name}: final balance {span}: {percent_text(percent)}"))
    chart = svg.bars(label, rows, f"final balance {currency}".strip(), "% of sessions")
    entries = [(svg.STOP_COLOURS[stop], name) for stop, name in STOP_NAMES.items() if final_balances.get(stop)]
    return chart + svg.legend(entries)


def length_chart(length: dict) -> str:
    distribution = length.get("distribution") or []
    rows = [(r, p) for r, p in enumerate(distribution) if p > 0]
    if not rows:
        return ""
    binned = _binned(rows)
    bars = [(low, high, p, "#1b6ca8", f"{amount_text(round(low)) if high - low <= 1 else f'{low:.0f} to {high:.0f}'}"
             f" rounds: {percent_text(p)}") for low, high, p in binned]
    return svg.bars("How long sessions last", bars, "rounds", "% of sessions")


def exposure_html(exposure: list) -> str:
    if not exposure:
        return "<p>No session stakes at all.</p>"
    rows = "".join(f"<tr><td data-label='step'>{e['step']}</td><td data-label='dozen'>{amount_text(e['dozen_stake'])}"
                   f"</td><td data-label='column'>{amount_text(e['column_stake'])}</td><td data-label='stake'>"
                   f"{amount_text(e['stake'])}</td><td data-label='sessions at it or deeper'>"
                   f"{percent_text(e['probability'])}</td></tr>" for e in exposure)
    bars = [(e["step"] - 0.4, e["step"] + 0.4, e["probability"], "#d35400",
             f"step {e['step']}, stake {amount_text(e['stake'])}: {percent_text(e['probability'])} of sessions"
             f" stake here or deeper") for e in exposure]
    return (svg.bars("Exposure by step", bars, "step", "% of sessions reaching it")
            + '<div class="scroll"><table><thead><tr><th>Step</th><th>Dozen</th><th>Column</th><th>Stake</th>'
              f'<th>Sessions at it or deeper</th></tr></thead><tbody>{rows}</tbody></table></div>')


def chips_html(chips: dict) -> str:
    """The player's money, as another part of the figures defines it: what is there."""
    if not isinstance(chips, dict):
        return ""
    parts = ["<h3>In chips (the player's money)</h3><dl class='figures'>"]
    for key, label, text in (
            ("probability_ahead", "Walk away ahead", lambda v: percent_text(v)),
            ("expected_result", "Expected result", lambda v: f"{v:+.2f}"),
            ("sd", "Standard deviation of the result", lambda v: f"{v:.2f}"),
            ("result_per_unit_wagered", "Result per unit staked", lambda v: f"{v:+.2%}")):
        if isinstance(chips.get(key), (int, float)):
            parts.append(f"<div class='figure'><dt>{label}</dt><dd data-figure='chips_{key}'>{escape(text(chips[key]))}"
                         "</dd></div>")
    percentiles = chips.get("percentiles")
    if isinstance(percentiles, dict) and percentiles:
        levels = ", ".join(f"{escape(str(k))}%: {amount_text(v)}" for k, v in percentiles.items())
        parts.append(f"<div class='figure'><dt>Final chips by percentile</dt><dd>{levels}</dd></div>")
    parts.append("</dl>")
    final = chips.get("final_chips")
    if isinstance(final, list) and final:
        try:
            rows = sorted((float(b), float(p)) for b, p in final)
            bars = [(low, high, p, "#1b6ca8", f"final chips {low:.2f} to {high:.2f}: {percent_text(p)}")
                    for low, high, p in _binned(rows)]
            parts.append(svg.bars("Final chips", bars, "final chips", "% of sessions"))
        except (TypeError, ValueError):
            pass
    elif chips.get("distribution_refused"):
        parts.append(f"<p class='note'>No distribution of the final chips: {escape(str(chips['distribution_refused']))}</p>")
    return "".join(parts)


def picture(document: dict) -> str:
    """The plan's picture under its headline figures: how sessions end, how
    long they last, the exposure by step; or why there is none."""
    exact = document.get("exact")
    if exact is None:
        return f'<p class="refused">No exact figures: {escape(document.get("exact_error") or "refused")}</p>'
    currency = document["plan"].get("currency", "")
    parts = [chips_html(document["chips"]) if "chips" in document else ""]
    parts.append("<h3>How sessions end</h3>")
    parts.append(final_balance_chart(exact["final_balances"], "Final balance distribution (books)", currency))
    levels = exact["final_balance_percentiles"]
    level = {str(k): v for k, v in levels.items()}
    stops = "".join(f"<li>{escape(name)}: {percent_text(exact['stops'][stop])}</li>"
                    for stop, name in STOP_NAMES.items() if stop != "other" or exact["stops"][stop] > 0)
    per_unit = exact.get("result_per_unit_wagered")
    parts.append(f"<ul>{stops}<li>5% end at or below {amount_text(level['5'])}, half at or below"
                 f" {amount_text(level['50'])}, 95% at or below {amount_text(level['95'])}</li>"
                 f"<li>below the start: {percent_text(exact['probability_below_start'])}</li>"
                 f"<li>staked per session: {amount_text(round(exact['expected_wagered'], 2))} on average"
                 + ("" if per_unit is None else f"; the expected result is {per_unit:+.2%} of it") + "</li></ul>")
    length = exact.get("length")
    if length:
        pct = {str(k): v for k, v in length["percentiles"].items()}
        parts.append(f"<h3>How long they last</h3><p>{length['mean']:.1f} rounds on average (standard deviation"
                     f" {length['sd']:.1f}); half end within {pct['50']}, 90% within {pct['90']}, 99% within"
                     f" {pct['99']}.</p>")
        parts.append(length_chart(length))
    if exact.get("exposure") is not None:
        parts.append("<h3>Exposure by step</h3>")
        parts.append(exposure_html(exact["exposure"]))
    return "".join(parts)


# -- the map ---------------------------------------------------------------------

MAP_COLOURS = ("#f7fbff", "#deebf7", "#c6dbef", "#9ecae1", "#6baed6", "#4292c6", "#2171b5", "#08519c", "#08306b")
CONTOURS = (25.0, 50.0, 75.0)


def short_amount(amount) -> str:
    """An amount as an axis shows it: whole amounts without cents."""
    return f"{amount:.0f}" if float(amount).is_integer() else amount_text(amount)


def colour_of(probability: float, low: float, high: float) -> str:
    share = 0.0 if high <= low else (probability - low) / (high - low)
    return MAP_COLOURS[min(len(MAP_COLOURS) - 1, int(share * len(MAP_COLOURS)))]


def map_view(plan: Plan, plan_map, base_query: dict) -> str:
    """The map as an SVG heat map: a cell per plan (a link that loads it,
    its figures on hover), refused cells crossed, a colour legend and
    contour lines of equal probability (the edges between cells on either
    side of 25%, 50% and 75%)."""
    goals, losses = plan_map.goals, plan_map.max_losses
    cell, left, top, bottom = (40 if len(losses) <= 12 else 28), 70, 10, 50
    width, height = left + cell * len(losses) + 10, top + cell * len(goals) + bottom
    solved = [c.probability for c in plan_map.all_cells() if c.probability is not None]
    low, high = (min(solved), max(solved)) if solved else (0.0, 100.0)
    body = []
    for i, goal in enumerate(goals):
        row_y = top + cell * (len(goals) - 1 - i)  # goals grow upwards
        for j, loss in enumerate(losses):
            c = plan_map.cells[i][j]
            x = left + cell * j
            query = urlencode({**base_query, "goal": str(goal), "max_loss": str(loss)})
            if c.probability is None:
                title = f"goal {amount_text(goal)}, loss limit {amount_text(loss)}: no figure ({c.refused})"
                body.append(f'<a href="/?{escape(query)}#plan" class="cell refused-cell" data-goal="{goal}"'
                            f' data-max-loss="{loss}"><title>{escape(title)}</title><rect x="{x}" y="{row_y}"'
                            f' width="{cell}" height="{cell}" fill="#eeeeee"/><path d="M{x + 4} {row_y + 4}'
                            f'L{x + cell - 4} {row_y + cell - 4}M{x + cell - 4} {row_y + 4}L{x + 4} {row_y + cell - 4}"'
                            f' stroke="#999" stroke-width="1.5"/></a>')
                continue
            title = (f"goal {amount_text(goal)}, loss limit {amount_text(loss)}: {c.probability:.4f}% reach the goal,"
                     f" expected final balance {c.expected_final_balance:.2f}, {c.expected_rounds:.1f} rounds")
            body.append(f'<a href="/?{escape(query)}#plan" class="cell" data-goal="{goal}" data-max-loss="{loss}"'
                        f' data-probability="{c.probability:.4f}"><title>{escape(title)}</title>'
                        f'<rect x="{x}" y="{row_y}" width="{cell}" height="{cell}"'
                        f' fill="{colour_of(c.probability, low, high)}"/></a>')
    # Contours: an edge between two solved neighbours on either side of a level.
    for level in CONTOURS:
        segments = []
        for i in range(len(goals)):
            for j in range(len(losses)):
                here = plan_map.cells[i][j].probability
                if here is None:
                    continue
                x, y = left + cell * j, top + cell * (len(goals) - 1 - i)
                if j + 1 < len(losses):
                    right = plan_map.cells[i][j + 1].probability
                    if right is not None and (here - level) * (right - level) < 0:
                        segments.append(f"M{x + cell} {y}V{y + cell}")
                if i + 1 < len(goals):
                    above = plan_map.cells[i + 1][j].probability
                    if above is not None and (here - level) * (above - level) < 0:
                        segments.append(f"M{x} {y}H{x + cell}")
        if segments:
            body.append(f'<path class="contour" d="{"".join(segments)}" fill="none" stroke="#e67e22"'
                        f' stroke-width="2.5"><title>{level:g}% contour</title></path>')
    # Labels about 7 pixels a character wide: as many columns apart as a label needs.
    every = max(1, math.ceil((max(len(short_amount(m)) for m in losses) * 7 + 8) / cell))
    for j, loss in enumerate(losses):
        if j % every == 0:
            body.append(f'<text class="tick" x="{left + cell * j + cell / 2}" y="{top + cell * len(goals) + 14}"'
                        f' text-anchor="middle">{escape(short_amount(loss))}</text>')
    for i, goal in enumerate(goals):
        body.append(f'<text class="tick" x="{left - 4}" y="{top + cell * (len(goals) - 1 - i) + cell / 2 + 4}"'
                    f' text-anchor="end">{escape(short_amount(goal))}</text>')
    body.append(f'<text class="title" x="{left + cell * len(losses) / 2}" y="{height - 8}" text-anchor="middle">'
                f'loss limit</text><text class="title" x="12" y="{top + cell * len(goals) / 2}" text-anchor="middle"'
                f' transform="rotate(-90 12 {top + cell * len(goals) / 2})">goal</text>')
    chart = svg.svg(f"Probability of reaching the goal, base unit {amount_text(plan.values['base_unit'])},"
                    f" bankroll {amount_text(plan.values['balance'])}", "".join(body), width, height, "chart map", sized=True)
    steps = len(MAP_COLOURS)
    legend = [(MAP_COLOURS[k], f"{low + (high - low) * k / steps:.2f}% to {low + (high - low) * (k + 1) / steps:.2f}%")
              for k in range(steps)] if solved else []
    legend.append(("#e67e22", "contours at " + ", ".join(f"{c:g}%" for c in CONTOURS)))
    refused = [c for c in plan_map.all_cells() if c.probability is None]
    if refused:
        legend.append(("#eeeeee", f"no figure (crossed): {len(refused)} cells, for example: {refused[0].refused}"))
    return (f'<p class="note">{len(goals)} goals x {len(losses)} loss limits; hover a cell for its figures, click it'
            f' (or Tab to it and press Enter) to load its plan.</p><div class="map-box">{chart}</div>'
            + svg.legend(legend))


def inverse_view(answer, plan: Plan) -> str:
    name = {"goal": "largest goal", "max-loss": "smallest loss limit", "balance": "smallest bankroll"}[answer.solve_for]
    head = f"The {name} with at least {answer.target:g}% probability of reaching the goal"
    if answer.found is None:
        return f"<p>{escape(head)}: none: {escape(answer.reason or '')}</p>"
    odds = answer.found.odds
    query = urlencode({**plan.query(), "balance": str(answer.balance), "goal": str(answer.goal),
                       "max_loss": str(answer.max_loss)})
    note = f" ({escape(answer.reason)})" if answer.reason else ""
    return (f"<p>{escape(head)}: <strong data-figure='inverse'>{escape(amount_text(answer.found.amount))}</strong>:"
            f" bankroll {escape(amount_text(answer.balance))}, goal {escape(amount_text(answer.goal))}, loss limit"
            f" {escape(amount_text(answer.max_loss))}; exact probability {odds.probability:.6f}%{note}."
            f" <a href='/?{escape(query)}#plan'>Load this plan</a></p>")


# -- compare ---------------------------------------------------------------------

def compare_view(entries) -> str:
    """Pinned plans side by side: [(plan, document, query text)]."""
    if not entries:
        return '<p class="note">No plan pinned yet.</p>'
    rows = []
    series = []
    for k, (plan, document, pin) in enumerate(entries):
        v = plan.values
        name = (f"{amount_text(v['base_unit'])} / {amount_text(v['balance'])} / {amount_text(v['goal'])} /"
                f" {amount_text(v['max_loss'])}")
        progression = plan.progression()
        if any(progression.values()):
            name += f" ({plan_name(**progression).split(' (')[0]})"
        colour = svg.COLOURS[k % len(svg.COLOURS)]
        exact = document.get("exact")
        unpin = (f'<button type="button" class="unpin" data-pin="{escape(pin)}">Unpin</button>'
                 f' <a href="/?{escape(pin)}#plan">Load</a>')
        if exact is None:
            rows.append(f"<tr><td>{escape(name)}</td><td colspan='5'>no exact figures:"
                        f" {escape(document.get('exact_error') or '')}</td><td>{unpin}</td></tr>")
            continue
        chips = document.get("chips") or {}
        ahead = percent_text(chips["probability_ahead"]) if isinstance(chips.get("probability_ahead"), (int, float)) \
            else "-"
        rows.append(f"<tr data-pin='{escape(pin)}'><td><svg class='swatch' viewBox='0 0 10 10' aria-hidden='true'>"
                    f"<rect width='10' height='10' fill='{colour}'/></svg>{escape(name)}</td>"
                    f"<td data-label='goal'>{exact['probability']:.4f}%</td>"
                    f"<td data-label='ahead in chips'>{ahead}</td>"
                    f"<td data-label='expected result'>{exact['expected_final_balance'] - v['balance']:+.2f}</td>"
                    f"<td data-label='rounds'>{exact['expected_rounds']:.1f}</td>"
                    f"<td data-label='5% end at or below'>"
                    f"{amount_text({str(a): b for a, b in exact['final_balance_percentiles'].items()}['5'])}</td>"
                    f"<td>{unpin}</td></tr>")
        # The cumulative distribution of the result (final balance less the start): plans of other bankrolls align.
        cumulative, points = 0.0, []
        every = sorted(row for stop in exact["final_balances"].values() for row in stop)
        for balance, percent in every:
            result = balance - v["balance"]
            if points:  # a step: the share holds until the next result
                points.append((result, cumulative, points[-1][2]))
            cumulative += percent
            points.append((result, cumulative, f"{name}: {cumulative:.2f}% end with a result of {result:+.2f} or less"))
        series.append((name, colour, points))
    table = ('<div class="scroll"><table class="compare"><thead><tr><th>Plan (unit / bankroll / goal / loss)</th>'
             '<th>Goal reached</th><th>Ahead in chips</th><th>Expected result</th><th>Rounds</th>'
             '<th>5% end at or below</th><th></th></tr></thead><tbody>' + "".join(rows) + "</tbody></table></div>")
    chart = svg.lines("The pinned plans' results, overlaid (cumulative)", series, "result (final balance less the start)",
                      "% of sessions at or below", 0, 100)
    return table + chart + svg.legend([(colour, name) for name, colour, _ in series])


# -- history ---------------------------------------------------------------------

OUTCOMES = ("Won", "Lost", "Tied", "Table Limit")


def history_view(database: str, sessions: list[dict], curves: dict, chips_column: str | None) -> str:
    if not sessions:
        return f"<p>No sessions in {escape(database)} match.</p>"
    counts = {}
    for s in sessions:
        counts[s["outcome"]] = counts.get(s["outcome"], 0) + 1
    count_items = "".join(f"<li data-outcome='{escape(o)}'>{escape(o)}: <span>{n}</span></li>"
                          for o, n in sorted(counts.items(), key=lambda item: -item[1]))
    heads = ["#", "Date", "Table", "Base unit", "Start", "Goal", "Final balance"] + \
        (["Final chips"] if chips_column else []) + ["Outcome", "Spins"]
    rows = []
    for s in sessions:
        cells = [s["id"], s.get("day"), s.get("table_name"), s.get("base_unit"), s.get("initial_balance"), s.get("goal"),
                 s.get("final_balance")] + ([s.get(chips_column)] if chips_column else []) + [s.get("outcome"),
                                                                                             s.get("spins")]
        amounts_at = range(3, 8 if chips_column else 7)  # base unit .. final balance (and the final chips)
        text = ["-" if c is None else (amount_text(c) if k in amounts_at and isinstance(c, (int, float)) else str(c))
                for k, c in enumerate(cells)]
        rows.append("<tr>" + "".join(f"<td data-label='{escape(h)}'>{escape(t)}</td>" for h, t in zip(heads, text))
                    + "</tr>")
    series = []
    for k, s in enumerate(sessions[:len(svg.COLOURS)]):
        points = curves.get(s["id"]) or []
        series.append((f"session {s['id']} ({s.get('day') or '-'})", svg.COLOURS[k],
                       [(i, b, f"session {s['id']}, point {i}: {b:.2f}") for i, b in enumerate(points)]))
    chart = svg.lines("Balance curves of the newest sessions shown", series, "point (a betting phase)", "balance")
    return (f"<p>{len(sessions)} sessions in {escape(database)}, newest first.</p>"
            f"<ul class='counts'>{count_items}</ul>"
            f"<div class='scroll'><table class='sessions'><thead><tr>{''.join(f'<th>{escape(h)}</th>' for h in heads)}"
            f"</tr></thead><tbody>{''.join(rows)}</tbody></table></div>"
            + chart + svg.legend([(colour, name) for name, colour, points in series if points]))


# -- backtest --------------------------------------------------------------------

def binomial_two_sided(successes: int, trials: int, p: float) -> float:
    """The probability, for `trials` sessions each reaching the goal with
    probability `p`, of a count of goals at most as likely as `successes`
    (the exact two-sided test): how likely a history at least that far off is."""
    if trials == 0:
        return 1.0
    p = min(1.0, max(0.0, p))

    def log_pmf(k):
        if p in (0.0, 1.0):
            return 0.0 if k == round(p * trials) else -math.inf
        return (math.lgamma(trials + 1) - math.lgamma(k + 1) - math.lgamma(trials - k + 1)
                + k * math.log(p) + (trials - k) * math.log1p(-p))

    observed = log_pmf(successes)
    total = sum(math.exp(log_pmf(k)) for k in range(trials + 1) if log_pmf(k) <= observed + 1e-9)
    return min(1.0, total)


def backtest_view(document: dict) -> str:
    t, history, plan = document["totals"], document["history"], document["plan"]
    parts = [f"<p>{escape(history['file'])}: {history['spins']} spins, {t['sessions']} sessions played"
             + (f" (one unfinished when the history ended, not counted)" if document["unfinished"] else "") + ".</p>"]
    parts.append(f"<ul><li>goals reached: <span data-figure='backtest_goals'>{t['goals']}</span></li>"
                 f"<li>loss limits hit: {t['loss_limits']}</li><li>table maximum hit: {t['table_maximum']}</li>")
    if t["sessions"]:
        low, high = t["interval_95"]
        parts.append(f"<li>share of goals {t['share_of_goals']:.2f}% (95% interval {low:.2f}% to {high:.2f}%)</li>"
                     f"<li>mean result {t['mean_result']:+.2f} by the books, {t['mean_table_result']:+.2f} by the"
                     " chips</li>")
    parts.append("</ul>")
    exact = document.get("exact")
    if exact is None:
        parts.append(f"<p class='refused'>No exact figure: {escape(document.get('exact_error') or '')}</p>")
    elif t["sessions"]:
        p = exact["probability"] / 100
        chance = binomial_two_sided(t["goals"], t["sessions"], p)
        expected = p * t["sessions"]
        parts.append(f"<p>Against the plan's exact distribution: {exact['probability']:.4f}% of sessions reach the"
                     f" goal, so {expected:.1f} of {t['sessions']} were expected and {t['goals']} came. A history at"
                     f" least that far off comes <strong data-figure='backtest_chance'>{percent_text(100 * chance)}"
                     f"</strong> of the time on a fair wheel.</p>")
        results = sorted(s["final_balance"] for s in document["sessions"])
        rows = [(b - 0.5, b + 0.5, 100 * results.count(b) / len(results), "#8e44ad",
                 f"{results.count(b)} sessions ended at {amount_text(b)}") for b in sorted(set(results))]
        exact_rows = sorted(row for stop in exact["final_balances"].values() for row in stop) \
            if exact.get("final_balances") else []
        parts.append(final_balance_chart(exact.get("final_balances") or {}, "The plan's exact final balances")
                     if exact_rows else "")
        parts.append(svg.bars("The backtest's final balances", rows, "final balance", "% of sessions"))
    if document.get("table_maximum_reachable"):
        parts.append(f"<p class='note'>This plan can reach the maximum of {escape(plan['table'])}; the exact figure"
                     " counts no table maximum.</p>")
    return "".join(parts)
