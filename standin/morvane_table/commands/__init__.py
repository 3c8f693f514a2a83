"""The subcommands of `morvane`, one module each. A command module offers
NAME, HELP (one line), optionally DESCRIPTION, `add_arguments(parser)` and
`run(args, console)`, which returns an exit status (`cli/status.py`) or raises."""

from . import backtest, best_unit, explore, history, install_page, odds, play, report, serve

COMMANDS = (play, history, odds, report, best_unit, explore, backtest, serve, install_page)
