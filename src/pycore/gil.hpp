// The GIL given up for native work and taken back.
//
// While the interpreter shuts down, CPython ends any thread that asks for the
// GIL from inside PyEval_RestoreThread (pthread_exit on POSIX), and that
// unwinding cannot pass the noexcept C++ frames between there and the entry
// point: the process aborts. A host's daemon thread still solving when the
// interpreter exits would do exactly that. So every release here is counted,
// and an exit hook, run while the interpreter is still whole, waits (without
// the GIL) for the threads outside it to come back and park: a parked thread
// sleeps without the GIL until the process ends (or, when no finalisation
// follows the hook, carries on after a grace period).
#pragma once
#include "pycore/python.hpp"

namespace morvane::pycore {

// PyEval_SaveThread, counted.
PyThreadState* give_gil() noexcept;

// PyEval_RestoreThread; once the interpreter is exiting, parks instead.
void take_gil(PyThreadState* state) noexcept;

// Lets another thread take the GIL if one has been waiting for it (a
// moment without it; nothing changes hands otherwise).
inline void yield_gil() noexcept { take_gil(give_gil()); }

// Registers the exit hook with the interpreter's atexit (once per module
// that gives up the GIL, at its load).
void park_threads_at_exit();

}  // namespace morvane::pycore
