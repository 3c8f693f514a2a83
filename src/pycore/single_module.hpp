// Once-per-process module creation for multi-phase initialisation.
//
// The module is created by the first import and handed back by every later
// import in the same process, even after the host removed it from
// sys.modules; a second interpreter is refused. A failed initialisation
// forgets the half-built module so that the next import starts over.
#pragma once
#include "pycore/ref.hpp"

namespace pycore {

class SingleModule {
public:
    // Py_mod_create slot body.
    PyObject* create(PyObject* spec) noexcept;
    // Runs `init(module)` the first time the module executes; later exec
    // calls for the same module object do nothing.
    template <class Init>
    int exec(PyObject* module, Init&& init) noexcept {
        if (initialised_) return 0;
        const int status = guard([&] { init(module); return 0; }, -1);
        if (status == 0) {
            initialised_ = true;
        } else {
            // Forget the module so the next import builds a fresh one.
            Py_CLEAR(module_);
        }
        return status;
    }
    PyObject* module() const noexcept { return module_; }

private:
    PyObject* module_ = nullptr;  // owned; lives until the process ends
    int64_t interpreter_id_ = -1;
    bool initialised_ = false;
};

}  // namespace pycore
