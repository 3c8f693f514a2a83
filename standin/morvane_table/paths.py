"""Where the stand-in host keeps its files by default: under the user's data
directory ($XDG_DATA_HOME/morvane, else ~/.local/share/morvane; %APPDATA%
on Windows)."""

from __future__ import annotations

import os
import sys
from datetime import datetime
from pathlib import Path


def data_dir() -> Path:
    if sys.platform == "win32" and os.environ.get("APPDATA"):
        return Path(os.environ["APPDATA"]) / "morvane"
    base = os.environ.get("XDG_DATA_HOME")
    if base and os.path.isabs(base):
        return Path(base) / "morvane"
    return Path.home() / ".local" / "share" / "morvane"


def default_db() -> Path:
    return data_dir() / "sessions.sqlite3"


def default_outbox() -> Path:
    return data_dir() / "outbox"


def charts_dir() -> Path:
    return data_dir() / "charts"


def session_chart(seed, now: datetime | None = None, folder: Path | None = None) -> Path:
    """A chart file of its own for a session: its local start time and seed
    in the name (morvane-20260305-141503-seed42.png), never one already there."""
    folder = charts_dir() if folder is None else folder
    stem = f"morvane-{(now or datetime.now()).strftime('%Y%m%d-%H%M%S')}-seed{seed}"
    path, n = folder / f"{stem}.png", 1
    while path.exists():
        n += 1
        path = folder / f"{stem}-{n}.png"
    return path
