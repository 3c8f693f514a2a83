"""Every exception class of the stand-in host. The errors it raises on
purpose derive from StandinError, and the command line turns them into one
clear line instead of a traceback (see `cli/status.py`)."""


class StandinError(Exception):
    """Base of every deliberate stand-in host failure."""


class BadUsage(StandinError):
    """A value typed on the command line that turns out unusable once it is
    seen with the others (a base unit the table cannot stake, ...), found
    before any work starts."""


class TableError(StandinError):
    """The simulated table refused a call (unknown table, bets closed, ...)."""


class ChipsRanOut(TableError):
    """The table's balance (the player's chips) does not cover a chip."""


class ChipError(TableError, ValueError):
    """An amount that the table's chips cannot make up, or an unknown chip."""


class RecordError(StandinError):
    """A session record or series that cannot be stored."""


class RecordStoreError(RecordError):
    """The record database cannot take the session: it cannot be opened or
    written, is locked, damaged, or is not Morvane's."""


class OutputError(StandinError):
    """A file or folder a run is to write (a chart, the outbox) that cannot be written."""


class MailError(StandinError):
    """The session report could not be sent (it is then kept in the outbox),
    or could not be kept either."""


class StrategyMissing(StandinError):
    """The native strategy module cannot be imported."""


class HistoryEnds(StandinError):
    """The history has no further spin: the session that asked for one is unfinished."""


class UnplayablePlan(StandinError):
    """A plan whose sessions end before their first spin: replaying it would never move on."""


class SpinFileError(StandinError):
    """A history file that is not a list of winning numbers."""


class EstimateTooLong(BadUsage):
    """An estimate whose sessions would take longer than the user said to wait for."""

    def __init__(self, message: str, seconds: float):
        super().__init__(message)
        self.seconds = seconds


class ExactOddsError(StandinError):
    """The exact solver is missing or refused the plan (too large, never ending)."""


class SearchRefused(StandinError):
    """The search cannot reach its answer (the solver refused a probe)."""


# Not a failure: a signal between the threads of one map of plans.
class MapStopped(Exception):
    """Raised into the solves under way when the map is given up (Ctrl-C):
    signals reach only the main thread, the solves' progress reaches them all."""
