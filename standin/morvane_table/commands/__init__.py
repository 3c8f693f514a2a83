"""The subcommands of `morvane`, one module each; every module offers
`register(subparsers)`, which adds its parser and sets its `run(args)`."""

from . import best_unit, install_page, odds, play

COMMANDS = (play, odds, best_unit, install_page)
