"""Shared test helpers: fake and hostile hosts, plain-Python models of the
strategy, leak checks, the table driver and an
unversioned record database; and the environment of a child interpreter
that imports them too."""

import os
from pathlib import Path

# The repository root: `tests.support` is importable from there.
ROOT = Path(__file__).resolve().parents[2]


def with_root_on_path(environ) -> dict:
    """`environ` for a child interpreter that imports `tests.support`: the
    repository root first on PYTHONPATH (an embedded interpreter, which
    ignores PYTHONPATH, has it in its ._pth file instead)."""
    paths = [str(ROOT), *filter(None, environ.get("PYTHONPATH", "").split(os.pathsep))]
    return {**environ, "PYTHONPATH": os.pathsep.join(paths)}
