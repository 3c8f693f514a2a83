"""scripts/setup on a machine without CPython 3.12: one message, status 1."""

from __future__ import annotations

import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BARE_PATH = "/usr/bin:/bin"


@pytest.mark.skipif(sys.platform == "win32" or shutil.which("bash") is None, reason="a POSIX shell script")
@pytest.mark.skipif(shutil.which("python3.12", path=BARE_PATH) is not None, reason="this machine has CPython 3.12 there")
def test_setup_without_python_3_12_says_so_and_stops(tmp_path):
    environment = {"PATH": BARE_PATH, "HOME": str(tmp_path), "MORVANE_VENV": str(tmp_path / "venv"),
                   "MORVANE_PYTHON": str(tmp_path / "no-python")}
    run = subprocess.run(["bash", str(ROOT / "scripts" / "setup")], env=environment, capture_output=True, text=True,
                         timeout=60)
    assert (run.returncode, run.stdout) == (1, "")
    assert run.stderr == "scripts/setup: CPython 3.12 not found (set MORVANE_PYTHON to its path)\n"
    assert not (tmp_path / "venv").exists()
