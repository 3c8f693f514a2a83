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


def maps_dir() -> Path:
    return data_dir() / "maps"


def _stem(prefix: str, now: datetime | None, seed=None) -> str:
    stem = f"{prefix}-{(now or datetime.now()).strftime('%Y%m%d-%H%M%S')}"
    return stem if seed is None else f"{stem}-seed{seed}"


def _new_files(folder: Path, stem: str, suffixes: tuple[str, ...]) -> tuple[Path, ...]:
    """Files `folder/stem.suffix`, one per suffix, none of them already
    there (a number is added to the stem until all are new)."""
    paths, n = tuple(folder / f"{stem}{suffix}" for suffix in suffixes), 1
    while any(path.exists() for path in paths):
        n += 1
        paths = tuple(folder / f"{stem}-{n}{suffix}" for suffix in suffixes)
    return paths


def session_chart(seed, now: datetime | None = None, folder: Path | None = None) -> Path:
    """A chart file of its own for a session (morvane-20260305-141503-seed42.png)."""
    return _new_files(charts_dir() if folder is None else folder, _stem("morvane", now, seed), (".png",))[0]


def plan_report(seed, now: datetime | None = None, folder: Path | None = None) -> Path:
    """A report file of its own for a plan (morvane-report-20260305-141503-seed42.html)."""
    return _new_files(reports_dir() if folder is None else folder, _stem("morvane-report", now, seed), (".html",))[0]


def map_files(now: datetime | None = None, folder: Path | None = None) -> tuple[Path, Path]:
    """A heat map and a CSV file of their own for a map of plans
    (morvane-map-20260305-141503.png and .csv)."""
    return _new_files(maps_dir() if folder is None else folder, _stem("morvane-map", now), (".png", ".csv"))
