"""The planner page's server: a Starlette app, its routes and its guards.

Guards, on every request: the Host header must name this server as the
browser reached it (its loopback name, or the --host given, with its port),
which refuses pages of other sites that rebind a name of theirs to this
machine; every answer carries a Content-Security-Policy allowing only the
page's own origin (no inline script, nothing from elsewhere). Nothing
writes: the record database is opened read-only, exports are downloads,
an uploaded file lives in a temporary folder for the length of its
backtest. A bad value is answered 400 with {"errors": {field: message}}
(the command line's words); anything unforeseen 500 with one line, never
a traceback.
"""

from __future__ import annotations

import argparse
import csv
import io
import json
import re
import sqlite3
import tempfile
from contextlib import closing
from pathlib import Path
from typing import TYPE_CHECKING
from urllib.parse import parse_qsl

from .. import version
from ..cli import arguments
from ..errors import SearchRefused, StandinError
from ..planning.planmap import amounts
from ..records.database import _connect, recorded_sessions, refusal
from ..records.schema import found_version
from ..reports import page
from ..reports.plan import gather
from ..table.money import to_cents
from . import views, work
from .jobs import Cancelled, Jobs
from .plan import Plan, PlanErrors, parse
from .work import Commands

if TYPE_CHECKING:
    from starlette.requests import Request

# Starlette (the serve extra) is imported when the app is made, not with the
# command line: `morvane` starts without it, and says what is missing.


def JSONResponse(content, status_code: int = 200):
    from starlette.responses import JSONResponse as answer

    return answer(content, status_code=status_code)


def HTMLResponse(content: str):
    from starlette.responses import HTMLResponse as answer

    return answer(content)


def PlainTextResponse(content: str, status_code: int = 200):
    from starlette.responses import PlainTextResponse as answer

    return answer(content, status_code=status_code)


def Response(content, media_type: str, headers: dict):
    from starlette.responses import Response as answer

    return answer(content, media_type=media_type, headers=headers)


async def run_in_threadpool(function, *args, **options):
    from starlette.concurrency import run_in_threadpool as run

    return await run(function, *args, **options)

STATIC = Path(__file__).parent / "static"
MAX_UPLOAD = 8 * 1024 * 1024  # bytes of a spin file: about four million spins
MAX_PINS = 5
MAX_MAP_CELLS = 40 * 40
MAP_SECONDS = 60.0  # a map estimated to take longer is refused before it starts
HISTORY_LIMIT = 500  # sessions shown at most
CSP = ("default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; object-src 'none';"
       " base-uri 'none'; form-action 'self'; frame-ancestors 'none'")
_DATE = re.compile(r"\d{4}-\d{2}-\d{2}")


class Guard:
    """ASGI middleware: the Host check and the security headers."""

    def __init__(self, app, allowed_hosts: set[str]):
        self.app = app
        self.allowed = {host.lower() for host in allowed_hosts}

    async def __call__(self, scope, receive, send):
        if scope["type"] != "http":
            return await self.app(scope, receive, send)
        host = dict(scope["headers"]).get(b"host", b"").decode("latin-1").lower()
        if host not in self.allowed:
            response = PlainTextResponse(f"refused: this server answers only as {', '.join(sorted(self.allowed))}"
                                         f" (the request named {host or 'no host'})", status_code=421)
            return await self._secured(response)(scope, receive, send)

        async def secured_send(message):
            if message["type"] == "http.response.start":
                headers = [(k, v) for k, v in message.get("headers", []) if k.lower() != b"content-security-policy"]
                headers += [(b"content-security-policy", CSP.encode()), (b"x-content-type-options", b"nosniff"),
                            (b"referrer-policy", b"no-referrer"), (b"x-frame-options", b"DENY")]
                message = {**message, "headers": headers}
            await send(message)

        return await self.app(scope, receive, secured_send)

    @staticmethod
    def _secured(response):
        response.headers["content-security-policy"] = CSP
        response.headers["x-content-type-options"] = "nosniff"
        return response


def bad(errors: dict, status: int = 400):
    return JSONResponse({"errors": errors}, status_code=status)


