"""`morvane backtest SPINS`: the live strategy played session after session
over a recorded history of winning numbers, with the share of goals beside
the exact probability of the same plan. The sessions, the history file and
what is printed and stored: docs/commands.md, `backtest`.
"""

from __future__ import annotations

import time
from dataclasses import asdict
from pathlib import Path

from ..cli import arguments
from ..cli.progress import Progress, Stage
from ..cli.status import REFUSED, SUCCESS
from ..errors import BadUsage, RecordStoreError
from ..errors import ExactOddsError
from ..planning.estimate import wilson_interval
from ..planning.exact import exact_odds
from ..play.backtest import BOARD, Backtest, BacktestSettings, SessionResult, replay, spins_to_replay
from ..records.database import Records
from ..table.catalogue import currency_scale, table_profile
from ..table.money import amount_text, from_cents, to_cents
from ..table.stakeable import reaches_table_maximum, refuse_plans_that_cannot_play, refuse_what_the_table_cannot_stake

NAME = "backtest"
HELP = "replay the strategy over a recorded history of winning numbers"
DESCRIPTION = ("Play the strategy session after session over a recorded history of winning numbers (a text file"
               " with one number from 0 to 36 per line, or a CSV file with a column named 'number'), and compare"
               " the share of goals with the exact probability of the plan.")


def add_arguments(parser) -> None:
    parser.add_argument("spins", type=Path, metavar="SPINS",
                        help="file of winning numbers in the order they came: one per line, or a CSV column"
                             " named 'number'")
    arguments.add_plan(parser, base_unit=True, table=True,
                       seed_of="the strategy's own draws (its first three numbers at Instant Roulette)")
    parser.add_argument("--db", type=Path, default=None, metavar="PATH",
                        help="also store every session in this SQLite file of session records (default: store"
                             " nothing)")
    parser.add_argument("--quiet", action="store_true", help="print only the totals, not a line per session")
    # The exact figure beside the share of goals; no caps or flat stakes: the
    # live strategy plays the table's own progressions.
    arguments.add_max_states(parser)
    arguments.add_json(parser)


def settings_from(args) -> BacktestSettings:
    try:
        to_cents(round(args.balance, 2))
    except ValueError as error:
        raise BadUsage(str(error)) from None
    refuse_what_the_table_cannot_stake(args)
    refuse_plans_that_cannot_play(base_unit=args.base_unit, balance=args.balance, goal=args.goal,
                                  max_loss=args.max_loss, table=args.table, currency=args.currency)
    if args.db is not None:
        try:
            Records(args.db).check()
        except RecordStoreError as error:
            raise RecordStoreError(f"--db: {error}") from None
    return BacktestSettings(args.base_unit, args.balance, args.goal, args.max_loss, args.table, args.currency,
                            arguments.seed_to_use(args.seed), args.db)


def totals(sessions: list[SessionResult]) -> dict:
    count = len(sessions)
    goals = sum(s.stopped_by == "goal" for s in sessions)
    longest = max(sessions, key=lambda s: s.longest_losing_run, default=None)
    lost_in_a_row = run = 0
    for s in sessions:
        run = run + 1 if s.stopped_by == "loss limit" else 0
        lost_in_a_row = max(lost_in_a_row, run)
    figures = {
        "sessions": count,
        "goals": goals,
        "loss_limits": sum(s.stopped_by == "loss limit" for s in sessions),
        "table_maximum": sum(s.stopped_by == "table maximum" for s in sessions),
        "share_of_goals": None, "interval_95": None, "mean_result": None, "mean_table_result": None,
        "longest_losing_run": longest.longest_losing_run if longest else 0,
        "longest_losing_run_session": longest.number if longest else None,
        "sessions_lost_in_a_row": lost_in_a_row,
        "books": books_totals(sessions),
        "chips": chips_totals(sessions),
    }
    if count:
        low, high = wilson_interval(goals, count)
        figures.update(share_of_goals=100 * goals / count, interval_95=[100 * low, 100 * high],
                       mean_result=figures["books"]["mean_result"], mean_table_result=figures["chips"]["mean_result"])
    return figures


def _sum(amounts) -> float | int:
    """Amounts added up in whole cents, as the interpreter's number."""
    return from_cents(sum(to_cents(a) for a in amounts))


