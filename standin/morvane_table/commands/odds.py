"""`morvane odds`: the strategy's estimate of the probability of reaching the
goal beside the exact probability of the same sessions, then the plan's
exact picture, for the table's progressions or a capped or flat plan. What
it prints and its options: docs/commands.md, `odds`.

The run builds one document (what `--json` prints); the text is drawn from
it, one line per figure in FIGURES: a further figure is a function
(document) -> line (or None to print nothing) appended there.
"""

from __future__ import annotations

from ..cli import arguments
from ..cli.progress import Progress, Stage
from ..cli.status import REFUSED, SUCCESS
from ..errors import ExactOddsError
from ..planning.estimate import SESSIONS_PER_ESTIMATE, agreement_of, estimated
from ..planning.exact import ExactOdds, exact_text, solved
from ..reports.picture import interval_text, picture_lines, plan_line

NAME = "odds"
HELP = "estimate the probability that a session reaches its goal"
DESCRIPTION = f"Estimate the probability that a session reaches its goal ({SESSIONS_PER_ESTIMATE} simulated sessions)."


def add_arguments(parser) -> None:
    arguments.add_plan(parser, base_unit=True, table=False, seed_of="the simulated spins")
    arguments.add_progression(parser)
    arguments.add_max_states(parser)
    arguments.add_rounds(parser)
    which = parser.add_mutually_exclusive_group()
    which.add_argument("--exact-only", action="store_true",
                       help="print only the exact probability (no simulated sessions)")
    which.add_argument("--monte-carlo-only", action="store_true",
                       help="print only the estimate from simulated sessions")
    arguments.add_json(parser)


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


def run(args, console) -> int:
    document = {"plan": {**arguments.plan_of(args), "progression": arguments.progression_of(args)}}
    status = SUCCESS
    if not args.monte_carlo_only:
        try:
            document["exact"] = solved(args, document["plan"]["progression"],
                                       Stage(f"solving the exact odds of base unit {args.base_unit}"))
        except ExactOddsError as error:
            console.error(f"no exact figure: {error}")
            document.update(exact=None, exact_error=str(error))
            status = REFUSED
    if not args.exact_only:
        seed = arguments.seed_to_use(args.seed)
        document["seed"] = seed
        document["estimate"] = estimated(args, seed, document["plan"]["progression"],
                                         Progress(SESSIONS_PER_ESTIMATE, "simulating"))
    if document.get("exact") is not None and "estimate" in document:
        document["agreement"] = agreement_of(document["exact"], document["estimate"])
    console.report(document, lines)
    return status
