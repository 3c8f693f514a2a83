// Files as the installer opens them: through the builtin open captured at
// import, text files with the interpreter's default encoding (or the one
// named) and line-end translation, and closed on every way out as a with
// block would.
#pragma once
#include "pycore/ref.hpp"

namespace morvane::installer {

// open(path, mode), or open(path, mode, encoding=encoding) when one is named.
pycore::Ref open_text(PyObject* path, const char* mode, PyObject* encoding = nullptr);

void close(PyObject* file);

// Close `file` while an error is pending. That error stays the one reported;
// should closing fail too, its error is reported instead, with the pending one
// as its context.
void close_on_error(PyObject* file);

// The elements of `lines` written one after another, nothing between them.
void write_lines(PyObject* file, PyObject* lines);

// The lines of the text file at `path` (universal newlines: every line end
// read arrives as one line feed), each with its line feed.
pycore::Ref read_lines(PyObject* path, PyObject* encoding = nullptr);

// The whole content of the file at `path`, as bytes.
pycore::Ref read_bytes(PyObject* path);

}  // namespace morvane::installer
