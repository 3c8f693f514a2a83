"""`morvane odds`: the strategy's estimate of the probability of reaching the
goal, with its 95% confidence interval.

The command prints one line per figure in FIGURES; a further figure is a
function (args, context) -> line appended there.
"""

from __future__ import annotations

from ..confidence import wilson_interval
from ..errors import StandinError
from ..evaluation import SESSIONS_PER_ESTIMATE, evaluating
from ..progress import Progress
from . import arguments

HELP = "estimate the probability that a session reaches its goal"


def register(subparsers) -> None:
    parser = subparsers.add_parser("odds", help=HELP, description=HELP + f" ({SESSIONS_PER_ESTIMATE} simulated sessions).")
    arguments.add_bankroll(parser, base_unit=True)
    arguments.add_seed(parser, "the simulated spins")
    parser.set_defaults(run=run)


def interval_text(wins: int, sessions: int) -> str:
    low, high = wilson_interval(wins, sessions)
    return f"95% confidence interval {100 * low:.2f}% to {100 * high:.2f}%"


def simulated_estimate(args, context) -> str:
    percentage = context["percentage"]
    tally = context["tally"]
    sessions, wins = tally.sessions[args.base_unit], tally.wins[args.base_unit]
    return (f"Probability of reaching the goal: {percentage:.2f}%"
            f"  ({interval_text(wins, sessions)}; {sessions} simulated sessions)")


FIGURES = [simulated_estimate]


def run(args, out, err) -> int:
    progress = Progress(SESSIONS_PER_ESTIMATE, "simulating")
    try:
        with evaluating(args.seed, progress) as (morvane, tally):
            percentage = morvane.Morvane_Percentage(args.base_unit, args.balance, args.goal, args.max_loss)
    except (StandinError, ImportError) as error:
        err(f"morvane odds: {error}")
        return 1
    context = {"percentage": percentage, "tally": tally}
    for figure in FIGURES:
        out(figure(args, context))
    return 0
