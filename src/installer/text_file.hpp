// Text files as the installer opens them: through the builtin open captured
// at import, with the interpreter's default encoding and line-end
// translation, and closed on every way out as a with block would.
#pragma once
#include "pycore/ref.hpp"

namespace installer {

pycore::Ref open_text(PyObject* path, const char* mode);

void close(PyObject* file);

// Close `file` while an error is pending. That error stays the one reported;
// should closing fail too, its error is reported instead, with the pending one
// as its context.
void close_on_error(PyObject* file);

}  // namespace installer
