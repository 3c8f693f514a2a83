"""What the page's requests compute, each by the command that computes it
on the command line: the plan's figures by `morvane odds` (its own run, so
the API answers its very document), maps and the inverse question by
`explore`'s planning code, backtests by `backtest`'s reader and replay.
Each runs on a worker thread and follows a Job (cancelled by a newer input,
refused past its time)."""

from __future__ import annotations

import json
import os
import threading
from collections import OrderedDict
from dataclasses import asdict, dataclass
from typing import Callable

from ..errors import BadUsage, ExactOddsError
from ..planning import inverse, planmap
from ..planning.exact import exact_odds
from ..play.backtest import replay, spins_to_replay
from ..table.money import to_cents
from ..table.progression import plan_progressions
from .jobs import Job
from .plan import Plan

CACHE_SIZE = 128  # plans whose documents are kept, the most recent


@dataclass(frozen=True)
class Commands:
    """What the page runs of the command line, handed to it by `morvane
    serve` (the page's modules import no command: the commands import them)."""
    parse: Callable  # (command name, arguments) -> the namespace the command line builds
    odds: Callable  # `morvane odds`' run(args, console, stage)
    backtest_settings: Callable  # backtest's settings_from(args)
    backtest_document: Callable  # backtest's backtest_document(args, settings, history, backtest, wall)
    report_charts: Callable  # report's charts_of(document, chart)
    day: Callable  # history's day(session): its date as YYYY-MM-DD
    map_defaults: tuple  # explore's default goals and loss limits, (low, high, step) in percent of the bankroll


class Captured:
    """A console for a command run on the server: its document and error
    lines are kept, nothing is printed."""

    json_output = True
    quiet = True

    def __init__(self):
        self.document: dict | None = None
        self.errors: list[str] = []

    def report(self, document, lines) -> None:
        self.document = document

    def error(self, text: str) -> None:
        self.errors.append(text)

    def note(self, text: str) -> None:
        pass

    def result(self, text: str = "") -> None:
        pass

    def chatter(self, text: str) -> None:
        pass


class Documents:
    """The odds documents of the plans asked for lately, so that a panel
    asking again for the plan's figures (the picture after the
    probability, an export, a pin) does not solve it again."""

    def __init__(self, size: int = CACHE_SIZE):
        self._lock = threading.Lock()
        self._kept: OrderedDict[str, dict] = OrderedDict()
        self.size = size

    @staticmethod
    def key(plan: Plan, **options) -> str:
        return json.dumps([plan.values, options], sort_keys=True, default=str)

    def get(self, key: str) -> dict | None:
        with self._lock:
            found = self._kept.get(key)
            if found is not None:
                self._kept.move_to_end(key)
            return found

    def put(self, key: str, document: dict) -> None:
        with self._lock:
            self._kept[key] = document
            self._kept.move_to_end(key)
            while len(self._kept) > self.size:
                self._kept.popitem(last=False)


def odds_document(plan: Plan, job: Job, *, documents: Documents, commands: Commands, picture: bool = False,
                  estimate: bool = False) -> dict:
    """The document `morvane odds --exact-only --json` prints for the plan
    (with `picture`: `--exact-only --picture`; with `estimate`: `morvane odds
    --json`, the 10000 simulated sessions too). A plan the solver refuses
    gives the document with `exact` null and the reason as `exact_error`,
    as the command prints it. Raises Cancelled when the job is given up."""
    key = documents.key(plan, picture=picture, estimate=estimate)
    found = documents.get(key)
    if found is not None:
        return found
    more = ["--json"] if estimate else ["--json", "--exact-only"] + (["--picture"] if picture else [])
    args = plan.namespace(commands.parse, "odds", *more)
    console = Captured()
    commands.odds(args, console, stage=job.stage)
    document = console.document
    if document is None:  # refused before any figure: what the command would say on its one line
        raise BadUsage(console.errors[0] if console.errors else "no figure")
    if not isinstance(document.get("exact_error"), str) or "this page waits" not in document["exact_error"]:
        documents.put(key, document)  # a solve cut short by the page's time is not the plan's answer
    return document


def map_cells(plan: Plan, goals: list, losses: list, job: Job):
    """The map of goals x loss limits at the plan's base unit and bankroll (planmap.compute)."""
    progressions = plan_progressions(**plan.progression())
    job.total = len(goals) * len(losses)
    diagonals = planmap.can_solve_diagonals() and progressions == planmap.PROGRESSIONS
    return planmap.compute(plan.values["base_unit"], plan.values["balance"], goals, losses,
                           threads=os.cpu_count() or 1, progress=job, diagonals=diagonals,
                           progressions=progressions, max_states=plan.values.get("max_states"))


def map_seconds(plan: Plan, goals: list, losses: list) -> float:
    progressions = plan_progressions(**plan.progression())
    diagonals = planmap.can_solve_diagonals() and progressions == planmap.PROGRESSIONS
    return planmap.estimated_seconds(plan.values["base_unit"], [to_cents(g) for g in goals],
                                     [to_cents(m) for m in losses], os.cpu_count() or 1, diagonals, progressions,
                                     plan.values.get("max_states"))


def inverse_answer(plan: Plan, solve_for: str, target: float, job: Job) -> inverse.Answer:
    """`explore --target`: the plan at the edge of `target` percent, the
    others of the plan kept; each probe checks the job."""
    values = plan.values

    def report(name, amount, probability):
        job.label = f"{name} {amount} gives {probability:.4f}%"
        job.check()

    job.check()
    return inverse.solve(solve_for, target, values["base_unit"], values["balance"], values["goal"],
                         values["max_loss"], report, plan_progressions(**plan.progression()),
                         values.get("max_states"))


def backtest_of(plan: Plan, path, name: str, job: Job, *, commands: Commands) -> dict:
    """`morvane backtest` of the spins in the file at `path` (uploaded as
    `name`) for the plan, with the plan's exact figures: its document, the
    file named as it was uploaded. A file refused is SpinFileError, worded
    as the command words it."""
    args = plan.namespace(commands.parse, "backtest", str(path), "--quiet", "--json")
    settings = commands.backtest_settings(args)
    history = spins_to_replay(path, shown_as=name)
    job.total = len(history)
    played = replay(settings, history.numbers, progress=job)
    document = commands.backtest_document(args, settings, history, played, 0.0)
    document["history"]["file"] = name
    del document["wall_seconds"]
    try:
        odds_figures = exact_odds(args.base_unit, args.balance, args.goal, args.max_loss, progress=job.stage("exact"),
                                  length=False, exposure=False, max_states=args.max_states)
        document["exact"] = asdict(odds_figures)
    except ExactOddsError as error:
        document["exact_error"] = str(error)
    return document
