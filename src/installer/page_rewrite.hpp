// Rewriting a text file as a whole. The new content first goes to a
// temporary file beside it, so that a failure part-way (a full disk, an
// element that is not a str) never leaves the file truncated or half
// written; the temporary file then replaces the file in one step.
//
// Where replacing would break something, the file is written in place from
// the same lines instead, and put back as it was should that write fail:
// - a symbolic link: the page it names is rewritten, the link stays;
// - a file with more than one hard link: replacing it would split them;
// - a file that another program holds open (on Windows a replace then fails
//   with "Access denied" until it lets go): the replace is tried again for
//   a moment first.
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
