"""`morvane best-unit`: the base unit, among those a table offers, with the
best estimated probability of reaching the goal."""

from __future__ import annotations

from ..errors import StandinError
from ..evaluation import SESSIONS_PER_ESTIMATE, evaluating
from ..session import CASINO
from ..spinwright import Host
from ..clock import VirtualClock
from ..progress import Progress
from . import arguments
from .odds import interval_text

HELP = "find the table's base unit with the best chance of reaching the goal"


def register(subparsers) -> None:
    parser = subparsers.add_parser("best-unit", help=HELP, description=HELP + ".")
    arguments.add_bankroll(parser, base_unit=False)
    arguments.add_table(parser)
    arguments.add_seed(parser, "the simulated spins")
    parser.set_defaults(run=run)


def eligible(unit, args) -> bool:
    # The strategy estimates only units within the goal, the bankroll and the loss limit.
    return unit <= args.goal and unit <= args.balance and unit <= args.max_loss


def run(args, out, err) -> int:
    units = Host(VirtualClock()).get_base_units(CASINO, args.table, args.currency)
    progress = Progress(SESSIONS_PER_ESTIMATE * sum(eligible(u, args) for u in units), "simulating")
    try:
        with evaluating(args.seed, progress) as (morvane, tally):
            best, percentage = morvane.Morvane_Optimal_Base_Unit(CASINO, args.table, args.currency, args.balance,
                                                                 args.goal, args.max_loss)
    except (StandinError, ImportError, ValueError) as error:
        err(f"morvane best-unit: {error}")
        return 1
    out(f"Base units at {args.table} ({args.currency}), balance {args.balance}, goal {args.goal},"
        f" max loss {args.max_loss}:")
    for unit in units:
        sessions = tally.sessions[unit]
        if sessions:
            share = 100 * tally.wins[unit] / sessions
            out(f"  {unit:>8}  {share:6.2f}%  ({interval_text(tally.wins[unit], sessions)})")
        else:
            out(f"  {unit:>8}  not estimated (above the goal, the balance or the max loss)")
    out(f"Best base unit: {best} ({percentage:.2f}%)")
    return 0
