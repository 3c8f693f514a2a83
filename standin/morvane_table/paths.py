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


def reports_dir() -> Path:
    return data_dir() / "reports"


def _new_file(folder: Path, prefix: str, seed, suffix: str, now: datetime | None) -> Path:
    """A file of its own: the local time and the seed in its name, never one already there."""
    stem = f"{prefix}-{(now or datetime.now()).strftime('%Y%m%d-%H%M%S')}-seed{seed}"
    path, n = folder / f"{stem}{suffix}", 1
    while path.exists():
        n += 1
        path = folder / f"{stem}-{n}{suffix}"
    return path


def session_chart(seed, now: datetime | None = None, folder: Path | None = None) -> Path:
    """A chart file of its own for a session (morvane-20260305-141503-seed42.png)."""
    return _new_file(charts_dir() if folder is None else folder, "morvane", seed, ".png", now)


def plan_report(seed, now: datetime | None = None, folder: Path | None = None) -> Path:
    """A report file of its own for a plan (morvane-report-20260305-141503-seed42.html)."""
    return _new_file(reports_dir() if folder is None else folder, "morvane-report", seed, ".html", now)
