// Add_strategy_Morvane: importing it adds the strategy to the host's page.
#include "pycore/single_module.hpp"

namespace {

pycore::SingleModule single;

void load(PyObject*) {}

PyObject* create(PyObject* spec, PyModuleDef*) { return single.create(spec); }
int exec(PyObject* module) { return single.exec(module, load); }

PyModuleDef_Slot slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create)},
    {Py_mod_exec, reinterpret_cast<void*>(exec)},
    {0, nullptr},
};

PyModuleDef definition = {PyModuleDef_HEAD_INIT, "Add_strategy_Morvane", nullptr, 0, nullptr, slots,
                          nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_Add_strategy_Morvane() { return PyModuleDef_Init(&definition); }
