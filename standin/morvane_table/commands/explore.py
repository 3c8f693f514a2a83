"""`morvane explore`: for a base unit and a bankroll, the exact odds of a
whole map of plans, goals against loss limits (a table when small, a PNG
heat map and a CSV file, or one JSON document): the probability that the
strategy reaches its goal by its books, or with `--figure chips` that the
player walks away ahead in chips; with `--target`, the
inverse question: the largest goal, the smallest loss limit or the smallest
bankroll whose exact probability of reaching the goal is at least the
target, the other settings fixed.
"""

from __future__ import annotations

import argparse
import csv
import io
import os
import sys
import time
from dataclasses import asdict
from pathlib import Path

from ..cli import arguments
from ..cli.progress import Progress, duration_text
from ..cli.status import SUCCESS
from ..errors import BadUsage, ExactOddsError, OutputError
from ..host.trendwick import NO_MATPLOTLIB
from ..planning import inverse, planmap
from ..planning.exact import PROGRESSIONS
from ..planning.flat import flat_betting
from ..records import atomic, paths, writable
from ..reports import charts, mapchart
from ..table.money import amount_text, to_cents
from ..table.progression import plan_name, plan_progressions
from ..table.stakeable import refuse_plans_that_cannot_play

NAME = "explore"
HELP = "map the exact odds over goals and loss limits, or find the plan for a target probability"
DESCRIPTION = ("Map the exact probability of reaching the goal over a range of goals and loss limits, for one"
               " base unit and bankroll; or, with --target, find the largest goal, the smallest loss limit or the"
               " smallest bankroll whose exact probability is at least the target.")

MAX_SECONDS = arguments.MAX_WAIT_SECONDS  # a map estimated to take longer is refused before it starts
MAX_THREADS = 64
# Percent of the balance: the default goals (5% to 50% by 5%) and loss limits (10% to 100% by 10%).
DEFAULT_GOALS = (5, 50, 5)
DEFAULT_LOSSES = (10, 100, 10)
PRINTED_COLUMNS = 12  # loss limits up to which the map is printed as a table
PRINTED_ROWS = 40
CSV_FIELDS = ("goal", "max_loss", "probability", "expected_final_balance", "expected_rounds", "percentile_5",
              "refused", "chips_ahead", "chips_expected_result", "chips_refused")


def add_arguments(parser) -> None:
    parser.add_argument("--base-unit", type=arguments.positive_amount, default=0.5,
                        help="money value of one betting unit (default: 0.5)")
    parser.add_argument("--balance", type=arguments.positive_amount, default=100,
                        help="bankroll at the start (default: 100)")
    parser.add_argument("--goals", type=arguments.amount_range, default=None, metavar="FROM:TO:STEP",
                        help="goals of the map, both ends included (default: 5%% to 50%% of the balance by 5%%)")
    parser.add_argument("--max-losses", type=arguments.amount_range, default=None, metavar="FROM:TO:STEP",
                        help="loss limits of the map, both ends included (default: 10%% to 100%% of the balance"
                             " by 10%%)")
    parser.add_argument("--chart", type=Path, default=None, metavar="PATH",
                        help=f"PNG heat map of the map (default: a new file in {paths.maps_dir()}; with --json,"
                             " none unless named)")
    parser.add_argument("--csv", type=Path, default=None, metavar="PATH",
                        help=f"CSV file of the map's cells (default: a new file in {paths.maps_dir()}; with --json,"
                             " none unless named)")
    parser.add_argument("--threads", type=arguments.whole_number(1, MAX_THREADS), default=None, metavar="N",
                        help="cells solved side by side (default: one per processor)")
    parser.add_argument("--figure", choices=tuple(planmap.FIGURES), default="books",
                        help="what the map shows: the probability that the strategy reaches its goal by its books"
                             " (books, the default), or that the player walks away ahead in chips (chips: each"
                             " plan solved on its own with its chips, many times slower)")
    parser.add_argument("--percentiles", action="store_true",
                        help="also the 5th percentile of each plan's final balance (each plan solved on its own:"
                             " several times slower than the default, which solves a whole diagonal at once)")
    arguments.add_progression(parser)
    arguments.add_max_states(parser)
    arguments.add_no_limit(parser, "a map")
    inverse_question = parser.add_argument_group("the inverse question")
    inverse_question.add_argument("--target", type=_percent, default=None, metavar="PERCENT",
                                  help="find the plan whose exact probability of the goal is at least PERCENT")
    inverse_question.add_argument("--solve-for", choices=inverse.SOLVE_FOR, default="goal",
                                  help="with --target: the largest goal (the default), the smallest loss limit (up"
                                       " to the balance), or the smallest bankroll (whose whole amount is the loss"
                                       " limit)")
    inverse_question.add_argument("--goal", type=arguments.amount_at_least_zero, default=None,
                                  help="with --target: the goal kept fixed (default: 20)")
    inverse_question.add_argument("--max-loss", type=arguments.amount_at_least_zero, default=None,
                                  help="with --target: the loss limit kept fixed (default: 50)")
    arguments.add_json(parser)