def books_totals(sessions: list[SessionResult]) -> dict:
    """The sessions' results by the strategy's books."""
    total = _sum(s.result for s in sessions)
    return {"total_result": total, "mean_result": total / len(sessions) if sessions else None}


def chips_totals(sessions: list[SessionResult]) -> dict:
    """The sessions' results in the player's chips: what they did with the
    money, beside the books the outcomes follow."""
    total, wagered = _sum(s.table_result for s in sessions), _sum(s.wagered for s in sessions)
    lost = [s for s in sessions if s.outcome == "Lost"]
    return {
        "total_result": total,
        "mean_result": total / len(sessions) if sessions else None,
        "wagered": wagered,
        "result_per_unit_wagered": 100 * total / wagered if wagered else None,  # percent
        "sessions_ahead": sum(s.table_result > 0 for s in sessions),
        "lost_sessions": len(lost),
        "lost_sessions_not_behind": sum(s.table_result >= 0 for s in lost),
    }


def session_rows(document):
    sessions = document["sessions"]
    headings = ("Session", "First spin", "Spins", "Outcome", "Stopped by", "Books result", "Chips result",
                "Losing run")
    rows = [headings] + [(str(s["number"]), str(s["first_spin"]), str(s["spins"]), s["outcome"], s["stopped_by"],
                          f"{s['result']:+.2f}", f"{s['table_result']:+.2f}", str(s["longest_losing_run"]))
                         for s in sessions]
    widths = [max(len(row[i]) for row in rows) for i in range(len(headings))]
    align = "><><<>>>"
    for row in rows:
        yield "  ".join(f"{text:{a}{w}}" for text, w, a in zip(row, widths, align)).rstrip()


def lines(document, quiet: bool = False):
    plan, history, t = document["plan"], document["history"], document["totals"]
    currency = plan["currency"]
    yield (f"Backtest of Morvane at {plan['table']} ({currency}): base unit {amount_text(plan['base_unit'])},"
           f" balance {amount_text(plan['balance'])}, goal {amount_text(plan['goal'])},"
           f" loss limit {amount_text(plan['max_loss'])}")
    yield (f"History: {history['file']}, {history['spins']} spins; the first {history['board']} fill the board"
           f" (the strategy's first choice reads them)")
    if document["sessions"] and not quiet:
        yield ""
        yield from session_rows(document)
    unfinished = document["unfinished"]
    yield ""
    if unfinished:
        yield (f"Unfinished:         session {unfinished['number']}, from spin {unfinished['first_spin']}: the"
               f" history ended after {unfinished['spins']} of its spins (not counted)")
    yield f"Sessions played:    {t['sessions']}"
    if t["sessions"]:
        low, high = t["interval_95"]
        yield (f"Goals reached:      {t['goals']} ({t['share_of_goals']:.2f}%; 95% interval {low:.2f}% to"
               f" {high:.2f}%)")
    else:
        yield "Goals reached:      0 (no session finished: no share to compare)"
    yield f"Loss limits hit:    {t['loss_limits']}"
    yield f"Table maximum hit:  {t['table_maximum']}"
    if t["sessions"]:
        books, chips = t["books"], t["chips"]
        yield (f"Mean result:        {books['mean_result']:+.2f} {currency} a session by the strategy's books,"
               f" {chips['mean_result']:+.2f} {currency} by the player's chips")
        per_unit = (f" ({chips['result_per_unit_wagered']:+.2f}% of the {amount_text(chips['wagered'])} {currency}"
                    " wagered)" if chips["wagered"] else "")
        yield (f"Total result:       {books['total_result']:+.2f} {currency} by the books,"
               f" {chips['total_result']:+.2f} {currency} by the chips{per_unit}")
        ahead = chips["sessions_ahead"]
        yield (f"Chips ahead:        {ahead} of {t['sessions']} sessions ({100 * ahead / t['sessions']:.2f}%)"
               " ended with more chips than they started with")
        if chips["lost_sessions"]:
            yield (f"                    {chips['lost_sessions_not_behind']} of the {chips['lost_sessions']} sessions"
                   " lost by the books ended with the chips at or above the start")
        yield (f"Longest losing run: {t['longest_losing_run']} rounds (session {t['longest_losing_run_session']});"
               f" at most {t['sessions_lost_in_a_row']} sessions in a row ended at the loss limit")
    exact = document["exact"]
    if exact is not None:
        line = f"Exact probability:  {exact['probability']:.4f}% for this plan"
        agreement = document["agreement"]
        if agreement is not None:
            line += (": inside the 95% interval (a fair wheel agrees within it)" if agreement["exact_inside_interval"]
                     else ": outside the 95% interval (a fair wheel does so 1 time in 20; more often, the wheel"
                          " is biased)")
        yield line
        if document["table_maximum_reachable"]:
            yield ("                    (it knows no table maximum, and this plan can reach the maximum of"
                   f" {plan['table']}: sessions stopped there count as not reaching the goal)")
    yield (f"Spins replayed:     {history['replayed']} of {history['spins']} in {document['wall_seconds']:.1f} s;"
           f" seed {document['seed']}")
    records = document["records"]
    if records is not None:
        yield f"Records:            {records['stored']} sessions stored in {records['database']}"


