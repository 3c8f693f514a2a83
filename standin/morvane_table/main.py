"""The `morvane` command: play at the simulated table, evaluate the staking
plan, or add the strategy to a selection page.

Every command is a module of `commands` with a NAME, a HELP line,
`add_arguments(parser)` and `run(args, console) -> status`; the parsers are
built here alike, and `status.run` maps what a command raises to its exit
status, in one place.
"""

from __future__ import annotations

import sys

from . import version
from .cli import status
from .cli.arguments import Parser
from .cli.console import Console
from .commands import COMMANDS


def parser() -> Parser:
    top = Parser(
        prog="morvane",
        description="Try the Morvane roulette strategy at a simulated table, without a casino.")
    top.add_argument("--version", action="version", version=version())
    subparsers = top.add_subparsers(dest="command_name", metavar="COMMAND", required=True)
    for command in COMMANDS:
        description = getattr(command, "DESCRIPTION", command.HELP[0].upper() + command.HELP[1:] + ".")
        sub = subparsers.add_parser(command.NAME, help=command.HELP, description=description)
        command.add_arguments(sub)
        sub.set_defaults(command=command)
    return top


def main(argv=None) -> int:
    args = parser().parse_args(argv)  # bad arguments: usage, a message and exit status 2
    console = Console(args.command.NAME, json_output=getattr(args, "json", False), quiet=getattr(args, "quiet", False))
    with console.running():
        return status.run(args.command, args, console)


if __name__ == "__main__":
    sys.exit(main())
