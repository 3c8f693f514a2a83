"""A plan as the page and the API take it: query parameters checked one by
one with the command line's own argument types, so that each bad value
gets the message `morvane odds` would print for it, beside its field; then
the rule every command applies to a whole plan (a session that can play).

The result is the `argparse` namespace `morvane odds` itself builds from
the same values, so the figures are computed by the command's own code.
"""

from __future__ import annotations

import argparse
from dataclasses import dataclass, field

from ..cli import arguments
from ..errors import BadUsage
from ..table.catalogue import DEFAULT_CURRENCY, DEFAULT_TABLE
from ..table.stakeable import refuse_plans_that_cannot_play

# name: (argument type, default, the command line's option); None: not given.
AMOUNTS = {
    "base_unit": (arguments.positive_amount, 0.5, "--base-unit"),
    "balance": (arguments.positive_amount, 100, "--balance"),
    "goal": (arguments.amount_at_least_zero, 20, "--goal"),
    "max_loss": (arguments.amount_at_least_zero, 50, "--max-loss"),
}
OPTIONAL = {
    "cap_dozen": (arguments.multiplier_cap, "--cap-dozen"),
    "cap_column": (arguments.multiplier_cap, "--cap-column"),
    "rounds": (arguments.rounds, "--rounds"),
    "max_states": (arguments.max_states, "--max-states"),
    "seed": (arguments.seed, "--seed"),
}
NAMED = {
    "table": (arguments.table_name, DEFAULT_TABLE, "--table"),
    "currency": (arguments.currency, DEFAULT_CURRENCY, "--currency"),
}
PROGRESSIONS = ("table", "capped", "flat")
# The query parameters that make up a plan, in the order a URL carries them.
PLAN_FIELDS = ("base_unit", "balance", "goal", "max_loss", "progression", "cap_dozen", "cap_column", "rounds",
               "table", "currency")

# Which field a refusal of the whole plan belongs beside, told by its words.
_WHOLE_PLAN = (
    ("is above the bankroll", "max_loss"),
    ("is reached before the first spin", "goal"),
    ("first stakes", "base_unit"),
)


class PlanErrors(Exception):
    """Bad values of a plan: {field: message}, each as the command line words it."""

    def __init__(self, errors: dict[str, str]):
        super().__init__("; ".join(f"{name}: {text}" for name, text in errors.items()))
        self.errors = errors


@dataclass
class Plan:
    values: dict = field(default_factory=dict)  # field: value, as the command line's types give them

    def query(self) -> dict:
        """The plan as query parameters (a URL that opens it), the defaults left out but the amounts."""
        query = {}
        for name in PLAN_FIELDS:
            value = self.values.get(name)
            if value is None or (name == "progression" and value == "table"):
                continue
            if name in NAMED and value == NAMED[name][1]:
                continue
            query[name] = str(value)
        return query

    def progression(self) -> dict:
        """The progression as the documents name it."""
        kind = self.values["progression"]
        return {"cap_dozen": self.values.get("cap_dozen") if kind == "capped" else None,
                "cap_column": self.values.get("cap_column") if kind == "capped" else None,
                "flat_stakes": kind == "flat"}

    def argv(self) -> list[str]:
        """The plan as options of the command line."""
        options = []
        for name in AMOUNTS:
            options += [AMOUNTS[name][2], str(self.values[name])]
        progression = self.progression()
        if progression["flat_stakes"]:
            options.append("--flat")
        for name, (_, option) in OPTIONAL.items():
            value = progression.get(name, self.values.get(name))
            if value is not None:
                options += [option, str(value)]
        return options

    def namespace(self, parse, command: str, *more: str) -> argparse.Namespace:
        """The namespace the command line builds for `morvane COMMAND` with
        this plan and the options `more` (`parse(command, arguments)` builds
        it): the command's own defaults for everything else, its own checks
        (which the values have passed)."""
        options = self.argv()
        if command == "backtest":  # the live strategy plays the table's own progressions, for as long as it plays
            options = [o for i, o in enumerate(options)
                       if not ({o, options[i - 1] if i else ""} & {"--flat", "--cap-dozen", "--cap-column", "--rounds"})]
        if command in ("backtest", "report"):
            options += ["--table", self.values["table"], "--currency", self.values["currency"]]
        try:
            return parse(command, [*more, *options])
        except SystemExit:  # the values passed the command line's types: only a fault of this page
            raise BadUsage(f"the command line does not take this plan: {' '.join(options)}") from None


def _text(query, name: str) -> str | None:
    value = query.get(name)
    if value is None:
        return None
    value = value.strip()
    return value or None


def parse(query, *, whole: bool = True) -> Plan:
    """The plan of `query` (a mapping of query parameters to text); PlanErrors
    naming every bad field. `whole`: also refuse a plan no session of which
    can play, as every command does."""
    values, errors = {}, {}

    def typed(name, kind, text):
        try:
            return kind(text)
        except argparse.ArgumentTypeError as error:
            errors[name] = str(error)
            return None

    for name, (kind, default, option) in AMOUNTS.items():
        text = _text(query, name)
        values[name] = default if text is None else typed(name, kind, text)
    for name, (kind, default, option) in NAMED.items():
        text = _text(query, name)
        values[name] = default if text is None else typed(name, kind, text)
    for name, (kind, option) in OPTIONAL.items():
        text = _text(query, name)
        values[name] = None if text is None else typed(name, kind, text)
    progression = _text(query, "progression") or "table"
    if progression not in PROGRESSIONS:
        errors["progression"] = f"{progression!r} is not a progression: {', '.join(PROGRESSIONS)}"
    values["progression"] = progression
    if progression == "capped" and not errors.keys() & {"cap_dozen", "cap_column"} \
            and values["cap_dozen"] is None and values["cap_column"] is None:
        errors["cap_dozen"] = "a capped progression needs a cap on the dozen, the column or both"
    if errors:
        raise PlanErrors(errors)
    if whole:
        try:
            refuse_plans_that_cannot_play(base_unit=values["base_unit"], balance=values["balance"],
                                          goal=values["goal"], max_loss=values["max_loss"])
        except BadUsage as error:
            text = str(error)
            name = next((name for words, name in _WHOLE_PLAN if words in text), "base_unit")
            raise PlanErrors({name: text}) from None
    return Plan(values)
