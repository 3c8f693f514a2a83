"""Whether charts can be drawn here: matplotlib renders them, and a run
without it (scripts/test-windows: numpy, and so matplotlib, crashes under
Wine 8) skips the tests that look at a drawn chart, saying why."""

from __future__ import annotations

import importlib.util
import os

import pytest

MATPLOTLIB = importlib.util.find_spec("matplotlib") is not None
WHY_NOT = os.environ.get("MORVANE_NO_MATPLOTLIB", "matplotlib is not installed (install the project's 'table' extra)")
needs_matplotlib = pytest.mark.skipif(not MATPLOTLIB, reason=WHY_NOT)
