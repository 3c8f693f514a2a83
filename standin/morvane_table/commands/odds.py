"""`morvane odds`: the strategy's estimate of the probability of reaching the
goal, with its 95% confidence interval, beside the exact probability of the
same sessions (`--exact-only`, `--monte-carlo-only` to choose one), then the
plan's exact picture: how sessions end, how long they last, what they stake
and how deep they go. The plan is the table's Fibonacci progressions, capped
(`--cap-dozen`, `--cap-column`) or flat betting (`--flat`); every figure is
of that plan.

The run builds one document (what `--json` prints); the text is drawn from
it, one line per figure in FIGURES: a further figure is a function
(document) -> line (or None to print nothing) appended there.
"""

from __future__ import annotations

from dataclasses import asdict

from ..planning.estimate import SESSIONS_PER_ESTIMATE, evaluating, wilson_interval
from ..planning.exact import ExactOdds, ExactOddsError, exact_odds, exact_text
from ..reports.picture import picture_lines
from ..cli.progress import Progress, Stage
from ..table.progression import plan_name, plan_progressions
from ..cli.status import REFUSED, SUCCESS
from ..cli import arguments

NAME = "odds"
HELP = "estimate the probability that a session reaches its goal"
DESCRIPTION = f"Estimate the probability that a session reaches its goal ({SESSIONS_PER_ESTIMATE} simulated sessions)."


def add_arguments(parser) -> None:
    arguments.add_plan(parser, base_unit=True, table=False, seed_of="the simulated spins")
    arguments.add_progression(parser)
    arguments.add_max_states(parser)
    which = parser.add_mutually_exclusive_group()
    which.add_argument("--exact-only", action="store_true",
                       help="print only the exact probability (no simulated sessions)")
    which.add_argument("--monte-carlo-only", action="store_true",
                       help="print only the estimate from simulated sessions")
    arguments.add_json(parser)


def estimate(percentage, wins: int, sessions: int) -> dict:
    """An estimate in percent, with its 95% confidence interval (Wilson score)."""
    low, high = wilson_interval(wins, sessions)
    return {"probability": percentage, "interval_95": [100 * low, 100 * high], "sessions": sessions, "wins": wins}


def interval_text(figures: dict) -> str:
    low, high = figures["interval_95"]
    return f"95% confidence interval {low:.2f}% to {high:.2f}%"


def simulated_estimate(document) -> str | None:
    figures = document.get("estimate")
    if figures is None:
        return None
    return (f"Probability of reaching the goal: {figures['probability']:.2f}%"
            f"  ({interval_text(figures)}; {figures['sessions']} simulated sessions)")


def exact_figure(document) -> str | None:
    return exact_text(ExactOdds(**document["exact"])) if document.get("exact") is not None else None


def picture(document) -> str | None:
    exact = document.get("exact")
    return "\n".join(picture_lines(exact)) if exact is not None else None


def agreement(document) -> str | None:
    # The rules are the same, so the two differ by sampling error only.
    figures = document.get("agreement")
    if figures is None:
        return None
    return (f"Estimate minus exact: {figures['estimate_minus_exact']:+.2f} points, sampling error only;"
            f" the exact figure is {'inside' if figures['exact_inside_interval'] else 'outside'} the 95% interval")


def plan_line(document) -> str | None:
    progression = document["plan"]["progression"]
    if not any(progression.values()):
        return None  # the table's own progressions, as always
    return f"Plan: {plan_name(**progression)}"


def seed_line(document) -> str | None:
    if document.get("seed") is None:
        return None
    return f"Seed: {document['seed']} (--seed {document['seed']} repeats this estimate)"


FIGURES = [plan_line, simulated_estimate, exact_figure, agreement, picture, seed_line]


def lines(document):
    for figure in FIGURES:
        line = figure(document)
        if line is not None:
            yield line


def plan_of(args):
    """The plan's progressions (dozen, column), from the options of a command
    that has them (the table's otherwise)."""
    return plan_progressions(**arguments.progression_of(args))


def solved(args) -> dict:
    """The exact figures of the plan with its whole picture, as the document holds them."""
    return asdict(exact_odds(args.base_unit, args.balance, args.goal, args.max_loss,
                             progress=Stage(f"solving the exact odds of base unit {args.base_unit}"),
                             length=True, exposure=True, progressions=plan_of(args),
                             max_states=getattr(args, "max_states", None)))


def estimated(args, seed: int) -> dict:
    """The strategy's own estimate (10000 simulated sessions) on `seed`."""
    with evaluating(seed, Progress(SESSIONS_PER_ESTIMATE, "simulating"), plan_of(args)) as (morvane, tally):
        percentage = morvane.Morvane_Percentage(args.base_unit, args.balance, args.goal, args.max_loss)
    return estimate(percentage, tally.wins[args.base_unit], tally.sessions[args.base_unit])


def agreement_of(exact: dict, estimated_figures: dict) -> dict:
    low, high = estimated_figures["interval_95"]
    return {"estimate_minus_exact": estimated_figures["probability"] - exact["probability"],
            "exact_inside_interval": low <= exact["probability"] <= high}


def run(args, console) -> int:
    document = {"plan": {**arguments.plan_of(args), "progression": arguments.progression_of(args)}}
    status = SUCCESS
    if not args.monte_carlo_only:
        try:
            document["exact"] = solved(args)
        except ExactOddsError as error:
            console.error(f"no exact figure: {error}")
            document.update(exact=None, exact_error=str(error))
            status = REFUSED
    if not args.exact_only:
        seed = arguments.seed_to_use(args.seed)
        document["seed"] = seed
        document["estimate"] = estimated(args, seed)
    if document.get("exact") is not None and "estimate" in document:
        document["agreement"] = agreement_of(document["exact"], document["estimate"])
    console.report(document, lines)
    return status
