"""Session durations as the host shows them."""


def format_time(seconds) -> str:
    """Whole seconds as H:MM:SS (hours are not wrapped at 24)."""
    if isinstance(seconds, bool) or not isinstance(seconds, int) or seconds < 0:
        raise ValueError(f"a duration is a whole number of seconds >= 0, not {seconds!r}")
    return f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"
