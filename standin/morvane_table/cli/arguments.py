"""Argument types and option groups shared by the subcommands. A bad value
is refused by argparse with a one-line message and exit status 2, before
any work starts."""

from __future__ import annotations

import argparse
import math
import re
import secrets

from ..errors import BadUsage
from ..planning.exact import default_max_states
from ..records.mail import is_host_name
from ..table.catalogue import CURRENCIES, DEFAULT_CURRENCY, DEFAULT_TABLE, TABLES

_INTEGER = re.compile(r"[+-]?\d+")

# Far above any bankroll a table takes, and low enough that every amount a
# session reaches, in cents, fits the records' 64-bit integers.
MAX_AMOUNT = 10**12
MAX_SEED = 2**63 - 1  # seeds are stored as 64-bit integers

# local@domain in its plain form: no blanks, commas, quotes or angle brackets
# (one recipient, nothing that could add a header or a second address).
_ATOM = r"[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+"
_LABEL = r"[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
_ADDRESS = re.compile(rf"{_ATOM}(?:\.{_ATOM})*@{_LABEL}(?:\.{_LABEL})*")


class Parser(argparse.ArgumentParser):
    """argparse's parser, whose error line shows the user's text with its
    unprintable characters escaped: argparse quotes some arguments as they
    were typed ("unrecognized arguments: ..."), and a line break or a
    terminal's control sequence in one would split the line or act on the
    terminal."""

    def error(self, message: str):
        super().error(printable(message))


def printable(text: str) -> str:
    """`text` with each unprintable character written as its escape (\\n, \\x1b)."""
    return "".join(c if c.isprintable() else repr(c)[1:-1] for c in text)


def _number(text: str):
    """An amount as the interpreter would hold it: '10' is int 10, '0.5' a float."""
    try:
        value = int(text) if _INTEGER.fullmatch(text.strip()) else float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"{text!r} is not a finite number")
    if abs(value) > MAX_AMOUNT:
        raise argparse.ArgumentTypeError(f"{text!r} is too large (at most {MAX_AMOUNT})")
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


def _cents_of(text: str, value) -> int:
    cents = round(value * 100)
    if cents / 100 != value:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number of cents")
    return cents


def amount_range(text: str) -> tuple[int, int, int]:
    """FROM:TO:STEP (both ends included), or one amount: the range as
    (from, to, step) in cents. Empty, reversed or off-step ranges are refused."""
    parts = text.split(":")
    if len(parts) == 1:
        cents = _cents_of(text, amount_at_least_zero(text))
        return cents, cents, 1
    if len(parts) != 3:
        raise argparse.ArgumentTypeError(f"{text!r} is not a range FROM:TO:STEP (or one amount)")
    low, high = (_cents_of(part, amount_at_least_zero(part)) for part in parts[:2])
    step = _cents_of(parts[2], positive_amount(parts[2]))
    if high < low:
        raise argparse.ArgumentTypeError(f"{text!r} is reversed: FROM must not be above TO")
    if (high - low) % step:
        raise argparse.ArgumentTypeError(f"{text!r}: TO is not FROM plus a whole number of steps")
    return low, high, step


