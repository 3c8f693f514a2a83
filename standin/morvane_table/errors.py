"""The errors the stand-in host raises on purpose; the command line turns
them into one clear line instead of a traceback (see `status.py`)."""


class StandinError(Exception):
    """Base of every deliberate stand-in host failure."""


class BadUsage(StandinError):
    """A value typed on the command line that turns out unusable once it is
    seen with the others (a base unit the table cannot stake, ...), found
    before any work starts."""


class TableError(StandinError):
    """The simulated table refused a call (unknown table, bets closed, ...)."""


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
