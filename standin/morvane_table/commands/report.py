"""`morvane report`: the plan's whole picture as one HTML page a player can
open offline and keep: the exact probability beside the strategy's
estimate, flat betting for comparison, how sessions end (by the strategy's
books) and what the player's chips did in them, how long they last
and how deep they go, and one seeded session at the simulated table, with
every setting and the seed that write it again.

The page goes to a temporary file beside its place and replaces it only
when it is whole; a plan the solver refuses writes nothing.
"""

from __future__ import annotations

from pathlib import Path

from .. import version
from ..cli import arguments
from ..cli.progress import Stage
from ..cli.status import SUCCESS
from ..errors import ExactOddsError
from ..planning.exact import chips_text
from ..records import atomic, paths, writable
from ..reports import charts, page
from ..reports.picture import per_hour_line, plan_line
from ..reports.plan import gather
from ..table.stakeable import refuse_plans_that_cannot_play

NAME = "report"
HELP = "write the plan's whole picture as one HTML page to open offline"


def add_arguments(parser) -> None:
    arguments.add_plan(parser, base_unit=True, table=True,
                       seed_of="the simulated sessions and of the session played at the table")
    arguments.add_progression(parser)
    arguments.add_max_states(parser)
    arguments.add_spins_per_hour(parser)
    arguments.add_no_limit(parser, "the simulated sessions")
    arguments.add_rounds(parser)
    parser.add_argument("--output", "-o", type=Path, default=None, metavar="PATH",
                        help=f"the HTML file to write (default: a new file for each report in {paths.reports_dir()})")
    arguments.add_json(parser)


def charts_of(doc: dict, chart) -> dict:
    """The report's charts as data URIs (none without matplotlib)."""
    if not charts.available():
        return {}
    Stage("drawing the charts")(0.0)
    plan, exact, currency = doc["plan"], doc["exact"], doc["plan"]["currency"]
    start, target, floor = page.bounds(plan)
    drawn = {"final_balance": charts.final_balance_chart(exact, start, target, floor, currency),
             "length": charts.length_chart(exact["length"])}
    if exact["exposure"]:
        drawn["exposure"] = charts.exposure_chart(exact["exposure"], currency)
    if (exact.get("chips") or {}).get("final_chips"):
        drawn["chips"] = charts.chips_chart(exact["chips"], currency)
    if chart is not None:
        drawn["session"] = charts.session_chart(chart)
    return drawn


def lines(doc: dict):
    exact, estimate = doc["exact"], doc["estimate"]
    low, high = estimate["interval_95"]
    plan = plan_line(doc)
    if plan is not None:
        yield plan
    yield (f"Exact probability that the strategy reaches its goal (by its books): {exact['probability']:.4f}%;"
           f" estimate {estimate['probability']:.2f}% (95% confidence interval {low:.2f}% to {high:.2f}%)")
    if exact.get("chips") is not None:
        yield chips_text(exact["chips"])
    hourly = per_hour_line(doc)
    if hourly is not None:
        yield hourly
    yield f"Report: {doc['output']}"
    yield f"Seed: {doc['seed']} (--seed {doc['seed']} writes this report again)"


def run(args, console) -> int:
    refuse_plans_that_cannot_play(base_unit=args.base_unit, balance=args.balance, goal=args.goal,
                                  max_loss=args.max_loss)
    progression = arguments.progression_of(args)
    seed = arguments.seed_to_use(args.seed)
    output = args.output if args.output is not None else paths.plan_report(seed)
    writable.check_file(output, "--output")
    try:
        doc, chart = gather(args, seed, progression)
    except ExactOddsError as error:
        raise ExactOddsError(f"no exact figure: {error}") from None
    html = page.page(doc, charts_of(doc, chart), version())
    writable.make_folder(output.parent, "--output")
    doc["output"] = str(atomic.write_bytes(output, html.encode("utf-8")))
    console.report(doc, lines)
    return SUCCESS
