"""Checks, made before any work starts, that the places a run will write
(the chart, the outbox, the record database) can be written, changing
nothing (a folder still to be made is made only when it is written), and
the folder creation the writing needs. Each failure is one line naming the
place."""

from __future__ import annotations

import os
import tempfile
from pathlib import Path

from ..errors import OutputError


def _nearest_folder(folder: Path, what: str, error) -> Path:
    """`folder` or its nearest parent that exists, which must be a folder."""
    for candidate in (folder, *folder.parents):
        if candidate.exists():
            if not candidate.is_dir():
                raise error(f"{what}: {candidate} is a file, not a folder")
            return candidate
    return folder  # nothing of it exists: the filesystem will say why when it is tried


def make_folder(folder: Path, what: str, error=OutputError) -> None:
    """Create `folder` and its parents; `what` names it in the message."""
    folder = Path(folder)
    _nearest_folder(folder, what, error)
    try:
        folder.mkdir(parents=True, exist_ok=True)
    except OSError as failure:
        raise error(f"{what}: cannot create the folder {folder}: {failure.strerror or failure}") from None


def check_folder(folder: Path, what: str, error=OutputError) -> None:
    """`folder` takes new files, or can be made where it is to be."""
    existing = _nearest_folder(Path(folder), what, error)
    try:
        with tempfile.TemporaryFile(dir=existing):
            pass
    except OSError as failure:
        raise error(f"{what}: cannot write in the folder {existing}: {failure.strerror or failure}") from None


def check_file(path: Path, what: str, error=OutputError) -> None:
    """`path` can be written, as a new file or in place of the one there."""
    path = Path(path)
    if path.is_dir():
        raise error(f"{what}: {path} is a folder")
    check_folder(path.parent, what, error)
    if path.exists() and not os.access(path, os.W_OK):
        raise error(f"{what}: {path} cannot be written")
