"""`morvane report`: the plan's whole picture as one HTML page a player can
open offline and keep: the exact probability beside the strategy's
estimate, flat betting for comparison, how sessions end, how long they last
and how deep they go, and one seeded session at the simulated table, with
every setting and the seed that write it again.

The page goes to a temporary file beside its place and replaces it only
when it is whole; a plan the solver refuses writes nothing.
"""

from __future__ import annotations

from pathlib import Path

from .. import version
from ..records import atomic, paths, writable
from ..reports import plan as plan_report, charts as report_charts, page as report_page
from ..planning.exact import ExactOddsError
from ..cli.progress import Stage
from ..cli.status import SUCCESS
from ..cli import arguments
from . import odds

NAME = "report"
HELP = "write the plan's whole picture as one HTML page to open offline"


def add_arguments(parser) -> None:
    arguments.add_plan(parser, base_unit=True, table=True,
                       seed_of="the simulated sessions and of the session played at the table")
    arguments.add_progression(parser)
    arguments.add_max_states(parser)
    parser.add_argument("--output", "-o", type=Path, default=None, metavar="PATH",
                        help=f"the HTML file to write (default: a new file for each report in {paths.reports_dir()})")
    arguments.add_json(parser)


def charts_of(doc: dict, chart) -> dict:
    """The report's charts as data URIs (none without matplotlib)."""
    if not report_charts.available():
        return {}
    Stage("drawing the charts")(0.0)
    plan, exact, currency = doc["plan"], doc["exact"], doc["plan"]["currency"]
    start, target, floor = report_page.bounds(plan)
    charts = {"final_balance": report_charts.final_balance_chart(exact, start, target, floor, currency),
              "length": report_charts.length_chart(exact["length"])}
    if exact["exposure"]:
        charts["exposure"] = report_charts.exposure_chart(exact["exposure"], currency)
    if chart is not None:
        charts["session"] = report_charts.session_chart(chart)
    return charts


def lines(doc: dict):
    exact, estimate = doc["exact"], doc["estimate"]
    low, high = estimate["interval_95"]
    plan = odds.plan_line(doc)
    if plan is not None:
        yield plan
    yield (f"Exact probability of reaching the goal: {exact['probability']:.4f}%; estimate {estimate['probability']:.2f}%"
           f" (95% confidence interval {low:.2f}% to {high:.2f}%)")
    yield f"Report: {doc['output']}"
    yield f"Seed: {doc['seed']} (--seed {doc['seed']} writes this report again)"


def run(args, console) -> int:
    progression = arguments.progression_of(args)
    seed = arguments.seed_to_use(args.seed)
    output = args.output if args.output is not None else paths.plan_report(seed)
    writable.check_file(output, "--output")
    try:
        doc, chart = plan_report.gather(args, seed, odds.solved, odds.estimated, odds.agreement_of, progression)
    except ExactOddsError as error:
        raise ExactOddsError(f"no exact figure: {error}") from None
    html = report_page.page(doc, charts_of(doc, chart), version())
    writable.make_folder(output.parent, "--output")
    doc["output"] = str(atomic.write_bytes(output, html.encode("utf-8")))
    console.report(doc, lines)
    return SUCCESS
