#include "installer/page_rewrite.hpp"

#include "installer/namespace.hpp"
#include "installer/page_lock.hpp"
#include "installer/pause.hpp"
#include "installer/text_file.hpp"
#include "pycore/call.hpp"
#include "pycore/error_scope.hpp"

#include <cstdio>
#include <random>
#include <utility>

namespace morvane::installer {
namespace {

// Names already taken are skipped; giving up after this many is an error.
constexpr int kNameAttempts = 100;
// A replace refused while another program holds the file open is tried
// again this often, this many seconds apart, before the file is written in
// place.
constexpr int kReplaceAttempts = 10;
constexpr double kReplacePause = 0.05;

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
std::pair<pycore::Ref, pycore::Ref> create_temporary(PyObject* path, PyObject* encoding) {
    pycore::Ref fs_path = pycore::Ref::steal(PyOS_FSPath(path));
    for (int attempt = 1;; ++attempt) {
        pycore::Ref name = temporary_name(fs_path.get());
        try {
            pycore::Ref file = open_text(name.get(), "x", encoding);
            return {std::move(name), std::move(file)};
        } catch (const pycore::Error&) {
            if (attempt == kNameAttempts || !PyErr_ExceptionMatches(PyExc_FileExistsError)) throw;
            PyErr_Clear();
        }
    }
}

// Close and delete the temporary file. A pending error stays the one
// reported; failures of the clean-up itself are not put over it.
void discard_temporary(PyObject* os, PyObject* file, PyObject* name) {
    const pycore::ErrorScope pending;
    Py_XDECREF(PyObject_CallMethodNoArgs(file, PYCORE_NAME(close)));
    PyErr_Clear();
    Py_XDECREF(PyObject_CallMethodOneArg(os, PYCORE_NAME(remove), name));
}

// os.replace, tried again for a moment while the file is held open
// elsewhere; false when it still is.
bool replace_when_free(PyObject* os, PyObject* name, PyObject* path) {
    for (int attempt = 1;; ++attempt) {
        try {
            pycore::call_method(os, PYCORE_NAME(replace), name, path);
            return true;
        } catch (const pycore::Error&) {
            if (!PyErr_ExceptionMatches(PyExc_PermissionError)) throw;
            PyErr_Clear();
        }
        if (attempt == kReplaceAttempts) return false;
        pause(kReplacePause);
    }
}

// Put the bytes `original` back into the file at `path` after a failed
// write; the pending error stays the one reported. False when that failed too.
bool put_back(PyObject* path, PyObject* original) {
    const pycore::ErrorScope pending;
    try {
        pycore::Ref file = open_text(path, "wb");
        try {
            pycore::call_method(file.get(), PYCORE_NAME(write), original);
        } catch (const pycore::Error&) {
            close_on_error(file.get());
            throw;
        }
        close(file.get());
        return true;
    } catch (const pycore::Error&) {
        return false;  // its own error gives way to the pending one
    }
}

}  // namespace

void rewrite_text_file(PyObject* module, PyObject* path, PyObject* lines, PyObject* encoding) {
    // Writing in place refused a page that may not be written; opening it for
    // appending (which changes nothing) refuses it with the same error, where
    // replacing it would not (on POSIX a rename ignores the file's own bits).
    close(open_text(path, "a").get());

    pycore::Ref os = global(module, PYCORE_NAME(os));
    pycore::Ref target = written_path(os.get(), path);
    pycore::Ref status = pycore::call_method(os.get(), PYCORE_NAME(stat), target.get());
    pycore::Ref st_mode = pycore::getattr(status.get(), PYCORE_NAME(st_mode));
    pycore::Ref permission_mask = pycore::Ref::steal(PyLong_FromLong(07777));
    pycore::Ref permissions = pycore::Ref::steal(PyNumber_And(st_mode.get(), permission_mask.get()));
    pycore::Ref links = pycore::getattr(status.get(), PYCORE_NAME(st_nlink));
    const bool hard_linked = PyLong_AsLong(links.get()) > 1;
    if (PyErr_Occurred()) pycore::raise();

    auto [name, file] = create_temporary(target.get(), encoding);
    bool page_intact = true;
    try {
        write_lines(file.get(), lines);
        close(file.get());
        pycore::call_method(os.get(), PYCORE_NAME(chmod), name.get(), permissions.get());
        if (!hard_linked && replace_when_free(os.get(), name.get(), target.get())) return;

        pycore::Ref original = read_bytes(target.get());
        pycore::Ref page = open_text(target.get(), "w", encoding);
        page_intact = false;
        try {
            write_lines(page.get(), lines);
            close(page.get());
        } catch (const pycore::Error&) {
            close_on_error(page.get());
            page_intact = put_back(target.get(), original.get());
            throw;
        }
        discard_temporary(os.get(), file.get(), name.get());
    } catch (...) {
        if (page_intact) discard_temporary(os.get(), file.get(), name.get());
        throw;
    }
}

}  // namespace morvane::installer
