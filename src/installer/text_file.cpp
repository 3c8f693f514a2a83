/*
 * Opens, reads, writes and closes files by calling methods of Python file objects, so failures
 * arrive as Python exceptions. Both readers go through read_with, which opens the file, calls one
 * method on it and closes it; a caller of open_text has to close the file itself. capture_builtins
 * must have run before the first open.
 */
#include "installer/text_file.hpp"

#include "installer/namespace.hpp"
#include "pycore/call.hpp"
#include "pycore/error_scope.hpp"
#include "pycore/iter.hpp"

#include <array>

namespace morvane::installer {

pycore::Ref open_text(PyObject* path, const char* mode, PyObject* encoding) {
    // Held while it runs: an import of the installer that it set off would
    // capture the builtins afresh and drop this one.
    const pycore::Ref open = pycore::Ref::borrow(builtins().open);
    pycore::Ref mode_str = pycore::Ref::steal(PyUnicode_FromString(mode));
    if (encoding == nullptr) return pycore::call(open.get(), path, mode_str.get());
    // Slot 0 is spare: PY_VECTORCALL_ARGUMENTS_OFFSET lets the callee overwrite it during the
    // call, for example to prepend a self. The count 2 covers path and mode; encoding follows as
    // the value of the one keyword.
    std::array<PyObject*, 4> stack{nullptr, path, mode_str.get(), encoding};
    pycore::Ref keywords = pycore::Ref::steal(PyTuple_Pack(1, PYCORE_NAME(encoding)));
    return pycore::Ref::steal(
        PyObject_Vectorcall(open.get(), stack.data() + 1, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, keywords.get()));
}

void close(PyObject* file) { pycore::call_method(file, PYCORE_NAME(close)); }

void close_on_error(PyObject* file) {
    pycore::ErrorScope pending;
    PyObject* result = PyObject_CallMethodNoArgs(file, PYCORE_NAME(close));
    if (result == nullptr) pending.keep_raised();
    Py_XDECREF(result);
}

void write_lines(PyObject* file, PyObject* lines) {
    pycore::Ref iterator = pycore::iterate(lines);
    while (pycore::Ref line = pycore::next(iterator.get())) {
        pycore::call_method(file, PYCORE_NAME(write), line.get());
    }
}

namespace {

// `file.<method>()` on the file opened with `mode`, closed on every way out.
pycore::Ref read_with(PyObject* path, const char* mode, PyObject* encoding, PyObject* method) {
    pycore::Ref file = open_text(path, mode, encoding);
    pycore::Ref content;
    try {
        content = pycore::call_method(file.get(), method);
    } catch (const pycore::Error&) {
        close_on_error(file.get());
        throw;
    }
    // Outside the try, so that a close that fails here throws its own error without a second
    // close.
    close(file.get());
    return content;
}

}  // namespace

pycore::Ref read_lines(PyObject* path, PyObject* encoding) {
    return read_with(path, "r", encoding, PYCORE_NAME(readlines));
}

pycore::Ref read_bytes(PyObject* path) { return read_with(path, "rb", nullptr, PYCORE_NAME(read)); }

}  // namespace morvane::installer
