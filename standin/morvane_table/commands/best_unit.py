"""`morvane best-unit`: the base unit, among those a table offers, with the
best estimated probability of reaching the goal (`--exact`: the best exact
probability, with the same eligibility and the same tie rule; the goal is
the strategy's, by its books, and beside each unit `--exact` shows the
chips of the same sessions: the share that walks away ahead and the
expected result in chips).

A plan for which the table offers no eligible base unit is refused: the
strategy's search would name the first unit with 0.0, which is no answer.
"""

from __future__ import annotations

from dataclasses import asdict

from ..cli import arguments
from ..cli.progress import Progress, Stage
from ..cli.status import SUCCESS
from ..errors import BadUsage, StandinError
from ..errors import ExactOddsError
from ..planning.estimate import SESSIONS_PER_ESTIMATE, estimate, evaluating
from ..planning.exact import PICTURE, exact_odds
from ..play.session import CASINO
from ..reports.picture import interval_text
from ..table.catalogue import currency_scale, table_profile
from ..table.stakeable import refuse_plans_that_cannot_play

NAME = "best-unit"
HELP = "find the table's base unit with the best chance of reaching the goal"


def add_arguments(parser) -> None:
    arguments.add_plan(parser, base_unit=False, table=True, seed_of="the simulated spins")
    parser.add_argument("--exact", action="store_true",
                        help="rank the base units by their exact probability instead of simulated sessions")
    arguments.add_max_states(parser)
    arguments.add_json(parser)


def eligible(unit, args) -> bool:
    # The strategy estimates only units within the goal, the bankroll and the loss limit.
    return unit <= args.goal and unit <= args.balance and unit <= args.max_loss


def ranked(candidates) -> list[dict]:
    """Best first. Ineligible units count 0.0, as in the strategy's search, and
    a tie goes to the earlier unit in the table's order."""
    order = sorted(range(len(candidates)), key=lambda i: (-candidates[i].get("probability", 0.0), i))
    return [candidates[i] for i in order]


def solved(units, args) -> tuple[list[dict], dict]:
    """Every eligible unit solved exactly, in the table's order, and the best."""
    candidates = []
    for unit in units:
        figures = None
        if eligible(unit, args):
            try:
                figures = asdict(exact_odds(unit, args.balance, args.goal, args.max_loss,
                                            progress=Stage(f"solving base unit {unit} exactly"),
                                            max_states=args.max_states))
                # The ranking needs the figures of the goal, not each unit's whole picture; beside them the chips.
                chips = figures["chips"]
                figures = {name: value for name, value in figures.items() if name not in PICTURE}
                figures["chips"] = {name: value for name, value in chips.items() if name != "final_chips"}
            except ExactOddsError as error:
                raise ExactOddsError(f"base unit {unit}: {error}") from None
        candidates.append({"base_unit": unit, "eligible": figures is not None, **(figures or {})})
    best = ranked(candidates)[0]
    return candidates, {"base_unit": best["base_unit"], "probability": best["probability"]}


def estimated(units, args, seed) -> tuple[list[dict], dict]:
    """Every eligible unit estimated by the strategy's own search, in the
    table's order, and the strategy's choice with its own figure."""
    progress = Progress(SESSIONS_PER_ESTIMATE * sum(eligible(u, args) for u in units), "simulating")
    with evaluating(seed, progress) as (morvane, tally):
        best, percentage = morvane.Morvane_Optimal_Base_Unit(CASINO, args.table, args.currency, args.balance,
                                                             args.goal, args.max_loss)
    candidates = []
    for unit in units:
        sessions = tally.sessions[unit]
        figures = estimate(100 * tally.wins[unit] / sessions, tally.wins[unit], sessions) if sessions else {}
        candidates.append({"base_unit": unit, "eligible": bool(sessions), **figures})
    return candidates, {"base_unit": best, "probability": percentage}


def chips_beside(chips: dict) -> str:
    """The chips of a unit's sessions in a few words."""
    ahead = (f"{chips['probability_ahead']:.4f}% walk away ahead in chips" if "probability_ahead" in chips
             else f"ahead in chips not found ({chips['distribution_refused']})")
    return f"{ahead}, expected result in chips {chips['expected_result']:+.2f}"


def lines(document):
    plan = document["plan"]
    exact = document["method"] == "exact"
    yield (f"Base units at {plan['table']} ({plan['currency']}), balance {plan['balance']}, goal {plan['goal']},"
           f" max loss {plan['max_loss']}:" + (" (exact)" if exact else ""))
    if exact:
        for rank, c in enumerate(ranked(document["candidates"]), 1):
            if c["eligible"]:
                yield (f"{rank:>3}.  {c['base_unit']:>8}  {c['probability']:8.4f}% reach the goal by the books"
                       f"  (expected {c['expected_rounds']:.1f} rounds, expected final balance by the books"
                       f" {c['expected_final_balance']:.2f}); {chips_beside(c['chips'])}")
            else:
                yield f"{rank:>3}.  {c['base_unit']:>8}  not evaluated (above the goal, the balance or the max loss)"
    else:
        for c in document["candidates"]:
            if c["eligible"]:
                yield f"  {c['base_unit']:>8}  {c['probability']:6.2f}%  ({interval_text(c)})"
            else:
                yield f"  {c['base_unit']:>8}  not estimated (above the goal, the balance or the max loss)"
    best = document["best"]
    yield (f"Best base unit: {best['base_unit']} ({best['probability']:.4f}% reach the goal by the strategy's"
           f" books, exact)" if exact else f"Best base unit: {best['base_unit']} ({best['probability']:.2f}%)")
    if not exact:
        yield "The chips of the same sessions beside each unit (ahead, expected result in chips): with --exact"
    if document["seed"] is not None:
        yield f"Seed: {document['seed']} (--seed {document['seed']} repeats these estimates)"


def run(args, console) -> int:
    if args.max_states is not None and not args.exact:
        raise BadUsage("--max-states limits the exact solver: it goes with --exact")
    refuse_plans_that_cannot_play(balance=args.balance, goal=args.goal, max_loss=args.max_loss)
    units = table_profile(args.table).offered_base_units(currency_scale(args.currency))
    if not any(eligible(unit, args) for unit in units):
        raise StandinError(f"no base unit of {args.table} fits the plan: each of {', '.join(map(str, units))}"
                           f" {args.currency} is above the goal {args.goal}, the balance {args.balance}"
                           f" or the max loss {args.max_loss}")
    seed = None if args.exact else arguments.seed_to_use(args.seed)
    candidates, best = solved(units, args) if args.exact else estimated(units, args, seed)
    document = {"plan": arguments.plan_of(args), "method": "exact" if args.exact else "estimate", "seed": seed,
                "candidates": candidates, "best": best}
    console.report(document, lines)
    return SUCCESS
