"""Benchmark scripts that print figures; run each from the repository root
as a module (`.venv/bin/python -m benchmarks.NAME`), so that it finds the
test helpers in `tests.support`."""