def backtest_document(args, settings, history, backtest: Backtest, wall: float) -> dict:
    """What a backtest found, without the exact figure (filled in after)."""
    return {
        "plan": arguments.plan_of(args),
        "seed": settings.seed,
        "history": {"file": str(args.spins), "spins": len(history), "format": "text" if history.csv_column is None
                    else "csv", "board": backtest.board, "replayed": backtest.spins_used},
        "sessions": [asdict(s) for s in backtest.sessions],
        "unfinished": asdict(backtest.unfinished) if backtest.unfinished else None,
        "totals": totals(backtest.sessions),
        "exact": None,
        "agreement": None,
        "table_maximum_reachable": reaches_table_maximum(args.base_unit, args.goal, args.max_loss,
                                                         table_profile(args.table), currency_scale(args.currency)),
        "records": ({"database": str(args.db), "stored": sum(s.stored_as is not None for s in backtest.sessions)}
                    if args.db is not None else None),
        "wall_seconds": round(wall, 3),
    }


def run(args, console) -> int:
    settings = settings_from(args)
    started = time.perf_counter()
    history = spins_to_replay(args.spins)
    finished: list[SessionResult] = []
    stored = []
    try:
        backtest = replay(settings, history.numbers, Progress(len(history), "replaying"), on_session=finished.append,
                          on_stored=lambda: stored.append(True))
    except KeyboardInterrupt:
        # The totals of the sessions finished so far, and how many the records hold (one more, when Ctrl-C
        # came between its storing and its end).
        partial = Backtest(settings, len(history), BOARD, sessions=finished,
                           spins_used=BOARD + sum(s.spins for s in finished))
        document = backtest_document(args, settings, history, partial, time.perf_counter() - started)
        document["interrupted"] = True
        console.report(document, lambda d: lines(d, quiet=True))
        kept = f"{len(stored)} sessions stored in {args.db}" if args.db is not None else "nothing stored"
        raise KeyboardInterrupt(f"after {len(finished)} finished sessions, {kept}; the totals printed are"
                                f" those of the finished sessions") from None
    document = backtest_document(args, settings, history, backtest, time.perf_counter() - started)
    status = SUCCESS
    try:
        odds = exact_odds(args.base_unit, args.balance, args.goal, args.max_loss,
                          progress=Stage(f"solving the exact odds of base unit {args.base_unit}"),
                          max_states=args.max_states)
        document["exact"] = asdict(odds)
    except ExactOddsError as error:
        console.error(f"no exact figure: {error}")
        document["exact_error"] = str(error)
        status = REFUSED
    t = document["totals"]
    if document["exact"] is not None and t["sessions"]:
        low, high = t["interval_95"]
        exact = document["exact"]["probability"]
        document["agreement"] = {"share_minus_exact": t["share_of_goals"] - exact,
                                 "exact_inside_interval": low <= exact <= high}
    console.report(document, lambda d: lines(d, quiet=args.quiet))
    if backtest.failures:
        more = f" (and {len(backtest.failures) - 1} more sessions)" if len(backtest.failures) > 1 else ""
        console.error(f"a session was replayed but not recorded{more}: {backtest.failures[0]}")
    return REFUSED if backtest.failures else status
