"""Sessions of the strategy at the simulated table: one live session, and
a backtest that replays a recorded history of winning numbers (read from
its file) session after session."""
