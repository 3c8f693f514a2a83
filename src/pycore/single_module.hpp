// Once-per-process module creation for multi-phase initialisation.
//
// The module is created by the first import and handed back by every later
// import in the same process, even after the host removed it from
// sys.modules; a second interpreter is refused. A failed initialisation
// forgets the half-built module so that the next import starts over.
//
// The definition has no m_methods: a module binds its names itself in
// `load`, in its own order, and nothing is added again when a later import
// hands back the same module.
#pragma once
#include "pycore/ref.hpp"

#include <cstdint>

namespace morvane::pycore {

class SingleModule {
public:
    using Load = void (*)(PyObject* module);

    SingleModule(const char* name, Load load) noexcept;
    SingleModule(const SingleModule&) = delete;
    SingleModule& operator=(const SingleModule&) = delete;

    // The body of PyInit_<name>.
    PyObject* init() noexcept { return PyModuleDef_Init(&definition_); }

private:
    static PyObject* create(PyObject* module_spec, PyModuleDef* definition) noexcept;
    static int exec(PyObject* module) noexcept;

    // First member, so that the definition the interpreter hands back leads
    // to this object.
    PyModuleDef definition_;
    PyModuleDef_Slot slots_[3];
    Load load_;
    PyObject* module_ = nullptr;  // owned; lives until the process ends
    std::int64_t interpreter_id_ = -1;
    bool initialised_ = false;
    bool loading_ = false;
};

}  // namespace morvane::pycore
