// add_code_after_line: put a piece of text into a text file on its own line
// below the first line that contains a target text. Failures are reported by
// printing, never raised, except errors outside the Exception family (an
// interrupt, a request to exit), which end the call.
#pragma once
#include "pycore/ref.hpp"

namespace morvane::installer {

// `module` is the installer module, whose globals the function uses.
void add_code_after_line(PyObject* module, PyObject* file_path, PyObject* code_to_add, PyObject* target_line);

// The function as the module offers it (a body for pycore::method):
// arguments by position or keyword; returns None.
pycore::Ref add_code_after_line_function(PyObject* module, PyObject* args, PyObject* kwargs);

}  // namespace morvane::installer
