// Rewriting a text file as a whole: the new content goes to a temporary file
// beside it, which then replaces the file in one step, so that a failure
// part-way (a full disk, an element that is not a str) never leaves the file
// truncated or half written.
#pragma once
#include "pycore/ref.hpp"

namespace installer {

// Replace the content of the text file at `path` by the elements of `lines`
// written one after another. The file keeps its permission bits. On failure
// the error is left pending and thrown, the file keeps its previous bytes and
// the temporary file is gone. `module` supplies the global `os`.
void rewrite_text_file(PyObject* module, PyObject* path, PyObject* lines);

}  // namespace installer
