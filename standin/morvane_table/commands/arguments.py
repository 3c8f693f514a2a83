"""Argument types and option groups shared by the subcommands. A bad value
is refused by argparse with a one-line message and exit status 2."""

from __future__ import annotations

import argparse
import math
import re

from ..catalogue import CURRENCIES, DEFAULT_CURRENCY, DEFAULT_TABLE, TABLES

_INTEGER = re.compile(r"[+-]?\d+")


def _number(text: str):
    """An amount as the interpreter would hold it: '10' is int 10, '0.5' a float."""
    try:
        value = int(text) if _INTEGER.fullmatch(text.strip()) else float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"{text!r} is not a finite number")
    return value


def positive_amount(text: str):
    value = _number(text)
    if value <= 0:
        raise argparse.ArgumentTypeError(f"{text!r} must be greater than 0")
    return value


def amount_at_least_zero(text: str):
    value = _number(text)
    if value < 0:
        raise argparse.ArgumentTypeError(f"{text!r} must not be negative")
    return value


def seed(text: str) -> int:
    try:
        return int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number") from None


def add_plan(parser, *, base_unit: bool, table: bool, seed_of: str | None) -> None:
    """The options that describe a session's plan, shared by the commands
    that play or evaluate one: the amounts, the table and the seed."""
    add_bankroll(parser, base_unit=base_unit)
    if table:
        add_table(parser)
    if seed_of is not None:
        add_seed(parser, seed_of)


def add_bankroll(parser, *, base_unit: bool) -> None:
    if base_unit:
        parser.add_argument("--base-unit", type=positive_amount, default=0.5,
                            help="money value of one betting unit (default: 0.5)")
    parser.add_argument("--balance", type=positive_amount, default=100,
                        help="bankroll at the start (default: 100)")
    parser.add_argument("--goal", type=amount_at_least_zero, default=20,
                        help="profit at which a session stops as won (default: 20)")
    parser.add_argument("--max-loss", type=amount_at_least_zero, default=50,
                        help="loss at which a session stops (default: 50)")


def add_table(parser) -> None:
    parser.add_argument("--table", choices=list(TABLES), default=DEFAULT_TABLE, metavar="NAME",
                        help=f"table to play at: {', '.join(TABLES)} (default: {DEFAULT_TABLE})")
    parser.add_argument("--currency", choices=list(CURRENCIES), default=DEFAULT_CURRENCY,
                        help=f"currency of the table (default: {DEFAULT_CURRENCY})")


def add_seed(parser, what: str) -> None:
    parser.add_argument("--seed", type=seed, default=None,
                        help=f"seed of {what}, to repeat a run exactly (default: a fresh one, printed)")
