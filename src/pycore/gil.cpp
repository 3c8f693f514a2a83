#include "pycore/gil.hpp"

#include "pycore/error.hpp"
#include "pycore/ref.hpp"

#include <atomic>
#include <chrono>
#include <thread>

namespace morvane::pycore {
namespace {

std::atomic<bool> exiting{false};
// Threads between give_gil and take_gil that have not parked.
std::atomic<int> outside{0};

// How long the exit hook waits for them: a thread comes back within one
// poll of its loop (tens of milliseconds); one that does not is left, as
// before.
constexpr std::chrono::seconds kExitWait{2};

// How long a parked thread waits for the interpreter to start finalising
// before it takes the hook's run for one a host made by hand
// (atexit._run_exitfuncs()) and carries on.
constexpr std::chrono::seconds kExitGrace{5};

bool finalizing() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// Sleeps without the GIL: for good once the interpreter finalises, else
// until the exit turns out not to be one.
void park() noexcept {
    const auto until = std::chrono::steady_clock::now() + kExitGrace;
    while (exiting.load()) {
        if (finalizing()) {
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        }
        if (std::chrono::steady_clock::now() >= until) exiting.store(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

PyObject* wait_for_threads(PyObject*, PyObject*) noexcept {
    exiting.store(true);
    const auto until = std::chrono::steady_clock::now() + kExitWait;
    Py_BEGIN_ALLOW_THREADS
    while (outside.load() > 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

PyMethodDef exit_hook = {"_park_native_threads", wait_for_threads, METH_NOARGS,
                         "Waits at exit for the threads doing native work without the GIL to park."};

}  // namespace

PyThreadState* give_gil() noexcept {
    outside.fetch_add(1);
    return PyEval_SaveThread();
}

void take_gil(PyThreadState* state) noexcept {
    for (;;) {
        if (exiting.load()) {
            outside.fetch_sub(1);
            park();
            outside.fetch_add(1);
        }
        PyEval_RestoreThread(state);
        outside.fetch_sub(1);
        if (!exiting.load()) return;
        // The exit hook gave the GIL up for this thread to come back.
        outside.fetch_add(1);
        state = PyEval_SaveThread();
    }
}

void park_threads_at_exit() {
    // Through sys.modules and the import system, not builtins.__import__,
    // which the host may have replaced.
    Ref atexit = Ref::steal(PyImport_ImportModuleLevel("atexit", nullptr, nullptr, nullptr, 0));
    Ref hook = Ref::steal(PyCFunction_New(&exit_hook, nullptr));
    Ref done = Ref::steal(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
}

}  // namespace morvane::pycore
