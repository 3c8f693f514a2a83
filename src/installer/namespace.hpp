// What the installer's code sees of its module: the builtins open and print
// as they were when the module was imported, and every other global (os,
// __file__) looked up in the module's dictionary at each use. Every file the
// installer touches, its temporary file included, is opened with the captured
// open: a host that replaced builtins.open before the import is honoured, a
// replacement made afterwards is not.
#pragma once
#include "pycore/ref.hpp"

namespace morvane::installer {

struct CapturedBuiltins {
    PyObject* open = nullptr;
    PyObject* print = nullptr;
};

const CapturedBuiltins& builtins() noexcept;
// Fetch open, then print, from the interpreter's builtins.
void capture_builtins();

// `name` from the module's dictionary, else from the builtins; NameError otherwise.
pycore::Ref global(PyObject* module, PyObject* name);

}  // namespace morvane::installer
