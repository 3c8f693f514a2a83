"""`morvane install-page DIR`: runs the installer module against DIR's
index.html.

The installer does its work when it is imported, once per process, and
looks for the page in `sys._MEIPASS`; so it is imported in a fresh
interpreter that sets `sys._MEIPASS` to DIR first.
"""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

HELP = "add the strategy to the selection page DIR/index.html"

PAGE = "index.html"
INSTALLER = "Add_strategy_Morvane"
_CHILD = "import sys; sys._MEIPASS = sys.argv[1]; import " + INSTALLER


def register(subparsers) -> None:
    parser = subparsers.add_parser("install-page", help=HELP, description=HELP + ".")
    parser.add_argument("dir", type=Path, metavar="DIR", help="folder holding the selection page index.html")
    parser.set_defaults(run=run)


def _read(page: Path) -> bytes | None:
    try:
        return page.read_bytes()
    except OSError:
        return None


def run(args, out, err) -> int:
    folder: Path = args.dir
    if not folder.is_dir():
        err(f"morvane install-page: {folder} is not a folder")
        return 2
    page = folder / PAGE
    before = _read(page)
    child = subprocess.run([sys.executable, "-c", _CHILD, str(folder.resolve())],
                           capture_output=True, text=True)
    for line in child.stdout.splitlines():
        out(line)
    if child.returncode != 0:
        if f"No module named '{INSTALLER}'" in child.stderr:
            err(f"morvane install-page: the installer module {INSTALLER} is not installed; run scripts/setup")
        else:
            last = child.stderr.strip().splitlines()
            err(f"morvane install-page: the installer failed: {last[-1] if last else child.returncode}")
        return 1
    if before is not None and _read(page) != before:
        out(f"{page}: Morvane added to the selection page")
        return 0
    err(f"morvane install-page: {page} was not changed")
    return 1
