"""Checks, made before any work starts, that the places a run will write
(the chart, the outbox, the record database) can be written, and the
folder creation they need. Each failure is one line naming the place."""

from __future__ import annotations

import os
import tempfile
from pathlib import Path

from .errors import OutputError


def _file_in_the_way(folder: Path) -> Path | None:
    """A file standing where `folder` or one of its parents should be."""
    for candidate in (folder, *folder.parents):
        if candidate.exists():
            return None if candidate.is_dir() else candidate
    return None


def make_folder(folder: Path, what: str, error=OutputError) -> None:
    """Create `folder` and its parents; `what` names it in the message."""
    folder = Path(folder)
    blocker = _file_in_the_way(folder)
    if blocker is not None:
        raise error(f"{what}: {blocker} is a file, not a folder")
    try:
        folder.mkdir(parents=True, exist_ok=True)
    except OSError as failure:
        raise error(f"{what}: cannot create the folder {folder}: {failure.strerror or failure}") from None


def check_folder(folder: Path, what: str, error=OutputError) -> None:
    """`folder` exists (created if need be) and takes new files."""
    make_folder(folder, what, error)
    try:
        with tempfile.TemporaryFile(dir=folder):
            pass
    except OSError as failure:
        raise error(f"{what}: cannot write in the folder {folder}: {failure.strerror or failure}") from None


def check_file(path: Path, what: str, error=OutputError) -> None:
    """`path` can be written, as a new file or in place of the one there."""
    path = Path(path)
    if path.is_dir():
        raise error(f"{what}: {path} is a folder")
    check_folder(path.parent, what, error)
    if path.exists() and not os.access(path, os.W_OK):
        raise error(f"{what}: {path} cannot be written")
