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

from ..errors import BadUsage, StandinError
from ..status import SUCCESS

NAME = "install-page"
HELP = "add the strategy to the selection page DIR/index.html"

PAGE = "index.html"
INSTALLER = "Add_strategy_Morvane"
_CHILD = "import sys; sys._MEIPASS = sys.argv[1]; import " + INSTALLER


def add_arguments(parser) -> None:
    parser.add_argument("dir", type=Path, metavar="DIR", help="folder holding the selection page index.html")


def _read(page: Path) -> bytes | None:
    try:
        return page.read_bytes()
    except OSError:
        return None


def run(args, console) -> int:
    out = console.result
    folder: Path = args.dir
    if not folder.is_dir():
        raise BadUsage(f"{folder} is not a folder")
    page = folder / PAGE
    before = _read(page)
    child = subprocess.run([sys.executable, "-c", _CHILD, str(folder.resolve())],
                           capture_output=True, text=True)
    for line in child.stdout.splitlines():
        out(line)
    if child.returncode != 0:
        if f"No module named '{INSTALLER}'" in child.stderr:
            raise StandinError(f"the installer module {INSTALLER} is not installed; run scripts/setup")
        last = child.stderr.strip().splitlines()
        raise StandinError(f"the installer failed: {last[-1] if last else child.returncode}")
    if before is not None and _read(page) != before:
        out(f"{page}: Morvane added to the selection page")
        return SUCCESS
    raise StandinError(f"{page} was not changed")