class Server:
    """The app's state: the jobs under way, the documents solved lately, the record database."""

    def __init__(self, database: Path, commands: Commands):
        self.database = Path(database)
        self.commands = commands
        self.jobs = Jobs()
        self.documents = work.Documents()

    async def run(self, key, function, *args, **options):
        """`function(*args, job, **options)` on a worker thread, as a job under `key`."""
        job = self.jobs.start(key)
        try:
            return await run_in_threadpool(function, *args, job, **options)
        finally:
            self.jobs.finish(job)

    @staticmethod
    def key(request: Request, panel: str) -> str | None:
        tab = request.query_params.get("tab")
        return f"{tab[:64]}:{panel}" if tab else None

    # -- the page and the plan ---------------------------------------------------
    async def index(self, request: Request):
        query = dict(request.query_params)
        errors = None
        try:
            parse(query)
        except PlanErrors as error:
            errors = error.errors
        return HTMLResponse(views.page(query, errors))

    async def document(self, request: Request, panel: str = "plan", **options):
        plan = parse(request.query_params)
        return await self.run(self.key(request, panel), work.odds_document, plan, documents=self.documents,
                              commands=self.commands, **options)

    async def api_odds(self, request: Request):
        flag = {name: request.query_params.get(name, "") in ("1", "true", "yes") for name in ("picture", "estimate")}
        document = await self.document(request, "estimate" if flag["estimate"] else "plan", **flag)
        return JSONResponse(document)

    async def api_progress(self, request: Request):
        key = self.key(request, request.query_params.get("panel", "plan"))
        found = self.jobs.progress(key) if key else None
        return JSONResponse(found or {"share": None})

    async def view_picture(self, request: Request):
        document = await self.document(request, picture=True)
        return HTMLResponse(views.picture(document))

    # -- the map and the inverse question ---------------------------------------
    async def view_map(self, request: Request):
        plan = parse(request.query_params, whole=False)
        balance = to_cents(round(plan.values["balance"], 2))
        ranges, errors = {}, {}
        for name, default in zip(("goals", "max_losses"), self.commands.map_defaults):
            text = (request.query_params.get(name) or "").strip()
            if text:
                try:
                    ranges[name] = arguments.amount_range(text)
                except argparse.ArgumentTypeError as error:  # the command line's words
                    errors[name] = str(error)
            else:
                low, high, step = default
                unit = max(1, balance * step // 100)
                ranges[name] = (unit * low // step, unit * high // step, unit)
        if errors:
            return bad(errors)
        goals, losses = (amounts(*ranges[name]) for name in ("goals", "max_losses"))
        if len(goals) * len(losses) > MAX_MAP_CELLS:
            return bad({"goals": f"a map of {len(goals)} goals x {len(losses)} loss limits has more than the"
                                 f" {MAX_MAP_CELLS} cells this page draws: widen the steps"})
        if to_cents(losses[-1]) > balance:
            return bad({"max_losses": f"the loss limit ({losses[-1]}) is above the bankroll"
                                      f" ({plan.values['balance']}): a session cannot lose more than it starts with"})
        seconds = work.map_seconds(plan, goals, losses)
        if seconds > MAP_SECONDS:
            return bad({"goals": f"a map of {len(goals)} goals x {len(losses)} loss limits would take about"
                                 f" {seconds:.0f} s here: narrow the ranges or widen their steps"})
        plan_map = await self.run(self.key(request, "map"), work.map_cells, plan, goals, losses)
        return HTMLResponse(views.map_view(plan, plan_map, plan.query()))

    async def view_inverse(self, request: Request):
        plan = parse(request.query_params, whole=False)
        solve_for = request.query_params.get("solve_for", "goal")
        errors = {}
        if solve_for not in ("goal", "max-loss", "balance"):
            errors["solve_for"] = f"{solve_for!r} is not one of goal, max-loss, balance"
        target_text = (request.query_params.get("target") or "").strip()
        try:
            target = float(arguments.positive_amount(target_text))
            if target > 100:
                raise ValueError(f"{target_text!r} is not a percentage above 0 and up to 100")
        except (argparse.ArgumentTypeError, ValueError) as error:
            errors["target"] = str(error)
        if errors:
            return bad(errors)
        try:
            answer = await self.run(self.key(request, "inverse"), work.inverse_answer, plan, solve_for, target)
        except SearchRefused as error:
            return HTMLResponse(f"<p class='refused'>{views.escape(str(error))}</p>")
        return HTMLResponse(views.inverse_view(answer, plan))

    # -- compare -------------------------------------------------------------------
    async def view_compare(self, request: Request):
        pins = request.query_params.getlist("pin")[:MAX_PINS]
        entries = []
        for pin in pins:
            try:
                plan = parse(dict(parse_qsl(pin)))
            except PlanErrors as error:
                return bad({"pin": f"a pinned plan: {error}"})
            document = await self.run(None, work.odds_document, plan, documents=self.documents,
                                           commands=self.commands)
            entries.append((plan, document, pin))
        return HTMLResponse(views.compare_view(entries))

    # -- history and backtest ------------------------------------------------------
    async def view_history(self, request: Request):
        errors = {}
        dates = {}
        for name in ("from", "to"):
            text = (request.query_params.get(name) or "").strip()
            if text and not _DATE.fullmatch(text):
                errors[name] = f"{text!r} is not a date YYYY-MM-DD"
            dates[name] = text or None
        if errors:
            return bad(errors)
        table = (request.query_params.get("table") or "").strip() or None
        sessions, curves, chips = await run_in_threadpool(history_of, self.database, dates["from"], dates["to"], table,
                                                             self.commands.day)
        return HTMLResponse(views.history_view(str(self.database), sessions, curves, chips))

    async def view_backtest(self, request: Request):
        plan = parse(request.query_params)
        name = Path(request.query_params.get("name") or "spins.txt").name[:100] or "spins.txt"
        declared = request.headers.get("content-length")
        if declared is not None and declared.isdigit() and int(declared) > MAX_UPLOAD:
            return bad({"spins": f"{name} is larger than the {MAX_UPLOAD // (1024 * 1024)} MiB this page takes"}, 413)
        body = bytearray()
        async for chunk in request.stream():
            body += chunk
            if len(body) > MAX_UPLOAD:
                return bad({"spins": f"{name} is larger than the {MAX_UPLOAD // (1024 * 1024)} MiB this page takes"},
                           413)
        with tempfile.TemporaryDirectory(prefix="morvane-serve-") as folder:
            path = Path(folder) / "spins"
            path.write_bytes(bytes(body))
            try:
                document = await self.run(self.key(request, "backtest"), work.backtest_of, plan, path, name,
                                          commands=self.commands)
            except StandinError as error:
                return bad({"spins": str(error)})
        return HTMLResponse(views.backtest_view(document))

    # -- export --------------------------------------------------------------------
    async def export_json(self, request: Request):
        document = await self.document(request, "export", picture=True)
        return Response(json.dumps(document, indent=2, allow_nan=False), media_type="application/json",
                        headers={"content-disposition": 'attachment; filename="morvane-odds.json"'})

    async def export_csv(self, request: Request):
        document = await self.document(request, "export", picture=True)
        return Response(csv_text(document), media_type="text/csv",
                        headers={"content-disposition": 'attachment; filename="morvane-odds.csv"'})

    async def export_report(self, request: Request):
        plan = parse(request.query_params)
        html = await self.run(self.key(request, "export"), report_html, plan, commands=self.commands)
        return Response(html, media_type="text/html",
                        headers={"content-disposition": 'attachment; filename="morvane-report.html"'})


def csv_text(document: dict) -> str:
    """The document's figures as rows of name,value (nested names joined by
    dots; lists of pairs, such as the final balances, a row each)."""
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(["figure", "value"])

    def walk(prefix, value):
        if isinstance(value, dict):
            for key, inner in value.items():
                walk(f"{prefix}.{key}" if prefix else str(key), inner)
        elif isinstance(value, (list, tuple)):
            for index, inner in enumerate(value):
                walk(f"{prefix}.{index}", inner)
        else:
            writer.writerow([prefix, "" if value is None else value])

    walk("", document)
    return out.getvalue()


def report_html(plan: Plan, job, *, commands: Commands) -> bytes:
    """`morvane report`'s page for the plan, as bytes (nothing written)."""
    args = plan.namespace(commands.parse, "report", "--json")
    seed = arguments.seed_to_use(args.seed)
    job.check()
    doc, chart = gather(args, seed, plan.progression())
    return page.page(doc, commands.report_charts(doc, chart), version()).encode("utf-8")


def history_of(database: Path, since: str | None, until: str | None, table: str | None, day):
    """The sessions of the record database (read-only), newest first,
    filtered; each one's balance curve (its run's second series: the
    balance at each betting phase); the column of the final chips, if the
    database has one. `day(session)`: its date as YYYY-MM-DD."""
    sessions = recorded_sessions(database)

    for s in sessions:
        s["day"] = day(s)
    chosen = [s for s in sessions
              if (since is None or (s["day"] or "") >= since) and (until is None or (s["day"] or "") <= until)
              and (table is None or (s.get("table_name") or "").casefold() == table.casefold())][:HISTORY_LIMIT]
    curves, chips = {}, None
    if chosen:
        try:
            with closing(_connect(Path(database), read_only=True)) as db:
                found_version(db, database)
                columns = [row[1] for row in db.execute("PRAGMA table_info(session)")]
                chips = next((c for c in columns if "chips" in c), None)
                ids = [s["id"] for s in chosen]
                extra = {}
                if chips:
                    marks = ",".join("?" * len(ids))
                    extra = dict(db.execute(f"SELECT id, {chips} FROM session WHERE id IN ({marks})", ids).fetchall())
                for s in chosen:
                    if chips:
                        s[chips] = extra.get(s["id"])
                for s in chosen[:len(views.svg.COLOURS)]:
                    series = db.execute("SELECT s.id FROM series s JOIN session t ON t.run = s.run WHERE t.id = ?"
                                        " ORDER BY s.seq", (s["id"],)).fetchall()
                    if len(series) >= 2:
                        curves[s["id"]] = [r[0] for r in db.execute(
                            "SELECT value FROM series_point WHERE series_id = ? ORDER BY position", (series[1][0],))]
        except sqlite3.Error as error:
            raise refusal(error, database) from None
    return chosen, curves, chips


async def plan_errors(request, error: PlanErrors):
    return bad(error.errors)


async def refused(request, error: StandinError):
    return bad({"": str(error)})


async def cancelled(request, error: Cancelled):
    return JSONResponse({"cancelled": True}, status_code=409)


async def internal(request, error: Exception):
    return JSONResponse({"errors": {"": f"internal error: {type(error).__name__}: {error}"}}, status_code=500)


def create_app(database: Path, allowed_hosts: set[str], commands: Commands):
    """The app, answering only requests that name one of `allowed_hosts`
    (host:port), running the command line's `commands`; ImportError when
    Starlette is not installed."""
    from starlette.applications import Starlette
    from starlette.routing import Mount, Route
    from starlette.staticfiles import StaticFiles

    server = Server(database, commands)
    routes = [
        Route("/", server.index),
        Route("/api/odds", server.api_odds),
        Route("/api/progress", server.api_progress),
        Route("/view/picture", server.view_picture),
        Route("/view/map", server.view_map),
        Route("/view/inverse", server.view_inverse),
        Route("/view/compare", server.view_compare),
        Route("/view/history", server.view_history),
        Route("/view/backtest", server.view_backtest, methods=["POST"]),
        Route("/export/odds.json", server.export_json),
        Route("/export/odds.csv", server.export_csv),
        Route("/export/report", server.export_report),
        Mount("/static", app=StaticFiles(directory=STATIC)),
    ]
    handlers = {PlanErrors: plan_errors, StandinError: refused, Cancelled: cancelled, Exception: internal}
    app = Starlette(routes=routes, exception_handlers=handlers)
    app.state.server = server
    return Guard(app, allowed_hosts), server
