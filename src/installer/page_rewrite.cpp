#include "installer/page_rewrite.hpp"

#include "installer/namespace.hpp"
#include "installer/text_file.hpp"
#include "pycore/call.hpp"

#include <cstdio>
#include <random>
#include <utility>

namespace installer {
namespace {

// Names already taken are skipped; giving up after this many is an error.
constexpr int kNameAttempts = 100;

// `<path>.<16 hex digits>.tmp`, as a str or bytes like `path` itself.
pycore::Ref temporary_name(PyObject* path) {
    static std::mt19937_64 generator{std::random_device{}()};
    char text[32];
    std::snprintf(text, sizeof text, ".%016llx.tmp", static_cast<unsigned long long>(generator()));
    pycore::Ref suffix = pycore::Ref::steal(PyBytes_Check(path) ? PyBytes_FromString(text) : PyUnicode_FromString(text));
    return pycore::Ref::steal(PyNumber_Add(path, suffix.get()));
}

// A new file beside `path`, created exclusively (mode "x") so that nothing
// else's file is ever overwritten; returns its name and the open file.
std::pair<pycore::Ref, pycore::Ref> create_temporary(PyObject* path) {
    pycore::Ref fs_path = pycore::Ref::steal(PyOS_FSPath(path));
    for (int attempt = 1;; ++attempt) {
        pycore::Ref name = temporary_name(fs_path.get());
        try {
            pycore::Ref file = open_text(name.get(), "x");
            return {std::move(name), std::move(file)};
        } catch (const pycore::Error&) {
            if (attempt == kNameAttempts || !PyErr_ExceptionMatches(PyExc_FileExistsError)) throw;
            PyErr_Clear();
        }
    }
}

// Close and delete the temporary file after a failure. The pending error is
// the one reported; failures of the clean-up itself are not put over it.
void discard_temporary(PyObject* os, PyObject* file, PyObject* name) {
    PyObject* pending = PyErr_GetRaisedException();
    if (PyObject* result = PyObject_CallMethodNoArgs(file, PYCORE_NAME(close))) Py_DECREF(result);
    PyErr_Clear();
    if (PyObject* result = PyObject_CallMethodOneArg(os, PYCORE_NAME(remove), name)) Py_DECREF(result);
    PyErr_Clear();
    PyErr_SetRaisedException(pending);
}

}  // namespace

void rewrite_text_file(PyObject* module, PyObject* path, PyObject* lines) {
    // Writing in place refused a page that may not be written; opening it for
    // appending (which changes nothing) refuses it with the same error, where
    // replacing it would not (on POSIX a rename ignores the file's own bits).
    close(open_text(path, "a").get());

    pycore::Ref os = global(module, PYCORE_NAME(os));
    pycore::Ref status = pycore::call_method(os.get(), PYCORE_NAME(stat), path);
    pycore::Ref st_mode = pycore::getattr(status.get(), PYCORE_NAME(st_mode));
    pycore::Ref permission_mask = pycore::Ref::steal(PyLong_FromLong(07777));
    pycore::Ref permissions = pycore::Ref::steal(PyNumber_And(st_mode.get(), permission_mask.get()));

    auto [name, file] = create_temporary(path);
    try {
        pycore::Ref iterator = pycore::Ref::steal(PyObject_GetIter(lines));
        while (PyObject* next = PyIter_Next(iterator.get())) {
            pycore::Ref line = pycore::Ref::steal(next);
            pycore::call_method(file.get(), PYCORE_NAME(write), line.get());
        }
        if (PyErr_Occurred()) pycore::raise();
        close(file.get());
        pycore::call_method(os.get(), PYCORE_NAME(chmod), name.get(), permissions.get());
        pycore::call_method(os.get(), PYCORE_NAME(replace), name.get(), path);
    } catch (...) {
        discard_temporary(os.get(), file.get(), name.get());
        throw;
    }
}

}  // namespace installer
