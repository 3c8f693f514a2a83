"""Where the stand-in host keeps its files by default: under the user's data
directory ($XDG_DATA_HOME/morvane, else ~/.local/share/morvane; %APPDATA%
on Windows)."""

from __future__ import annotations

import os
import sys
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


def default_chart() -> Path:
    return data_dir() / "charts" / "morvane-balance.png"
