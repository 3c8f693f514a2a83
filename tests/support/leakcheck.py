"""Checks that repeated calls leak neither references nor memory.

A call under test is repeated after a warm-up (which fills the caches,
interned names and lazily created statics); then the reference counts of the
watched objects (arguments, objects the host returned, exceptions it raised)
must be exactly as before, and the interpreter's allocated blocks must not
grow with the number of calls. Under the sanitizer build the interpreter
allocates through malloc and counts no blocks; the reference counts are
still checked there.
"""

from __future__ import annotations

import gc
import os
import sys

SANITIZED = bool(os.environ.get("MORVANE_SANITIZED"))


def refcounts(objects):
    return [sys.getrefcount(o) for o in objects]


def rss_bytes() -> int:
    """The process's resident memory (its working set on Windows)."""
    if os.name == "nt":
        return _working_set_bytes()
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def can_read_rss() -> bool:
    return os.name == "nt" or os.path.exists("/proc/self/statm")


def _working_set_bytes() -> int:
    import ctypes
    from ctypes import wintypes

    class Counters(ctypes.Structure):  # PROCESS_MEMORY_COUNTERS
        _fields_ = [("cb", wintypes.DWORD), ("PageFaultCount", wintypes.DWORD)] + [
            (name, ctypes.c_size_t) for name in (
                "PeakWorkingSetSize", "WorkingSetSize", "QuotaPeakPagedPoolUsage", "QuotaPagedPoolUsage",
                "QuotaPeakNonPagedPoolUsage", "QuotaNonPagedPoolUsage", "PagefileUsage", "PeakPagefileUsage")]

    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    kernel32.GetCurrentProcess.restype = wintypes.HANDLE
    counters = Counters(cb=ctypes.sizeof(Counters))
    if not kernel32.K32GetProcessMemoryInfo(wintypes.HANDLE(kernel32.GetCurrentProcess()), ctypes.byref(counters),
                                            counters.cb):
        raise ctypes.WinError(ctypes.get_last_error())
    return counters.WorkingSetSize


def raises(error_type, fn, *args, exact=None, **kwargs):
    """A call that must raise `error_type` (or exactly the object `exact`).
    The traceback is dropped so that the frames it holds do not keep
    references to the watched objects alive."""

    def call():
        try:
            fn(*args, **kwargs)
        except error_type as error:
            if exact is not None:
                assert error is exact, f"got {error!r}, not the host's own exception object"
            error.__traceback__ = None
            error.__context__ = None
        else:
            raise AssertionError(f"{getattr(fn, '__name__', fn)} did not raise {error_type}")

    return call


def assert_stable(call, watched=(), *, warmup=3, repeat=40, windows=3):
    """Repeat `call` and check that it leaks no reference to `watched` and no
    interpreter memory block per call.

    The interpreter's free lists and caches keep filling for a while, by a
    bounded amount; a leak grows in every window of `repeat` calls. So the
    blocks must stay flat in at least one of `windows` windows, and the
    reference counts in every one."""
    for _ in range(warmup):
        call()
    growth = []
    for _ in range(windows):
        gc.collect()
        counts = refcounts(watched)
        blocks = sys.getallocatedblocks()
        for _ in range(repeat):
            call()
        gc.collect()
        growth.append(sys.getallocatedblocks() - blocks)
        changed = [(o, n, m) for o, n, m in zip(watched, counts, refcounts(watched)) if n != m]
        assert not changed, f"reference counts changed (object, before, after): {changed}"
        # One leaked object per call would show as at least `repeat` blocks.
        if growth[-1] < repeat // 2:
            return
    raise AssertionError(f"interpreter blocks grew by {growth} in windows of {repeat} calls")
