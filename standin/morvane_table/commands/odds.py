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
from ..errors import BadUsage, EstimateTooLong, ExactOddsError
from ..planning.estimate import SESSIONS_PER_ESTIMATE, agreement_of, estimated
from ..planning.exact import ExactOdds, exact_text, expected_rounds, solved_in_parts
from ..reports.plan import flat_comparison
from ..reports.picture import interval_text, per_hour, per_hour_line, picture_lines, plan_line, rounds_lines
from ..table.stakeable import refuse_plans_that_cannot_play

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
                       help="print only the exact probability and expected figures (no simulated sessions; the"
                            " picture with --picture)")
    which.add_argument("--monte-carlo-only", action="store_true",
                       help="print only the estimate from simulated sessions")
    parser.add_argument("--picture", action="store_true",
                        help="with --exact-only: also the plan's picture (how sessions end, their length, the"
                             " exposure by step), which can take many times longer than the probability")
    arguments.add_spins_per_hour(parser)
    arguments.add_no_limit(parser, "the simulated sessions")
    arguments.add_json(parser)


def books_figures(exact: dict, balance) -> dict:
    """The headline figures by the strategy's books, named for what they are."""
    per_unit = exact["result_per_unit_wagered"]
    return {"probability_goal": exact["probability"],
            "expected_result": exact["expected_final_balance"] - balance,
            "result_per_unit_wagered": None if per_unit is None else 100 * per_unit}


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
    if exact is None:
        return None
    if exact.get("length") is not None:
        return "\n".join(picture_lines(exact))
    if exact.get("rounds_limited") is not None:  # --exact-only --rounds N: the limited sessions alone
        return "\n".join(["Where sessions stand (exact):", *rounds_lines(exact["rounds_limited"])])
    return None


def flat_betting(document) -> str | None:
    figures = document.get("flat_betting")
    if figures is None:
        return None
    if not figures["available"]:
        return f"Beside flat betting: not available ({figures['reason']})"
    return (f"Beside flat betting ({figures['unit']:.2f} on a dozen and on a column every round, stopping by the"
            f" chips at the same goal and loss limit): {figures['probability']:.4f}% reach the goal (expected"
            f" {figures['expected_rounds']:.1f} rounds, {figures['result_per_unit_wagered']:+.2%} per unit staked)"
            if figures["result_per_unit_wagered"] is not None else
            f"Beside flat betting: no round is played ({figures['probability']:.0f}% at the goal)")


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


FIGURES = [plan_line, simulated_estimate, exact_figure, per_hour_line, flat_betting, agreement, picture, seed_line]


def lines(document):
    for figure in FIGURES:
        line = figure(document)
        if line is not None:
            yield line


def run(args, console, stage=Stage) -> int:
    """`stage(label)` makes the exact solve's progress callbacks (a caller
    that solves on a worker thread passes its own, to follow and stop it)."""
    refuse_plans_that_cannot_play(base_unit=args.base_unit, balance=args.balance, goal=args.goal,
                                  max_loss=args.max_loss)
    document = {"plan": {**arguments.plan_of(args), "progression": arguments.progression_of(args)}}
    if args.picture and not args.exact_only:
        raise BadUsage("--picture goes with --exact-only (without it, odds prints the picture anyway)")
    status = SUCCESS
    if not args.monte_carlo_only:
        try:
            document["exact"] = solved_in_parts(args, document["plan"]["progression"], stage,
                                                picture=args.picture or not args.exact_only)
        except ExactOddsError as error:
            console.error(f"no exact figure: {error}")
            document.update(exact=None, exact_error=str(error))
            status = REFUSED
        if document["exact"] is not None:
            # Whose figures: the goal by the strategy's books, the money in the player's chips.
            document["books"] = books_figures(document["exact"], args.balance)
            document["chips"] = document["exact"]["chips"]
            document["per_hour"] = per_hour(document["exact"], args.balance, args.spins_per_hour)
            document["flat_betting"] = flat_comparison(args)
    if not args.exact_only:
        seed = arguments.seed_to_use(args.seed)
        document["seed"] = seed
        exact = document.get("exact")
        expected = exact["expected_rounds"] if exact else expected_rounds(args, document["plan"]["progression"])
        try:
            document["estimate"] = estimated(args, seed, document["plan"]["progression"],
                                             Progress(SESSIONS_PER_ESTIMATE, "simulating"), expected_rounds=expected,
                                             limit=None if args.no_limit else arguments.MAX_WAIT_SECONDS)
        except EstimateTooLong:
            if exact:  # what was solved is printed all the same, before the refusal
                del document["seed"]
                console.report(document, lines)
            raise
    if document.get("exact") is not None and "estimate" in document:
        document["agreement"] = agreement_of(document["exact"], document["estimate"])
    console.report(document, lines)
    return status
