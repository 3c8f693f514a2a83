#include "pycore/single_module.hpp"

namespace pycore {

PyObject* SingleModule::create(PyObject* spec) noexcept {
    return guard(
        [&]() -> PyObject* {
            const int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
            if (current == -1) raise();
            if (interpreter_id_ == -1) {
                interpreter_id_ = current;
            } else if (interpreter_id_ != current) {
                raise(PyExc_ImportError,
                      "Interpreter change detected - this module can only be loaded into one interpreter per process.");
            }
            if (module_ != nullptr) return Ref::borrow(module_).release();

            Ref name = Ref::steal(PyObject_GetAttrString(spec, "name"));
            Ref module = Ref::steal(PyModule_NewObject(name.get()));
            module_ = module.copy().release();
            initialised_ = false;
            return module.release();
        },
        static_cast<PyObject*>(nullptr));
}

}  // namespace pycore
