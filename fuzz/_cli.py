"""Running the `morvane` command in-process for the command-line targets:
every run ends with exit status 0, 1 (a refusal: exactly one line on
standard error naming the command) or 2 (bad arguments: argparse's usage and
one line of error), never with an internal error (status 3) or a traceback."""

from __future__ import annotations

import contextlib
import io
import os
import shutil
import tempfile

import atheris

with atheris.instrument_imports(include=["morvane_table"]):
    from morvane_table.main import main

SCRATCH = tempfile.mkdtemp(prefix="morvane-fuzz-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
# The command's default places (records, outbox, charts) are in the scratch
# folder, never the user's own.
os.environ["XDG_DATA_HOME"] = os.path.join(SCRATCH, "data")
os.environ["HOME"] = SCRATCH


def fresh_folder() -> str:
    """An empty folder for one run's files."""
    folder = os.path.join(SCRATCH, "run")
    shutil.rmtree(folder, ignore_errors=True)
    os.mkdir(folder)
    return folder


def run(argv):
    """(status, standard output, standard error) of `morvane argv`."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            status = main(argv)
        except SystemExit as exit_:
            status = exit_.code
    status_ok(argv, status, err.getvalue())
    return status, out.getvalue(), err.getvalue()


def status_ok(argv, status, err):
    assert "Traceback" not in err, f"{argv!r}: a traceback:\n{err}"
    assert status in (0, 1, 2), f"{argv!r}: exit status {status!r}: {err!r}"
    lines = err.splitlines()
    if status == 1:
        command = argv[0] if argv else ""
        assert len(lines) == 1 and lines[0].startswith(f"morvane {command}: "), f"{argv!r}: refused with {err!r}"
    elif status == 2:
        assert lines and lines[-1].startswith("morvane"), f"{argv!r}: bad usage said {err!r}"