def _percent(text: str) -> float:
    value = arguments.positive_amount(text)
    if value > 100:
        raise argparse.ArgumentTypeError(f"{text!r} is not a percentage above 0 and up to 100")
    return float(value)


# -- the map ---------------------------------------------------------------------

def ranges_of(args) -> tuple[tuple[int, int, int], tuple[int, int, int]]:
    """The goals and loss limits of the map, in cents: as typed, or the defaults (percent of the balance)."""
    balance = to_cents(round(args.balance, 2))

    def share(low, high, step):
        unit = max(1, balance * step // 100)
        return unit * low // step, unit * high // step, unit

    return args.goals or share(*DEFAULT_GOALS), args.max_losses or share(*DEFAULT_LOSSES)


def progressions_of(args) -> tuple:
    """The plan's progressions (dozen, column): the table's, capped or flat."""
    return plan_progressions(**arguments.progression_of(args))


def refuse_a_map_too_long(args, goals, losses, threads, diagonals) -> float:
    seconds = planmap.estimated_seconds(args.base_unit, [to_cents(g) for g in goals],
                                        [to_cents(m) for m in losses], threads, diagonals, progressions_of(args),
                                        args.max_states, args.figure)
    if seconds > MAX_SECONDS and not args.no_limit:
        raise BadUsage(f"a map of {len(goals)} goals x {len(losses)} loss limits would take"
                       f" {duration_text(seconds)} here: narrow the ranges or widen their steps, or pass"
                       f" --no-limit to wait for it")
    return seconds


def output_files(args) -> tuple[Path | None, Path | None, str | None]:
    """Where the heat map and the CSV go (None: not written), checked before any work,
    and a note when the heat map cannot be drawn here."""
    chart, table = args.chart, args.csv
    note = None
    if not args.json and (chart is None or table is None):
        default_chart, default_csv = paths.map_files()
        chart, table = chart or default_chart, table or default_csv
        if args.chart is None and not charts.available():
            chart, note = None, f"no heat map: {NO_MATPLOTLIB}"
    if chart is not None and table is not None and chart.resolve() == table.resolve():
        raise BadUsage(f"--chart and --csv name the same file ({chart}): the heat map would overwrite the CSV file")
    if args.chart is not None and not charts.available():
        raise OutputError(f"--chart: {NO_MATPLOTLIB}")
    for path, option in ((chart, "--chart"), (table, "--csv")):
        if path is not None:
            writable.check_file(path, option)
    return chart, table, note


def cell_document(cell) -> dict:
    return asdict(cell)


def flat_beside(base_unit, balance, cell) -> dict:
    """Flat betting as a player means it at a best cell's goal and loss limit
    (one base unit on a dozen and one on a column every round, stopping by
    the chips), exactly; or why there is no figure."""
    try:
        flat = flat_betting(base_unit, balance, cell.goal, cell.max_loss)
    except ExactOddsError as error:
        return {"available": False, "reason": str(error)}
    return {"available": True, **asdict(flat)}


def flat_line(flat: dict) -> str:
    if not flat["available"]:
        return f"  beside flat betting: no figure ({flat['reason']})"
    per_unit = flat["result_per_unit_wagered"]
    result = "" if per_unit is None else f", {100 * per_unit:+.2f}% of what is staked"
    return (f"  beside flat betting ({amount_text(flat['unit'])} on a dozen and on a column every round, stopping by"
            f" the chips): {flat['probability']:.4f}% reach the goal{result}")


def csv_bytes(plan_map) -> bytes:
    text = io.StringIO()
    writer = csv.writer(text, lineterminator="\n")
    writer.writerow(CSV_FIELDS)
    for cell in plan_map.all_cells():
        row = cell_document(cell)
        writer.writerow(["" if row[name] is None else row[name] for name in CSV_FIELDS])
    return text.getvalue().encode("utf-8")


def plans(count: int) -> str:
    return f"{count} plan" + ("" if count == 1 else "s")


def map_lines(document):
    plan = document["plan"]
    goals, losses = document["goals"], document["max_losses"]
    cells = {(c["goal"], c["max_loss"]): c for c in document["cells"]}
    yield (f"Exact odds of Morvane's plans: base unit {amount_text(plan['base_unit'])},"
           f" balance {amount_text(plan['balance'])}; {len(goals)} goals from {amount_text(goals[0])} to"
           f" {amount_text(goals[-1])} x {len(losses)} loss limits from {amount_text(losses[0])} to"
           f" {amount_text(losses[-1])}")
    yield from plan_line(plan["progression"])
    if len(losses) <= PRINTED_COLUMNS and len(goals) <= PRINTED_ROWS:
        yield ""
        field, name = planmap.FIGURES[document["figure"]]
        yield f"{name[0].upper()}{name[1:]} (%), goals down, loss limits across:"
        head = [amount_text(m) for m in losses]
        width = max(7, *(len(h) for h in head))
        side = max(6, *(len(amount_text(g)) for g in goals))
        yield f"{'goal':>{side}}  " + " ".join(f"{h:>{width}}" for h in head)
        for g in goals:
            row = []
            for m in losses:
                p = cells[(g, m)][field]
                row.append(f"{'-' if p is None else f'{p:.2f}':>{width}}")
            yield f"{amount_text(g):>{side}}  " + " ".join(row)
        yield ""
    else:
        yield "(too wide to print here: see the heat map, the CSV file or --json)"
    best = document["best"]
    if document["figure"] == "chips":
        for key, label in (("chips_ahead", "Highest share ahead in chips:   "),
                           ("chips_expected_result", "Highest expected chips result:  ")):
            for c in best[key]:
                ahead = ("the share ahead not found" if c["chips_ahead"] is None
                         else f"{c['chips_ahead']:.4f}% walk away ahead")
                yield (f"{label} {ahead}, expected result in chips {c['chips_expected_result']:+.2f} (the goal by the"
                       f" books {c['probability']:.4f}%): goal {amount_text(c['goal'])}, loss limit"
                       f" {amount_text(c['max_loss'])}")
                yield flat_line(c["flat_betting"])
    else:
        for key, label in (("probability", "Highest probability:           "),
                           ("expected_final_balance", "Highest expected final balance:")):
            for c in best[key]:
                low = "" if c["percentile_5"] is None else f", 5% end at or below {amount_text(c['percentile_5'])}"
                yield (f"{label} {c['probability']:.4f}% of the time, expected final balance by the books"
                       f" {c['expected_final_balance']:.2f}, {c['expected_rounds']:.1f} rounds{low}: goal"
                       f" {amount_text(c['goal'])}, loss limit {amount_text(c['max_loss'])}")
                yield flat_line(c["flat_betting"])
    refused = [c for c in document["cells"] if c["refused"]]
    if refused:
        yield (f"No figure for {plans(len(refused))} (marked -), for example goal {amount_text(refused[0]['goal'])},"
               f" loss limit {amount_text(refused[0]['max_loss'])}: {refused[0]['refused']}")
    no_chips = [c for c in document["cells"] if c["chips_refused"]]
    if document["figure"] == "chips" and no_chips:
        yield (f"No chips' distribution for {plans(len(no_chips))} (marked -), for example goal"
               f" {amount_text(no_chips[0]['goal'])}, loss limit {amount_text(no_chips[0]['max_loss'])}:"
               f" {no_chips[0]['chips_refused']}")
    if document.get("chart"):
        yield f"Heat map: {document['chart']}"
    if document.get("csv"):
        yield f"CSV file: {document['csv']}"
    solved = len(document["cells"]) - len(refused)
    of_all = plans(solved) if not refused else f"{solved} of {plans(len(document['cells']))}"
    yield f"{of_all} solved exactly in {document['wall_seconds']:.2f} s on {document['threads']} threads"


def run_map(args, console) -> int:
    goal_range, loss_range = ranges_of(args)
    goals, losses = planmap.amounts(*goal_range), planmap.amounts(*loss_range)
    threads = args.threads or os.cpu_count() or 1
    progressions = progressions_of(args)
    diagonals = (planmap.can_solve_diagonals() and not args.percentiles and progressions == PROGRESSIONS
                 and args.figure == "books")
    # Every cell a plan that plays: the lowest goal and both ends of the loss limits tell.
    for loss in (losses[0], losses[-1]):
        refuse_plans_that_cannot_play(base_unit=args.base_unit, balance=args.balance, goal=goals[0],
                                      max_loss=loss, what="--goals and --max-losses: ")
    refuse_a_map_too_long(args, goals, losses, threads, diagonals)
    chart, table, note = output_files(args)
    started = time.perf_counter()
    plan_map = planmap.compute(args.base_unit, args.balance, goals, losses, threads,
                               Progress(len(goals) * len(losses), "solving the map"), diagonals, progressions,
                               args.max_states, args.figure)
    wall = time.perf_counter() - started
    if note:
        console.note(note)
    if table is not None:
        writable.make_folder(table.parent, "--csv")
        atomic.write_bytes(table, csv_bytes(plan_map))
    if chart is not None:
        writable.make_folder(chart.parent, "--chart")
        progression = arguments.progression_of(args)
        mapchart.render(plan_map, chart, plan_name(**progression) if any(progression.values()) else None)
    document = {
        "plan": {"base_unit": args.base_unit, "balance": args.balance,
                 "progression": arguments.progression_of(args)},
        "goals": goals, "max_losses": losses,
        "cells": [cell_document(c) for c in plan_map.all_cells()],
        "figure": args.figure,
        # Each best plan beside flat betting as a player means it at its goal and loss limit.
        "best": {key: [{**cell_document(c), "flat_betting": flat_beside(args.base_unit, args.balance, c)}
                       for c in plan_map.best(key)] for key in planmap.BEST[args.figure]},
        "chart": str(chart) if chart else None, "csv": str(table) if table else None,
        "method": plan_map.method, "threads": threads, "wall_seconds": round(wall, 3),
    }
    console.report(document, map_lines)
    return SUCCESS


# -- the inverse question -----------------------------------------------------------

def plan_line(progression: dict):
    """The plan's stakes, named when they are not the table's own progressions."""
    if any(progression.values()):
        yield f"Plan: {plan_name(**progression)}"


def answer_document(answer: inverse.Answer, progression: dict) -> dict:
    def probe(p):
        return None if p is None else {"amount": p.amount, **asdict(p.odds)}

    return {"target": answer.target, "solve_for": answer.solve_for, "progression": progression,
            "plan": {"base_unit": answer.base_unit, "balance": answer.balance, "goal": answer.goal,
                     "max_loss": answer.max_loss} if answer.found else None,
            "found": probe(answer.found), "neighbour": probe(answer.neighbour), "reason": answer.reason,
            "probes": answer.probes}


def answer_lines(document):
    name = {"goal": "largest goal", "max-loss": "smallest loss limit", "balance": "smallest bankroll"}[
        document["solve_for"]]
    found, neighbour = document["found"], document["neighbour"]
    yield f"The {name} with at least {document['target']:g}% probability of reaching the goal:"
    yield from ("  " + line for line in plan_line(document["progression"]))
    if found is None:
        yield f"  none: {document['reason']}"
        return
    plan = document["plan"]
    yield (f"  {amount_text(found['amount'])}: base unit {amount_text(plan['base_unit'])},"
           f" balance {amount_text(plan['balance'])}, goal {amount_text(plan['goal'])},"
           f" loss limit {amount_text(plan['max_loss'])}")
    yield (f"  exact probability {found['probability']:.6f}%, expected {found['expected_rounds']:.1f} rounds,"
           f" expected final balance {found['expected_final_balance']:.2f}")
    levels = found.get("final_balance_percentiles")
    if levels:
        yield f"  5% of sessions end at or below {amount_text(levels[5])}, half at or below {amount_text(levels[50])}"
    if neighbour is not None:
        yield (f"  (at {amount_text(neighbour['amount'])}, one cent the other way:"
               f" {neighbour['probability']:.6f}%)")
    if document["reason"]:
        yield f"  ({document['reason']})"
    yield f"  found by {document['probes']} exact solves on the cents grid"


class _Ticker:
    """One status line on a terminal, redrawn at each probe."""

    def __init__(self, stream=None):
        self.stream = stream or sys.stderr
        self.tty = hasattr(self.stream, "isatty") and self.stream.isatty()
        self.shown = False

    def __call__(self, name, amount, probability) -> None:
        if self.tty:
            self.stream.write(f"\rsearching: {name} {amount_text(amount)} gives {probability:.4f}%\033[K")
            self.stream.flush()
            self.shown = True

    def done(self) -> None:
        if self.shown:
            self.stream.write("\n")
            self.stream.flush()


def run_inverse(args, console) -> int:
    goal = 20 if args.goal is None else args.goal
    max_loss = 50 if args.max_loss is None else args.max_loss
    if args.solve_for == "goal" and args.goal is not None:
        raise BadUsage("--goal is what --solve-for goal searches: leave it out")
    if args.solve_for in ("max-loss", "balance") and args.max_loss is not None:
        raise BadUsage(f"--max-loss is what --solve-for {args.solve_for} searches: leave it out")
    # The amount kept fixed must let a session play: a goal above 0, or a loss limit within the bankroll that
    # covers the first stakes (the amount searched stands in at 1 cent and at 0).
    if args.solve_for == "goal":
        refuse_plans_that_cannot_play(base_unit=args.base_unit, balance=args.balance, goal=0.01, max_loss=max_loss)
    else:
        refuse_plans_that_cannot_play(balance=args.balance, goal=goal, max_loss=0)
    ticker = _Ticker()
    try:
        answer = inverse.solve(args.solve_for, args.target, args.base_unit, args.balance, goal, max_loss, ticker,
                               progressions_of(args), args.max_states)
    finally:
        ticker.done()
    console.report(answer_document(answer, arguments.progression_of(args)), answer_lines)
    return SUCCESS


def run(args, console) -> int:
    if args.target is None:
        if args.goal is not None or args.max_loss is not None:
            raise BadUsage("--goal and --max-loss go with --target; a map takes --goals and --max-losses")
        return run_map(args, console)
    for given, option in ((args.goals, "--goals"), (args.max_losses, "--max-losses"), (args.chart, "--chart"),
                          (args.csv, "--csv"), (args.percentiles or None, "--percentiles"),
                          (None if args.figure == "books" else args.figure, "--figure")):
        if given is not None:
            raise BadUsage(f"{option} draws a map: it does not go with --target")
    return run_inverse(args, console)
