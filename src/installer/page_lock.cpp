#include "installer/page_lock.hpp"

#include "installer/namespace.hpp"
#include "installer/pause.hpp"
#include "installer/text_file.hpp"
#include "pycore/call.hpp"
#include "pycore/error_scope.hpp"

#include <chrono>

namespace morvane::installer {
namespace {

constexpr auto kPatience = std::chrono::seconds(30);
constexpr auto kDeniedPatience = std::chrono::seconds(1);
constexpr double kPause = 0.02;  // seconds between two tries

enum class Attempt { locked, busy, unsupported };

// One try at the lock on the open file `file`, without waiting.
Attempt try_lock(PyObject* file) {
    pycore::Ref fd = pycore::call_method(file, PYCORE_NAME(fileno));
    try {
#ifdef _WIN32
        // Python's own msvcrt: the descriptor belongs to its C runtime.
        pycore::Ref msvcrt = pycore::Ref::steal(PyImport_ImportModule("msvcrt"));
        pycore::Ref mode = pycore::getattr(msvcrt.get(), PYCORE_NAME(LK_NBLCK));
        pycore::Ref one = pycore::Ref::steal(PyLong_FromLong(1));
        pycore::call_method(msvcrt.get(), PYCORE_NAME(locking), fd.get(), mode.get(), one.get());
#else
        pycore::Ref fcntl = pycore::Ref::steal(PyImport_ImportModule("fcntl"));
        pycore::Ref exclusive = pycore::getattr(fcntl.get(), PYCORE_NAME(LOCK_EX));
        pycore::Ref no_wait = pycore::getattr(fcntl.get(), PYCORE_NAME(LOCK_NB));
        pycore::Ref mode = pycore::Ref::steal(PyNumber_Or(exclusive.get(), no_wait.get()));
        pycore::call_method(fcntl.get(), PYCORE_NAME(flock), fd.get(), mode.get());
#endif
        return Attempt::locked;
    } catch (const pycore::Error&) {
#ifdef _WIN32
        const bool busy = PyErr_ExceptionMatches(PyExc_OSError);  // a locking violation
#else
        const bool busy = PyErr_ExceptionMatches(PyExc_BlockingIOError);
#endif
        if (!busy && !PyErr_ExceptionMatches(PyExc_OSError)) throw;
        PyErr_Clear();
        return busy ? Attempt::busy : Attempt::unsupported;
    }
}

// Whether `name` still names the file open as `file`: an installer that
// released the lock may have removed the file after this one opened it.
bool still_named(PyObject* os, PyObject* file, PyObject* name) {
    try {
        pycore::Ref fd = pycore::call_method(file, PYCORE_NAME(fileno));
        pycore::Ref open_status = pycore::call_method(os, PYCORE_NAME(fstat), fd.get());
        pycore::Ref named_status = pycore::call_method(os, PYCORE_NAME(stat), name);
        pycore::Ref os_path = pycore::getattr(os, PYCORE_NAME(path));
        return pycore::truth(
            pycore::call_method(os_path.get(), PYCORE_NAME(samestat), open_status.get(), named_status.get()).get());
    } catch (const pycore::Error&) {
        if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
        PyErr_Clear();
        return false;
    }
}

// Clean-up calls whose failure is not the installer's to report.
void quietly(PyObject* result) {
    if (result == nullptr) PyErr_Clear();
    Py_XDECREF(result);
}

#ifdef _WIN32
// Windows releases a closed file's locks in its own time: unlock first.
void unlock(PyObject* file) {
    PyObject* msvcrt = PyImport_ImportModule("msvcrt");
    if (msvcrt == nullptr) return PyErr_Clear();
    PyObject* fd = PyObject_CallMethodNoArgs(file, PYCORE_NAME(fileno));
    PyObject* mode = PyObject_GetAttr(msvcrt, PYCORE_NAME(LK_UNLCK));
    if (fd != nullptr && mode != nullptr) {
        quietly(PyObject_CallMethod(msvcrt, "locking", "OOi", fd, mode, 1));
    }
    PyErr_Clear();
    Py_XDECREF(mode);
    Py_XDECREF(fd);
    Py_DECREF(msvcrt);
}
#endif

}  // namespace

pycore::Ref written_path(PyObject* os, PyObject* path) {
    pycore::Ref os_path = pycore::getattr(os, PYCORE_NAME(path));
    if (pycore::truth(pycore::call_method(os_path.get(), PYCORE_NAME(islink), path).get())) {
        return pycore::call_method(os_path.get(), PYCORE_NAME(realpath), path);
    }
    return pycore::Ref::borrow(path);
}

PageLock::PageLock(PyObject* module, PyObject* page) {
    pycore::Ref name;
    try {
        os_ = global(module, PYCORE_NAME(os));
        pycore::Ref target = written_path(os_.get(), page);
        pycore::Ref fs_path = pycore::Ref::steal(PyOS_FSPath(target.get()));
        pycore::Ref suffix = pycore::Ref::steal(PyBytes_Check(fs_path.get()) ? PyBytes_FromString(".lock")
                                                                             : PyUnicode_FromString(".lock"));
        name = pycore::Ref::steal(PyNumber_Add(fs_path.get(), suffix.get()));
    } catch (const pycore::Error&) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
        PyErr_Clear();
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    const auto denied_until = std::chrono::steady_clock::now() + kDeniedPatience;
    for (;;) {
        pycore::Ref file;
        try {
            file = open_text(name.get(), "a");
        } catch (const pycore::Error&) {
            if (!PyErr_ExceptionMatches(PyExc_OSError)) throw;
            // Windows refuses to open a file that another installer is
            // removing at that moment (it is "delete pending") as if access
            // were denied: try again for a moment before concluding that the
            // lock file cannot be made here.
            const bool denied = PyErr_ExceptionMatches(PyExc_PermissionError);
            PyErr_Clear();
            if (!denied || std::chrono::steady_clock::now() > denied_until) return;
            pause(kPause);
            continue;
        }
        const Attempt attempt = try_lock(file.get());
        if (attempt == Attempt::locked && still_named(os_.get(), file.get(), name.get())) {
            name_ = std::move(name);
            file_ = std::move(file);
            return;
        }
        close(file.get());
        if (attempt == Attempt::unsupported) {
            quietly(PyObject_CallMethodOneArg(os_.get(), PYCORE_NAME(remove), name.get()));
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            pycore::raise_format(PyExc_TimeoutError, "another installer has held %R for %d seconds", name.get(),
                                 static_cast<int>(kPatience.count()));
        }
        if (attempt == Attempt::busy) pause(kPause);
    }
}

PageLock::~PageLock() {
    if (!file_) return;
    const pycore::ErrorScope pending;
#ifdef _WIN32
    // A file open elsewhere cannot be removed on Windows: close it first; a
    // waiting installer that has it open keeps it (and removes it later).
    unlock(file_.get());
    quietly(PyObject_CallMethodNoArgs(file_.get(), PYCORE_NAME(close)));
    quietly(PyObject_CallMethodOneArg(os_.get(), PYCORE_NAME(remove), name_.get()));
#else
    // Removed while still locked: an installer waiting on this file finds it
    // no longer named and starts over with a new one.
    quietly(PyObject_CallMethodOneArg(os_.get(), PYCORE_NAME(remove), name_.get()));
    quietly(PyObject_CallMethodNoArgs(file_.get(), PYCORE_NAME(close)));
#endif
}

}  // namespace morvane::installer
