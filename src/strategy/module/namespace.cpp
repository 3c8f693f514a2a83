#include "strategy/module/namespace.hpp"

#include "pycore/namespace.hpp"

namespace morvane {
namespace {
CapturedBuiltins captured;
PyObject* the_module = nullptr;  // borrowed: the module lives until the process ends
pycore::Namespace the_namespace;
}  // namespace

const CapturedBuiltins& builtins() noexcept { return captured; }

void capture_builtins() {
    // Kept for the lifetime of the process, like the module.
    pycore::Ref print = pycore::builtin(PYCORE_NAME(print));
    pycore::Ref round = pycore::builtin(PYCORE_NAME(round));
    pycore::Ref range = pycore::builtin(PYCORE_NAME(range));
    pycore::Ref max = pycore::builtin(PYCORE_NAME(max));
    CapturedBuiltins fresh{print.release(), round.release(), range.release(), max.release()};
    // A load that failed part-way and is tried again replaces what it captured.
    Py_XDECREF(captured.print);
    Py_XDECREF(captured.round);
    Py_XDECREF(captured.range);
    Py_XDECREF(captured.max);
    captured = fresh;
}

PyObject* module() noexcept { return the_module; }

void attach(PyObject* module) {
    the_module = module;
    the_namespace = pycore::Namespace(module);
}

pycore::Ref global(PyObject* name) { return the_namespace.get(name); }

void set_global(PyObject* name, PyObject* value) { the_namespace.set(name, value); }

namespace names {
PyObject* Spinwright() { return PYCORE_NAME(Spinwright); }
PyObject* Trendwick() { return PYCORE_NAME(Trendwick); }
PyObject* time() { return PYCORE_NAME(time); }
PyObject* random() { return PYCORE_NAME(random); }
PyObject* datetime() { return PYCORE_NAME(datetime); }
PyObject* last_click_1() { return PYCORE_NAME(last_click_1); }
PyObject* last_click_2() { return PYCORE_NAME(last_click_2); }
PyObject* Morvane_Simulator() { return PYCORE_NAME(Morvane_Simulator); }
}  // namespace names

}  // namespace morvane
