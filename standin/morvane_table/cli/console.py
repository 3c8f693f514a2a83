"""What the `morvane` command writes, and where.

- the result (summary lines, figures): standard output; with `--json` the
  result is one JSON document instead, and nothing else goes there;
- the session's running commentary (a line per spin, the table's voice):
  standard output, left out by `--quiet` and `--json`;
- progress, notes and errors: standard error.

A reader that closes standard output early (`morvane play | head -1`) stops
the printing, not the work: the session still ends, is recorded and
reported, and the command's status is what it would have been.
"""

from __future__ import annotations

import errno
import json
import os
import sys
from contextlib import contextmanager


def _closed_by_reader(error: OSError) -> bool:
    # Windows reports a pipe closed by its reader as EINVAL.
    return isinstance(error, BrokenPipeError) or error.errno in (errno.EPIPE, errno.EINVAL)


class GuardedStream:
    """A text stream that goes quiet, instead of raising, once its reader
    has closed it."""

    def __init__(self, stream):
        self._stream = stream
        self.reader_gone = False

    def write(self, text: str) -> int:
        if not self.reader_gone:
            try:
                self._stream.write(text)
            except OSError as error:
                self._reader_left(error)
        return len(text)

    def flush(self) -> None:
        if not self.reader_gone:
            try:
                self._stream.flush()
            except OSError as error:
                self._reader_left(error)

    def _reader_left(self, error: OSError) -> None:
        if not _closed_by_reader(error):
            raise error
        self.reader_gone = True
        # Point the descriptor at the null device, so that the interpreter's
        # own flush at exit finds nowhere to fail either.
        try:
            null = os.open(os.devnull, os.O_WRONLY)
            try:
                os.dup2(null, self._stream.fileno())
            finally:
                os.close(null)
        except (OSError, ValueError, AttributeError):
            pass  # not a file descriptor (a test's capture): nothing more to do

    def __getattr__(self, name):
        return getattr(self._stream, name)


class Console:
    def __init__(self, command: str, *, json_output: bool = False, quiet: bool = False):
        self.command = command
        self.json_output = json_output
        self.quiet = quiet
        self._out: GuardedStream | None = None
        self._err: GuardedStream | None = None

    @property
    def out(self) -> GuardedStream:
        return self._out if self._out is not None else GuardedStream(sys.stdout)

    @property
    def err(self) -> GuardedStream:
        return self._err if self._err is not None else GuardedStream(sys.stderr)

    @contextmanager
    def running(self):
        """For the command's run: what anything prints (the strategy's own
        "Please wait ..." lines too) goes through the guarded streams, and
        to standard error when standard output holds the JSON document."""
        saved = sys.stdout, sys.stderr
        self._out, self._err = GuardedStream(sys.stdout), GuardedStream(sys.stderr)
        sys.stdout, sys.stderr = (self._err if self.json_output else self._out), self._err
        try:
            yield self
        finally:
            sys.stdout, sys.stderr = saved
            self._out = self._err = None

    def _line(self, stream: GuardedStream, text: str) -> None:
        stream.write(text + "\n")
        stream.flush()

    def result(self, text: str = "") -> None:
        """A line of the result (not written with --json: the document holds it)."""
        if not self.json_output:
            self._line(self.out, text)

    def chatter(self, text: str) -> None:
        """A line of what happens on the way (left out by --quiet and --json)."""
        if not (self.json_output or self.quiet):
            self._line(self.out, text)

    def note(self, text: str) -> None:
        self._line(self.err, text)

    def error(self, text: str) -> None:
        self._line(self.err, f"morvane {self.command}: {text}")

    def document(self, value) -> None:
        """The one JSON document of a --json run."""
        if self.json_output:
            self._line(self.out, json.dumps(value, indent=2, allow_nan=False))

    def report(self, document: dict, lines) -> None:
        """A command's result: `document` with --json, else `lines(document)`."""
        if self.json_output:
            self.document(document)
        else:
            for line in lines(document):
                self.result(line)
