"""The page's solves, each on a worker thread of its own (the solver runs
without the GIL, so two tabs solving at once both get on).

A tab names each of its panels' work with a key (its tab id and the
panel). A newer request under the same key cancels the one still running:
the solver reports its progress about every 0.1 s, and the callback it
reports to raises Cancelled once the job is cancelled, which ends the solve
there (the solver answers an exception from its callback as it answers
Ctrl-C). The same callback refuses a solve that runs past its time.
"""

from __future__ import annotations

import threading
import time
from dataclasses import dataclass, field

from ..errors import ExactOddsError

SOLVE_SECONDS = 60.0  # the longest the page waits for one piece of work


class Cancelled(Exception):
    """The work was given up: a newer input came, or the server is stopping."""


class TooSlow(ExactOddsError):
    """A solve that ran past the page's time: refused like a plan the solver cannot take."""


@dataclass(eq=False)  # kept in a set: each job is itself
class Job:
    key: str | None
    seconds: float = 0.0  # the page's time for it (Jobs.start gives SOLVE_SECONDS)
    cancelled: threading.Event = field(default_factory=threading.Event)
    share: float = 0.0
    label: str = ""
    started: float = field(default_factory=time.monotonic)
    done: int = 0  # a map's cells done, of `total`
    total: int = 1

    def check(self) -> None:
        if self.cancelled.is_set():
            raise Cancelled()
        if time.monotonic() - self.started > self.seconds:
            raise TooSlow(f"it takes longer than the {self.seconds:.0f} s this page waits for a solve; the"
                          " command line (morvane odds --exact-only) solves it without that limit")

    def progress(self, share: float) -> None:
        """The solver's progress callback."""
        self.share = share
        self.check()

    def stage(self, label: str):
        """What `solved_in_parts` asks for each part: a progress callback, labelled."""
        self.label = label
        self.share = 0.0
        self.check()
        return self.progress

    def advance(self, count: int = 1) -> None:
        """As a `Progress` is advanced, by a map's cells (the share is told by `total`)."""
        self.done += count
        self.share = self.done / max(1, self.total)
        self.check()


class Jobs:
    def __init__(self):
        self._lock = threading.Lock()
        self._running: dict[str, Job] = {}
        self._all: set[Job] = set()
        self.closing = False

    def start(self, key: str | None, label: str = "", seconds: float | None = None) -> Job:
        """A new job under `key`, cancelling the one it replaces (None: a job no other replaces)."""
        job = Job(key, SOLVE_SECONDS if seconds is None else seconds, label=label)
        with self._lock:
            if self.closing:
                job.cancelled.set()
            if key is not None:
                older = self._running.get(key)
                if older is not None:
                    older.cancelled.set()
                self._running[key] = job
            self._all.add(job)
        return job

    def finish(self, job: Job) -> None:
        with self._lock:
            self._all.discard(job)
            if job.key is not None and self._running.get(job.key) is job:
                del self._running[job.key]

    def progress(self, key: str) -> dict | None:
        with self._lock:
            job = self._running.get(key)
            if job is None:
                return None
            return {"share": job.share, "label": job.label, "seconds": round(time.monotonic() - job.started, 1)}

    def cancel_all(self) -> None:
        """The server is stopping: every solve ends at its next report."""
        with self._lock:
            self.closing = True
            for job in self._all:
                job.cancelled.set()

    @property
    def running(self) -> int:
        with self._lock:
            return len(self._all)
