#include "pycore/single_module.hpp"

#include <type_traits>

namespace morvane::pycore {

static_assert(std::is_standard_layout_v<SingleModule>, "the definition must lead to its SingleModule");

SingleModule::SingleModule(const char* name, Load load) noexcept
    : definition_{PyModuleDef_HEAD_INIT, name, nullptr, 0, nullptr, slots_, nullptr, nullptr, nullptr},
      slots_{{Py_mod_create, reinterpret_cast<void*>(&SingleModule::create)},
             {Py_mod_exec, reinterpret_cast<void*>(&SingleModule::exec)},
             {0, nullptr}},
      load_(load) {}

PyObject* SingleModule::create(PyObject* module_spec, PyModuleDef* definition) noexcept {
    auto& self = *reinterpret_cast<SingleModule*>(definition);
    return guard(
        [&]() -> PyObject* {
            const std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
            if (current == -1) raise();
            if (self.interpreter_id_ == -1) {
                self.interpreter_id_ = current;
            } else if (self.interpreter_id_ != current) {
                raise(PyExc_ImportError,
                      "Interpreter change detected - this module can only be loaded into one interpreter per process.");
            }
            if (self.module_ != nullptr) return Ref::borrow(self.module_).release();

            Ref name = Ref::steal(PyObject_GetAttrString(module_spec, "name"));
            Ref module = Ref::steal(PyModule_NewObject(name.get()));
            self.module_ = module.copy().release();
            self.initialised_ = false;
            return module.release();
        },
        nullptr);
}

int SingleModule::exec(PyObject* module) noexcept {
    PyModuleDef* definition = PyModule_GetDef(module);
    if (definition == nullptr) return -1;
    auto& self = *reinterpret_cast<SingleModule*>(definition);
    // A later import hands back the module that already ran its load; one
    // set off by the load itself (a host module it imports, a builtin it
    // calls, after taking the module out of sys.modules) gets it half built,
    // as a circular import of Python modules does, rather than running the
    // load again over the one under way.
    if (self.initialised_ || self.loading_) return 0;
    self.loading_ = true;
    const int status = guard([&] { self.load_(module); return 0; }, -1);
    self.loading_ = false;
    if (status == 0) {
        self.initialised_ = true;
    } else {
        // Forget the module so the next import builds a fresh one.
        Py_CLEAR(self.module_);
    }
    return status;
}

}  // namespace morvane::pycore
