"""`morvane best-unit`: the base unit, among those a table offers, with the
best estimated probability of reaching the goal (`--exact`: the best exact
probability, with the same eligibility and the same tie rule)."""

from __future__ import annotations

from ..clock import VirtualClock
from ..errors import StandinError
from ..evaluation import SESSIONS_PER_ESTIMATE, evaluating
from ..exact import ExactOddsError, exact_odds
from ..progress import Progress
from ..session import CASINO
from ..spinwright import Host
from ..status import SUCCESS
from . import arguments
from .odds import interval_text

NAME = "best-unit"
HELP = "find the table's base unit with the best chance of reaching the goal"


def add_arguments(parser) -> None:
    arguments.add_plan(parser, base_unit=False, table=True, seed_of="the simulated spins")
    parser.add_argument("--exact", action="store_true",
                        help="rank the base units by their exact probability instead of simulated sessions")


def eligible(unit, args) -> bool:
    # The strategy estimates only units within the goal, the bankroll and the loss limit.
    return unit <= args.goal and unit <= args.balance and unit <= args.max_loss


def heading(args) -> str:
    return (f"Base units at {args.table} ({args.currency}), balance {args.balance}, goal {args.goal},"
            f" max loss {args.max_loss}:")


def run_exact(args, units, console) -> int:
    """Every eligible unit solved exactly; an ineligible one counts 0.0, as in
    the strategy's search, and the first of the best in the table's order wins."""
    if not units:
        raise StandinError("the table offers no base units")
    figures = []
    rows = []
    for unit in units:
        if not eligible(unit, args):
            figures.append(0.0)
            rows.append(f"  {unit:>8}  not evaluated (above the goal, the balance or the max loss)")
            continue
        try:
            odds = exact_odds(unit, args.balance, args.goal, args.max_loss)
        except ExactOddsError as error:
            raise ExactOddsError(f"base unit {unit}: {error}") from None
        figures.append(odds.probability)
        rows.append(f"  {unit:>8}  {odds.probability:8.4f}%  (expected {odds.expected_rounds:.1f} rounds,"
                    f" expected final balance {odds.expected_final_balance:.2f})")
    best = figures.index(max(figures))
    ranks = sorted(range(len(units)), key=lambda i: (-figures[i], i))
    out = console.result
    out(heading(args) + " (exact)")
    for rank, i in enumerate(ranks, 1):
        out(f"{rank:>3}." + rows[i])
    out(f"Best base unit: {units[best]} ({figures[best]:.4f}%, exact)")
    return SUCCESS


def run(args, console) -> int:
    units = Host(VirtualClock()).get_base_units(CASINO, args.table, args.currency)
    if args.exact:
        return run_exact(args, list(units), console)
    progress = Progress(SESSIONS_PER_ESTIMATE * sum(eligible(u, args) for u in units), "simulating")
    with evaluating(args.seed, progress) as (morvane, tally):
        best, percentage = morvane.Morvane_Optimal_Base_Unit(CASINO, args.table, args.currency, args.balance,
                                                             args.goal, args.max_loss)
    out = console.result
    out(heading(args))
    for unit in units:
        sessions = tally.sessions[unit]
        if sessions:
            share = 100 * tally.wins[unit] / sessions
            out(f"  {unit:>8}  {share:6.2f}%  ({interval_text(tally.wins[unit], sessions)})")
        else:
            out(f"  {unit:>8}  not estimated (above the goal, the balance or the max loss)")
    out(f"Best base unit: {best} ({percentage:.2f}%)")
    return SUCCESS
