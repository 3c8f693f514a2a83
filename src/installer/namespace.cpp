#include "installer/namespace.hpp"

#include "pycore/namespace.hpp"

namespace morvane::installer {
namespace {
CapturedBuiltins captured;  // owned; kept until the process ends, like the module
}  // namespace

const CapturedBuiltins& builtins() noexcept { return captured; }

void capture_builtins() {
    pycore::Ref open = pycore::builtin(PYCORE_NAME(open));
    pycore::Ref print = pycore::builtin(PYCORE_NAME(print));
    // An import that failed part-way and is tried again replaces what it captured.
    Py_XSETREF(captured.open, open.release());
    Py_XSETREF(captured.print, print.release());
}

pycore::Ref global(PyObject* module, PyObject* name) { return pycore::Namespace(module).get(name); }

}  // namespace morvane::installer
