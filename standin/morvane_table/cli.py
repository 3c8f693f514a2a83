"""The `morvane` command: play at the simulated table, evaluate the staking
plan, or add the strategy to a selection page."""

from __future__ import annotations

import argparse
import sys

from .commands import COMMANDS


def parser() -> argparse.ArgumentParser:
    top = argparse.ArgumentParser(
        prog="morvane",
        description="Try the Morvane roulette strategy at a simulated table, without a casino.")
    subparsers = top.add_subparsers(dest="command", metavar="COMMAND", required=True)
    for command in COMMANDS:
        command.register(subparsers)
    return top


def _out(line: str) -> None:
    print(line, flush=True)


def _err(line: str) -> None:
    print(line, file=sys.stderr, flush=True)


def main(argv=None) -> int:
    args = parser().parse_args(argv)  # bad arguments: usage, a message and exit status 2
    try:
        return args.run(args, _out, _err)
    except KeyboardInterrupt:
        _err("morvane: interrupted")
        return 130


if __name__ == "__main__":
    sys.exit(main())
