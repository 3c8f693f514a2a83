"""Exit statuses of the `morvane` command, and the one place where a
failure becomes one of them.

Every command returns a status or raises; `run` turns what it raises into
one line on standard error naming the command (never a traceback) and the
status below, so that commands do not repeat their own `except` clauses.
"""

from __future__ import annotations

import os

from ..errors import BadUsage, StandinError

SUCCESS = 0
REFUSED = 1  # the table, the records, a file or the solver refused: one line says which and why
BAD_USAGE = 2  # a bad argument, found before any work started (argparse uses 2 as well)
INTERNAL_ERROR = 3  # a fault of morvane itself
INTERRUPTED = 130  # Ctrl-C, as a shell reports SIGINT

DEBUG_VARIABLE = "MORVANE_DEBUG"  # set to 1 to see the traceback of an internal error

_FAILURES = (
    (BadUsage, BAD_USAGE, str),
    (StandinError, REFUSED, str),
    # A file the command was told to use, named by the operating system's own words.
    (OSError, REFUSED, lambda error: (f"{error.filename}: {error.strerror}" if error.filename and error.strerror
                                      else str(error))),
)


def run(command, args, console) -> int:
    """`command.run(args, console)`, with its failures mapped to statuses."""
    try:
        return command.run(args, console)
    except KeyboardInterrupt as interrupt:
        # A command may say what the interrupted run kept: KeyboardInterrupt("327 sessions stored in X").
        console.error(f"interrupted: {interrupt}" if str(interrupt) else "interrupted")
        return INTERRUPTED
    except Exception as error:
        for kind, status, text in _FAILURES:
            if isinstance(error, kind):
                console.error(text(error))
                return status
        if os.environ.get(DEBUG_VARIABLE) == "1":
            raise
        console.error(f"internal error: {type(error).__name__}: {error}"
                      f" (set {DEBUG_VARIABLE}=1 to see where it happened)")
        return INTERNAL_ERROR
