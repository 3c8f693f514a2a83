"""`morvane odds`: the strategy's estimate of the probability of reaching the
goal, with its 95% confidence interval, beside the exact probability of the
same sessions (`--exact-only`, `--monte-carlo-only` to choose one).

The command prints one line per figure in FIGURES; a further figure is a
function (args, context) -> line (or None to print nothing) appended there.
"""

from __future__ import annotations

from ..confidence import wilson_interval
from ..evaluation import SESSIONS_PER_ESTIMATE, evaluating
from ..exact import ExactOddsError, exact_odds, exact_text
from ..progress import Progress
from ..status import REFUSED, SUCCESS
from . import arguments

NAME = "odds"
HELP = "estimate the probability that a session reaches its goal"
DESCRIPTION = f"Estimate the probability that a session reaches its goal ({SESSIONS_PER_ESTIMATE} simulated sessions)."


def add_arguments(parser) -> None:
    arguments.add_plan(parser, base_unit=True, table=False, seed_of="the simulated spins")
    which = parser.add_mutually_exclusive_group()
    which.add_argument("--exact-only", action="store_true",
                       help="print only the exact probability (no simulated sessions)")
    which.add_argument("--monte-carlo-only", action="store_true",
                       help="print only the estimate from simulated sessions")


def interval_text(wins: int, sessions: int) -> str:
    low, high = wilson_interval(wins, sessions)
    return f"95% confidence interval {100 * low:.2f}% to {100 * high:.2f}%"


def simulated_estimate(args, context) -> str | None:
    if "percentage" not in context:
        return None
    percentage = context["percentage"]
    tally = context["tally"]
    sessions, wins = tally.sessions[args.base_unit], tally.wins[args.base_unit]
    return (f"Probability of reaching the goal: {percentage:.2f}%"
            f"  ({interval_text(wins, sessions)}; {sessions} simulated sessions)")


def exact_figure(args, context) -> str | None:
    return exact_text(context["exact"]) if "exact" in context else None


def agreement(args, context) -> str | None:
    # The rules are the same, so the two differ by sampling error only.
    if "exact" not in context or "percentage" not in context:
        return None
    tally = context["tally"]
    low, high = wilson_interval(tally.wins[args.base_unit], tally.sessions[args.base_unit])
    inside = 100 * low <= context["exact"].probability <= 100 * high
    difference = context["percentage"] - context["exact"].probability
    return (f"Estimate minus exact: {difference:+.2f} points, sampling error only;"
            f" the exact figure is {'inside' if inside else 'outside'} the 95% interval")


FIGURES = [simulated_estimate, exact_figure, agreement]


def run(args, console) -> int:
    context = {}
    status = SUCCESS
    if not args.monte_carlo_only:
        try:
            context["exact"] = exact_odds(args.base_unit, args.balance, args.goal, args.max_loss)
        except ExactOddsError as error:
            console.error(f"no exact figure: {error}")
            status = REFUSED
    if not args.exact_only:
        progress = Progress(SESSIONS_PER_ESTIMATE, "simulating")
        with evaluating(args.seed, progress) as (morvane, tally):
            percentage = morvane.Morvane_Percentage(args.base_unit, args.balance, args.goal, args.max_loss)
        context.update(percentage=percentage, tally=tally)
    for figure in FIGURES:
        line = figure(args, context)
        if line is not None:
            console.result(line)
    return status
