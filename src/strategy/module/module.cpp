// Loading of Morvane: builtins captured, host and standard modules bound,
// functions created, in the order the host relies on.
#include "pycore/args.hpp"
#include "pycore/single_module.hpp"
#include "pycore/values.hpp"
#include "strategy/module/functions.hpp"
#include "strategy/module/state.hpp"

#include <array>

namespace morvane {
namespace {

constexpr auto kFlags = METH_VARARGS | METH_KEYWORDS;
#define MORVANE_FN(name, impl) {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(impl)), kFlags, nullptr}
PyMethodDef functions[] = {
    MORVANE_FN("initialize_last_clicks", initialize_last_clicks),
    MORVANE_FN("Morvane_Strategy", strategy_entry),
    MORVANE_FN("Morvane_Simulator", simulator_entry),
    MORVANE_FN("Morvane_Percentage", percentage_entry),
    MORVANE_FN("Morvane_Optimal_Base_Unit", optimal_base_unit_entry),
};
#undef MORVANE_FN

void bind_import(PyObject* module, const char* as, const char* import_name, const char* attribute = nullptr) {
    pycore::Ref imported = pycore::Ref::steal(PyImport_ImportModule(import_name));
    if (attribute != nullptr) imported = pycore::Ref::steal(PyObject_GetAttrString(imported.get(), attribute));
    pycore::check(PyModule_AddObjectRef(module, as, imported.get()));
}

void load(PyObject* module) {
    load_module_state(module);
    bind_import(module, "Spinwright", "Spinwright");
    bind_import(module, "time", "time");
    bind_import(module, "random", "random");
    bind_import(module, "datetime", "datetime", "datetime");
    bind_import(module, "Trendwick", "Trendwick");
    pycore::Ref module_name = pycore::Ref::steal(PyModule_GetNameObject(module));
    for (PyMethodDef& def : functions) {
        pycore::Ref fn = pycore::Ref::steal(PyCFunction_NewEx(&def, module, module_name.get()));
        pycore::check(PyModule_AddObjectRef(module, def.ml_name, fn.get()));
    }
    pycore::Ref test = pycore::Ref::steal(PyDict_New());
    pycore::check(PyModule_AddObjectRef(module, "__test__", test.get()));
}

pycore::SingleModule single("Morvane", load);

void reset_last_clicks() {
    const ModuleState& m = module_state();
    pycore::Ref zero = pycore::integer(0);
    m.globals.set(m.names.last_click_1, zero.get());
    m.globals.set(m.names.last_click_2, zero.get());
}

}  // namespace

PyObject* initialize_last_clicks(PyObject*, PyObject* args, PyObject* kwargs) {
    return pycore::guard(
        [&]() -> PyObject* {
            pycore::bind("initialize_last_clicks", std::array<const char*, 0>{}, args, kwargs);
            reset_last_clicks();
            Py_RETURN_NONE;
        },
        static_cast<PyObject*>(nullptr));
}

}  // namespace morvane

PyMODINIT_FUNC PyInit_Morvane() { return morvane::single.init(); }
