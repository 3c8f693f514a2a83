"""`morvane serve`: the planner page on a local web server, where a plan's
exact figures follow the form as it is typed; a map, a comparison, the
records and exports beside it. The page and its API: docs/commands.md,
`serve`; the server itself: serve/app.py."""

from __future__ import annotations

import argparse
import ipaddress
import socket
import threading
import webbrowser
from pathlib import Path

from ..cli import arguments
from ..cli.status import SUCCESS
from ..errors import BadUsage, StandinError
from ..records import paths
from ..serve.app import create_app
from ..serve.work import Commands
from . import backtest, explore, history, odds, report

NAME = "serve"
HELP = "open the planner page: a plan's exact figures as it is typed, on a local web server"
LOOPBACK = "127.0.0.1"


def add_arguments(parser) -> None:
    parser.add_argument("--port", type=arguments.whole_number(0, 65535, "a port number"), default=0,
                        help="the port to listen on (default: 0, a free one)")
    parser.add_argument("--host", type=arguments.host_name, default=LOOPBACK,
                        help=f"the address to listen on (default: {LOOPBACK}, this machine only; any other lets"
                             " other machines reach the page, and a warning says so)")
    parser.add_argument("--no-browser", action="store_true", help="do not open the page in the browser")
    parser.add_argument("--db", type=Path, default=None, metavar="PATH",
                        help=f"SQLite file of the session records the page shows, opened read-only (default:"
                             f" {paths.default_db()})")


def is_loopback(host: str) -> bool:
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def is_every_address(host: str) -> bool:
    try:
        return ipaddress.ip_address(host).is_unspecified
    except ValueError:
        return False


def machine_names() -> set[str]:
    """This machine's name and its addresses."""
    name = socket.gethostname()
    try:
        addresses = {info[4][0] for info in socket.getaddrinfo(name, None)}
    except OSError:
        addresses = set()
    return {name, *addresses}


def allowed_hosts(host: str, port: int) -> set[str]:
    """The Host headers the server answers: its own names, with its port."""
    names = {host}
    if is_loopback(host) or is_every_address(host):
        names |= {"127.0.0.1", "localhost"}
    if is_every_address(host):  # 0.0.0.0 or ::: the page is reached by this machine's own names
        names |= machine_names()
    return {f"[{name}]:{port}" if ":" in name else f"{name}:{port}" for name in names}


def listening_socket(host: str, port: int) -> socket.socket:
    """The server's socket, bound before the server starts, so the port (a
    free one when 0) is known for the URL and the Host check."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    try:
        infos = socket.getaddrinfo(host, port, family, socket.SOCK_STREAM)
        sock = socket.socket(family, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(infos[0][4])
        sock.listen(128)
    except OSError as error:
        raise StandinError(f"--host {host} --port {port}: cannot listen there: {error.strerror or error}") from None
    sock.setblocking(False)
    return sock


def parse(command: str, options: list[str]) -> argparse.Namespace:
    """The namespace `morvane COMMAND OPTIONS` runs with (SystemExit for a bad option, as argparse)."""
    module = {c.NAME: c for c in (odds, backtest, report)}[command]
    parser = argparse.ArgumentParser(prog=f"morvane {command}")
    module.add_arguments(parser)
    return parser.parse_args(options)


PAGE_COMMANDS = Commands(parse=parse, odds=odds.run, backtest_settings=backtest.settings_from,
                         backtest_document=backtest.backtest_document, report_charts=report.charts_of,
                         day=history.day, map_defaults=(explore.DEFAULT_GOALS, explore.DEFAULT_LOSSES))


def app_for(database, hosts: set[str]):
    """The page's app (and its server) on the record database `database`, answering as `hosts`."""
    return create_app(database, hosts, PAGE_COMMANDS)


def run(args, console) -> int:
    try:
        import starlette  # noqa: F401 (the app imports it when it is made)
        import uvicorn
    except ImportError as error:
        raise BadUsage(f"the page needs the serve extra (pip install 'morvane[serve]'): {error}") from None
    sock = listening_socket(args.host, args.port)
    port = sock.getsockname()[1]
    shown = f"[{args.host}]" if ":" in args.host else args.host
    url = f"http://{shown}:{port}/"
    app, server = app_for(args.db or paths.default_db(), allowed_hosts(args.host, port))
    if not is_loopback(args.host):
        console.note(f"warning: --host {args.host}: the page is open to other machines that reach this address;"
                     " it shows your records and runs solves for whoever asks")
    config = uvicorn.Config(app, log_level="warning", access_log=False, lifespan="off")
    web = uvicorn.Server(config)
    console.result(f"Morvane planner: {url}  (Ctrl-C stops it)")
    if not args.no_browser:
        opener = threading.Timer(0.5, webbrowser.open, (url,))
        opener.daemon = True
        opener.start()
    try:
        web.run(sockets=[sock])
    except KeyboardInterrupt:
        pass
    finally:
        server.jobs.cancel_all()
        sock.close()
    console.note("morvane serve: stopped")
    return SUCCESS
