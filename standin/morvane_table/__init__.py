"""Stand-in host: a simulated roulette table behind the host modules
`Spinwright` and `Trendwick`, and the `morvane` command line (`main.py`).

The subpackages by concern: `table` (the simulated table), `records` (what
a session leaves behind), `host` (the host modules), `play` (sessions and
backtests), `planning` (a plan's figures), `reports` (what is shown of
them), `cli` (the command framework) and `commands` (one module per
sub-command). Every exception class is in `errors.py`."""

import sys
import tomllib
from importlib import metadata
from pathlib import Path


def version() -> str:
    """What `morvane --version` says, and the report names as its maker."""
    try:
        number = metadata.version("morvane")
    except metadata.PackageNotFoundError:  # run from a source tree: its pyproject.toml says
        try:
            with open(Path(__file__).resolve().parents[2] / "pyproject.toml", "rb") as file:
                number = tomllib.load(file)["project"]["version"]
        except (OSError, KeyError, tomllib.TOMLDecodeError):
            number = "(version unknown)"
    return f"morvane {number} (Python {sys.version.split()[0]})"
