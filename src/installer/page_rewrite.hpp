// Rewriting a text file as a whole: the new content goes to a temporary
// file beside it, which then replaces the file in one step, so that a
// failure part-way (a full disk, an element that is not a str) never leaves
// it half written. Where replacing would break something (a symbolic link,
// several hard links, a file another program holds open) the file is
// written in place instead and put back should that fail: see
// docs/host-modules.md, 'The installer and the page'.
#pragma once
#include "pycore/ref.hpp"

namespace morvane::installer {

// Replace the content of the text file at `path` by the elements of `lines`
// written one after another, in `encoding` (the default one when null). The
// file keeps its permission bits. On failure the error is left pending and
// thrown, the file keeps its previous bytes and the temporary file is gone
// (kept only when writing in place and putting the file back both failed:
// it then holds the whole new content). `module` supplies the global `os`.
void rewrite_text_file(PyObject* module, PyObject* path, PyObject* lines, PyObject* encoding);

}  // namespace morvane::installer
