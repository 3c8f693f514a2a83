// The module namespace of Morvane as the functions see it: builtins captured
// at load, and every other global looked up in the module dictionary at each
// use (falling back to the builtins), so that a host rebinding a name in the
// module changes what the functions use from then on.
#pragma once
#include "pycore/ref.hpp"

namespace morvane {

// print, round, range and max as they were when the module was loaded.
struct CapturedBuiltins {
    PyObject* print = nullptr;
    PyObject* round = nullptr;
    PyObject* range = nullptr;
    PyObject* max = nullptr;
};

const CapturedBuiltins& builtins() noexcept;
void capture_builtins();

// The module object and its dictionary (set once, when loading starts).
PyObject* module() noexcept;
void attach(PyObject* module);

// `name` from the module dictionary, else from the builtins; NameError otherwise.
pycore::Ref global(PyObject* name);
void set_global(PyObject* name, PyObject* value);

// Interned names of the module's globals.
namespace names {
PyObject* Spinwright();
PyObject* Trendwick();
PyObject* time();
PyObject* random();
PyObject* datetime();
PyObject* last_click_1();
PyObject* last_click_2();
PyObject* Morvane_Simulator();
}  // namespace names

}  // namespace morvane