def whole_number(low: int, high: int | None = None, kind: str = "a whole number"):
    """An argument type: an int from `low` to `high` (no upper bound if None)."""

    def parse(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{text!r} is not {kind}") from None
        if value < low or (high is not None and value > high):
            bounds = f"from {low} to {high}" if high is not None else f"of at least {low}"
            raise argparse.ArgumentTypeError(f"{text!r} is not {kind} {bounds}")
        return value

    return parse


seed = whole_number(0, MAX_SEED)
port = whole_number(1, 65535, "a port number")
# The exact solver numbers its states in 32 bits.
MAX_STATES = 2**31 - 1
max_states = whole_number(1, MAX_STATES)
multiplier_cap = whole_number(1, kind="a multiplier")
# Sessions of limited length: the solver takes up to a billion rounds.
MAX_ROUNDS = 10**9
rounds = whole_number(1, MAX_ROUNDS, "a number of rounds")


def _named(kind: str, kinds: str, known):
    """A name from `known`, typed in any letter case, as `known` spells it."""
    by_folded = {name.casefold(): name for name in known}

    def parse(text: str) -> str:
        try:
            return by_folded[" ".join(text.split()).casefold()]
        except KeyError:
            raise argparse.ArgumentTypeError(f"no {kind} named {text!r}; the {kinds} are: {', '.join(known)}") from None

    parse.__name__ = kind  # argparse names the type in some messages
    return parse


table_name = _named("table", "tables", list(TABLES))
currency = _named("currency", "currencies", list(CURRENCIES))


def email_address(text: str) -> str:
    if not _ADDRESS.fullmatch(text):
        raise argparse.ArgumentTypeError(f"{text!r} is not an e-mail address (name@example.org)")
    return text


def host_name(text: str) -> str:
    if not is_host_name(text):
        raise argparse.ArgumentTypeError(f"{text!r} is not a host name or an IP address")
    return text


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
    parser.add_argument("--table", type=table_name, default=DEFAULT_TABLE, metavar="NAME",
                        help=f"table to play at, in any letter case: {', '.join(TABLES)} (default: {DEFAULT_TABLE})")
    parser.add_argument("--currency", type=currency, default=DEFAULT_CURRENCY, metavar="CODE",
                        help=f"currency of the table: {', '.join(CURRENCIES)} (default: {DEFAULT_CURRENCY})")


def seed_to_use(given: int | None) -> int:
    """The seed typed, else a fresh one (printed with the result, so that the run can be repeated)."""
    return given if given is not None else secrets.randbelow(10**9)


def plan_of(args) -> dict:
    """The plan options of a run, as its JSON document names them."""
    names = ("base_unit", "balance", "goal", "max_loss", "table", "currency")
    return {name: getattr(args, name) for name in names if hasattr(args, name)}


def add_seed(parser, what: str) -> None:
    parser.add_argument("--seed", type=seed, default=None,
                        help=f"seed of {what}, to repeat a run exactly (default: a fresh one, printed)")


def add_progression(parser) -> None:
    """The plan's stake progressions: the table's Fibonacci progressions,
    capped, or flat betting."""
    parser.add_argument("--cap-dozen", type=multiplier_cap, default=None, metavar="N",
                        help="cap the dozen's multipliers (1, 1, 2, 3, 5, 8, ...) at N")
    parser.add_argument("--cap-column", type=multiplier_cap, default=None, metavar="N",
                        help="cap the column's multipliers (1, 1, 1, 2, 3, 5, ...) at N")
    parser.add_argument("--flat", action="store_true",
                        help="flat betting: 1 unit on the dozen and 1 on the column every round")


def progression_of(args) -> dict:
    """The progression options of a run, as its JSON document names them
    (none: the table's progressions, for a command without them); --flat
    with a cap is a bad argument."""
    if not hasattr(args, "flat"):
        return {"cap_dozen": None, "cap_column": None, "flat_stakes": False}
    if args.flat and (args.cap_dozen is not None or args.cap_column is not None):
        raise BadUsage("--flat takes no --cap-dozen or --cap-column (flat stakes are not capped)")
    return {"cap_dozen": args.cap_dozen, "cap_column": args.cap_column, "flat_stakes": args.flat}


def add_max_states(parser) -> None:
    parser.add_argument("--max-states", type=max_states, default=None, metavar="N",
                        help=f"solve plans whose sessions reach up to N states (default: the solver's"
                             f" {default_max_states() or 'own'}; a larger plan needs more memory and time)")


# A live table's typical pace: about a spin a minute, with the bets, the spin and the payouts.
SPINS_PER_HOUR = 60


def add_spins_per_hour(parser) -> None:
    parser.add_argument("--spins-per-hour", type=whole_number(1, 10_000), default=SPINS_PER_HOUR, metavar="N",
                        help=f"the pace of the table, for the time a session takes and the expected result per"
                             f" hour (default: {SPINS_PER_HOUR}, a live table's typical pace, about a spin a minute)")


# Work estimated to take longer than this is refused before it starts, unless --no-limit.
MAX_WAIT_SECONDS = 180.0


def add_no_limit(parser, what: str) -> None:
    """--no-limit: the one word, in every command, for "I will wait"."""
    parser.add_argument("--no-limit", action="store_true",
                        help=f"wait for {what} however long it takes (default: refuse, before it starts, one"
                             f" estimated to take more than {MAX_WAIT_SECONDS / 60:.0f} minutes here)")


def add_rounds(parser) -> None:
    parser.add_argument("--rounds", type=rounds, default=None, metavar="N",
                        help="also show, exactly, where sessions stand after N rounds: the share that reached the"
                             " goal or a stop by then and the share still playing, with their balances")


def add_json(parser) -> None:
    parser.add_argument("--json", action="store_true",
                        help="write the result as one JSON document on standard output (progress stays on"
                             " standard error)")
