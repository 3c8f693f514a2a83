#include "installer/page_edit.hpp"

#include "installer/namespace.hpp"
#include "installer/page_lock.hpp"
#include "installer/page_rewrite.hpp"
#include "installer/text_file.hpp"
#include "pycore/args.hpp"
#include "pycore/call.hpp"
#include "pycore/iter.hpp"

#include <array>

namespace morvane::installer {
namespace {

struct Page {
    pycore::Ref lines;
    pycore::Ref encoding;  // null: the interpreter's default encoding
};

// The page in the interpreter's default encoding, exactly as before. One
// that the default encoding cannot decode but that is valid UTF-8 (a UTF-8
// page where the default is cp1252, as on Windows) is read as UTF-8, and
// written back so. Anything else fails with the default encoding's error.
Page read_page(PyObject* path) {
    try {
        return {read_lines(path), pycore::Ref()};
    } catch (const pycore::Error&) {
        if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) throw;
    }
    pycore::Ref first = pycore::Ref::steal(PyErr_GetRaisedException());
    pycore::Ref utf8 = pycore::Ref::steal(PyUnicode_FromString("utf-8"));
    try {
        return {read_lines(path, utf8.get()), std::move(utf8)};
    } catch (const pycore::Error&) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
        PyErr_Clear();
    }
    PyErr_SetRaisedException(first.release());
    pycore::raise();
}

// The lines with `code_to_add` after the first one that contains
// `target_line`, that line's line feed moved behind the addition (which brings
// its own); an empty Ref when no line contains it.
pycore::Ref insert_after_first_match(PyObject* lines, PyObject* code_to_add, PyObject* target_line) {
    pycore::Ref new_lines = pycore::Ref::steal(PyList_New(0));
    pycore::Ref line_feed = pycore::Ref::steal(PyUnicode_FromString("\n"));
    bool found = false;
    pycore::Ref iterator = pycore::iterate(lines);
    while (pycore::Ref line = pycore::next(iterator.get())) {
        pycore::check(PyList_Append(new_lines.get(), line.get()));
        // Tested on every line, also after the match: a target that is not a
        // str is an error wherever the match is.
        const bool contains = pycore::check(PySequence_Contains(line.get(), target_line)) != 0;
        if (!contains || found) continue;
        if (pycore::truth(pycore::call_method(line.get(), PYCORE_NAME(endswith), line_feed.get()).get())) {
            pycore::Ref stripped = pycore::call_method(line.get(), PYCORE_NAME(rstrip), line_feed.get());
            const Py_ssize_t last = PyList_GET_SIZE(new_lines.get()) - 1;
            pycore::check(PyList_SetItem(new_lines.get(), last, stripped.release()));
        }
        pycore::check(PyList_Append(new_lines.get(), code_to_add));
        found = true;
    }
    return found ? std::move(new_lines) : pycore::Ref();
}

void print(PyObject* message) {
    const pycore::Ref print = pycore::Ref::borrow(builtins().print);  // held while it runs, as open is
    pycore::call(print.get(), message);
}

}  // namespace

void add_code_after_line(PyObject* module, PyObject* file_path, PyObject* code_to_add, PyObject* target_line) {
    try {
        const PageLock lock(module, file_path);
        const Page page = read_page(file_path);
        pycore::Ref new_lines = insert_after_first_match(page.lines.get(), code_to_add, target_line);
        if (!new_lines) {
            print(pycore::Ref::steal(PyUnicode_FromFormat("Target line '%S' not found in file. Code not added.",
                                                          target_line))
                      .get());
            return;
        }
        rewrite_text_file(module, file_path, new_lines.get(), page.encoding.get());
    } catch (const pycore::Error&) {
        // Interrupts and exit requests are not the installer's to swallow.
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw;
        pycore::Ref error = pycore::Ref::steal(PyErr_GetRaisedException());
        print(pycore::Ref::steal(PyUnicode_FromFormat("An error occurred: %S", error.get())).get());
    }
}

pycore::Ref add_code_after_line_function(PyObject* module, PyObject* args, PyObject* kwargs) {
    static constexpr std::array<const char*, 3> params{"file_path", "code_to_add", "target_line"};
    const auto a = pycore::bind("add_code_after_line", params, args, kwargs);
    add_code_after_line(module, a[0], a[1], a[2]);
    return pycore::Ref::borrow(Py_None);
}

}  // namespace morvane::installer
