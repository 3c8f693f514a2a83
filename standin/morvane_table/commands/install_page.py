"""`morvane install-page DIR`: runs the installer module against DIR's
index.html.

The installer does its work when it is imported, once per process, and
looks for the page in `sys._MEIPASS`; so it is imported in a fresh
interpreter that sets `sys._MEIPASS` to DIR first. It adds Morvane's option
again on every run, so the command first reads the page itself: what it
refuses and leaves alone is in docs/commands.md, `install-page`.
"""

from __future__ import annotations

import os
import stat
import subprocess
import sys
from pathlib import Path

from ..cli.status import SUCCESS
from ..errors import BadUsage, StandinError

NAME = "install-page"
HELP = "add the strategy to the selection page DIR/index.html"

PAGE = "index.html"
INSTALLER = "Add_strategy_Morvane"
TARGET = '<option value="Quenrith">Quenrith</option> '  # what the installer looks for, blank included
INSTALLED = '<option value="Morvane">'
MAX_PAGE_BYTES = 16 * 2**20  # far above any selection page
INSTALLER_SECONDS = 60  # the installer reads and writes one small page
_CHILD = "import sys; sys._MEIPASS = sys.argv[1]; import " + INSTALLER


def add_arguments(parser) -> None:
    parser.add_argument("dir", type=Path, metavar="DIR", help="folder holding the selection page index.html")


def read_page(page: Path) -> bytes:
    """The page's bytes; refused unless it is a regular file of sane size.
    It is opened without blocking (a FIFO would wait for a writer) and
    checked before anything is read (a device would never end)."""
    flags = os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_BINARY", 0)
    not_regular = StandinError(f"{page} is not a regular file; the page was not touched")
    try:
        fd = os.open(page, flags)
    except FileNotFoundError:
        raise StandinError(f"{page} does not exist: DIR must be the folder that holds the selection page") from None
    except OSError:
        if page.is_dir():  # Windows does not open a folder as a file
            raise not_regular from None
        raise
    try:
        regular = stat.S_ISREG(os.fstat(fd).st_mode)
    except BaseException:
        os.close(fd)
        raise
    if not regular:
        os.close(fd)
        raise not_regular
    with os.fdopen(fd, "rb") as file:
        data = file.read(MAX_PAGE_BYTES + 1)
    if len(data) > MAX_PAGE_BYTES:
        raise StandinError(f"{page} is larger than {MAX_PAGE_BYTES // 2**20} MiB, too large for a selection page;"
                           " the page was not touched")
    return data


def run(args, console) -> int:
    out = console.result
    folder: Path = args.dir
    if not folder.is_dir():
        raise BadUsage(f"{folder} is not a folder")
    page = folder / PAGE
    before = read_page(page)
    if INSTALLED.encode() in before:
        out(f"{page}: Morvane is already installed on the selection page; nothing changed")
        return SUCCESS
    if TARGET.encode() not in before:
        raise StandinError(f"{page} has no line holding {TARGET!r} (the Quenrith option followed by one blank),"
                           " below which Morvane's option goes; the page was not changed")
    try:
        # The child's own output in UTF-8 whatever the console's code page (the page itself is the installer's).
        child = subprocess.run([sys.executable, "-c", _CHILD, str(folder.resolve())], capture_output=True,
                               encoding="utf-8", errors="replace", timeout=INSTALLER_SECONDS,
                               env={**os.environ, "PYTHONIOENCODING": "utf-8"})
    except subprocess.TimeoutExpired:
        raise StandinError(f"the installer did not finish within {INSTALLER_SECONDS} s") from None
    for line in child.stdout.splitlines():
        out(line)
    if child.returncode != 0:
        if f"No module named '{INSTALLER}'" in child.stderr:
            raise StandinError(f"the installer module {INSTALLER} is not installed; run scripts/setup")
        last = child.stderr.strip().splitlines()
        raise StandinError(f"the installer failed: {last[-1] if last else child.returncode}")
    if read_page(page) != before:
        out(f"{page}: Morvane added to the selection page")
        return SUCCESS
    raise StandinError(f"{page} was not changed")
