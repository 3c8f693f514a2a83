"""A thread that sleeps a millisecond at a time and counts its wake-ups:
how much of the interpreter other threads get while something runs."""

from __future__ import annotations

import threading
import time


def ticks_per_second(work=None, seconds: float = 1.0) -> float:
    """The ticker's wake-ups per second while `work()` runs on this thread,
    or, without work, while this one sleeps `seconds`."""
    ticks, stop = [0], threading.Event()

    def ticker():
        while not stop.is_set():
            time.sleep(0.001)
            ticks[0] += 1

    thread = threading.Thread(target=ticker)
    thread.start()
    start = time.perf_counter()
    try:
        if work is None:
            time.sleep(seconds)
        else:
            work()
    finally:
        elapsed = time.perf_counter() - start
        stop.set()
        thread.join()
    return ticks[0] / elapsed
