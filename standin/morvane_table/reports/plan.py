"""What a plan report holds, gathered as one document: the exact picture
of the plan, the strategy's 10000-session estimate beside it, flat betting
at the same base unit for comparison (as a player bets flat, by the chips,
and the strategy's own plan with flat stakes, by its books), and one seeded
session played at the simulated table (its balance chart is drawn from the
session itself).

Nothing of it is kept anywhere but in the report: the session's record and
e-mail go to a temporary folder that is removed afterwards.
"""

from __future__ import annotations

import tempfile
import time
from dataclasses import asdict
from pathlib import Path

from ..cli.arguments import MAX_WAIT_SECONDS, SPINS_PER_HOUR
from ..cli.progress import Progress, Stage
from ..errors import ExactOddsError
from ..errors import StandinError
from ..planning.estimate import SESSIONS_PER_ESTIMATE, agreement_of, estimated
from ..planning.exact import exact_odds, solved_in_parts
from ..planning.flat import flat_betting
from ..play.session import PlaySettings, document as play_document, play
from ..table.progression import plan_name, plan_progressions
from ..table.stakeable import refuse_what_the_table_cannot_stake
from .picture import per_hour

# Flat betting: one unit on the dozen and one on the column every round.
FLAT = "1 unit on the dozen and 1 on the column every round"


def flat_comparison(args) -> dict:
    """Flat betting as a player means it, at the same base unit, goal and
    loss limit, stopping by the chips (planning/flat.py), exactly: the
    probability of the goal, the rounds, the chips and the result per unit
    staked; or why there is none."""
    try:
        flat = flat_betting(args.base_unit, args.balance, args.goal, args.max_loss)
    except ExactOddsError as error:
        return {"available": False, "reason": str(error)}
    return {"available": True, **asdict(flat)}


def strategy_flat_stakes(args, states: int) -> dict:
    """The strategy's own plan with flat stakes (its books and stop rules,
    one unit on each bet at every step), exactly: the probability of the
    goal and the result per unit staked by its books, the rounds, and the
    chips of the same sessions (ahead, and per unit staked; None where the
    chips' distribution was not found); or why there is none.
    A flat plan has no bound on its steps (a win of the column alone keeps
    the step); the solver holds it to a stated bound, and is given a few
    times the plan's own states, so that a refusal of a very large one
    comes at once."""
    try:
        flat = exact_odds(args.base_unit, args.balance, args.goal, args.max_loss,
                          progressions=plan_progressions(flat_stakes=True), max_states=max(2_000_000, 4 * states))
    except ExactOddsError as error:
        return {"available": False, "reason": str(error)}
    chips = flat.chips or {}
    return {"available": True, "probability": flat.probability, "expected_rounds": flat.expected_rounds,
            "result_per_unit_wagered": flat.result_per_unit_wagered, "expected_final_balance":
            flat.expected_final_balance, "chips_probability_ahead": chips.get("probability_ahead"),
            "chips_result_per_unit_wagered": chips.get("result_per_unit_wagered")}


def session_at_table(args, seed: int, progression: dict):
    """One session of the strategy at the simulated table on `seed`: a
    summary, and its balance chart (the BalanceChart, to be drawn), or why
    it was not played. The table plays its own progressions only (its stop
    rules and chips are told from them), so a capped or flat plan is not
    played there."""
    if any(progression.values()):
        return {"played": False, "reason": f"the simulated table plays its own Fibonacci progressions, not"
                                           f" {plan_name(**progression)}"}, None
    Stage(f"playing one session at {args.table} (seed {seed})")(0.0)
    with tempfile.TemporaryDirectory(prefix="morvane-report-") as folder:
        settings = PlaySettings(base_unit=args.base_unit, balance=args.balance, goal=args.goal,
                                max_loss=args.max_loss, table=args.table, currency=args.currency, seed=seed,
                                chart=None, db=Path(folder) / "sessions.sqlite3", outbox=Path(folder) / "outbox")
        try:
            refuse_what_the_table_cannot_stake(settings)
            started = time.perf_counter()
            result = play(settings, log=lambda line: None)
        except StandinError as error:
            return {"played": False, "reason": str(error)}, None
    if result.record is None or result.chart is None:
        return {"played": False, "reason": "the session ended without a record"}, None
    summary = play_document(result, time.perf_counter() - started)
    keep = ("outcome", "stopped_by", "stop_reason", "strategy_balance", "table_balance", "spins", "duration")
    return {"played": True, **{name: summary[name] for name in keep}}, result.chart


def gather(args, seed: int, progression: dict):
    """The report's document and the session's chart, with the figures of
    `morvane odds`; `progression` names the plan's progressions (as `morvane
    odds` keeps them). A refused plan raises ExactOddsError."""
    exact = solved_in_parts(args, progression, Stage)
    plan = {name: getattr(args, name) for name in ("base_unit", "balance", "goal", "max_loss", "table", "currency")}
    document = {"plan": {**plan, "progression": progression}, "seed": seed, "exact": exact}
    document["estimate"] = estimated(args, seed, progression, Progress(SESSIONS_PER_ESTIMATE, "simulating"),
                                     expected_rounds=exact["expected_rounds"],
                                     limit=None if getattr(args, "no_limit", False) else MAX_WAIT_SECONDS)
    document["agreement"] = agreement_of(exact, document["estimate"])
    document["per_hour"] = per_hour(exact, args.balance, getattr(args, "spins_per_hour", SPINS_PER_HOUR))
    document["flat_betting"] = flat_comparison(args)
    document["strategy_flat_stakes"] = strategy_flat_stakes(args, exact["states"])
    document["session"], chart = session_at_table(args, seed, progression)
    return document, chart
