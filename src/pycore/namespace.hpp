// A module's global names as its functions see them: the module's
// dictionary first, then the interpreter's builtins, looked up at each use,
// so that a host rebinding a name in the module changes what the functions
// use from then on. Builtins a module keeps for good are fetched once, with
// `builtin`, when it loads.
#pragma once
#include "pycore/ref.hpp"

namespace morvane::pycore {

// `name` from the interpreter's builtins now; NameError when there is none.
Ref builtin(PyObject* name);

class Namespace {
public:
    Namespace() noexcept = default;
    // The namespace of `module`, which must outlive it (borrowed).
    explicit Namespace(PyObject* module);

    // `name` from the module's dictionary, else from the builtins; NameError
    // otherwise. A new reference: a callback may rebind the name while the
    // caller uses it.
    Ref get(PyObject* name) const;
    void set(PyObject* name, PyObject* value) const;

private:
    PyObject* dict_ = nullptr;  // borrowed from the module
};

}  // namespace morvane::pycore
