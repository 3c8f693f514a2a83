// Add_strategy_Morvane: importing it puts the strategy's option on the host's
// selection page. All the work happens once per process, during the import.
#include "installer/namespace.hpp"
#include "installer/page_edit.hpp"
#include "pycore/call.hpp"
#include "pycore/entry.hpp"
#include "pycore/single_module.hpp"

namespace morvane::installer {
namespace {

// On its own line, indented like the page's other options.
constexpr const char* kOption = "\n                                                <option value=\"Morvane\">Morvane</option>\n";
// The option after which ours goes; the trailing blank is part of what is searched for.
constexpr const char* kTarget = "<option value=\"Quenrith\">Quenrith</option> ";
constexpr const char* kPageName = "index.html";

PyMethodDef add_code_after_line_def = pycore::method<add_code_after_line_function>("add_code_after_line", nullptr);

pycore::Ref import_and_bind(PyObject* module, const char* name) {
    pycore::Ref imported = pycore::Ref::steal(PyImport_ImportModule(name));
    pycore::check(PyModule_AddObjectRef(module, name, imported.get()));
    return imported;
}

void bind(PyObject* module, const char* name, const pycore::Ref& value) {
    pycore::check(PyModule_AddObjectRef(module, name, value.get()));
}

// Where the page is: the directory a frozen host application publishes as
// sys._MEIPASS, else the directory of this module's own file. A launcher may
// set sys._MEIPASS before the import to point the installer at any page
// directory, so nothing here is remembered between processes.
pycore::Ref page_directory(PyObject* module, PyObject* os, PyObject* sys) {
    pycore::Ref os_path = pycore::getattr(os, PYCORE_NAME(path));
    pycore::Ref own_file = global(module, PYCORE_NAME(__file__));
    pycore::Ref absolute = pycore::call_method(os_path.get(), PYCORE_NAME(abspath), own_file.get());
    pycore::Ref beside_module = pycore::call_method(os_path.get(), PYCORE_NAME(dirname), absolute.get());
    PyObject* published = PyObject_GetAttr(sys, PYCORE_NAME(_MEIPASS));
    if (published != nullptr) return pycore::Ref::steal(published);
    // Only a missing attribute selects the default; any other failure ends the import.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) pycore::raise();
    PyErr_Clear();
    return beside_module;
}

void load(PyObject* module) {
    capture_builtins();
    pycore::Ref os = import_and_bind(module, "os");
    pycore::Ref sys = import_and_bind(module, "sys");

    pycore::Ref module_name = pycore::Ref::steal(PyModule_GetNameObject(module));
    bind(module, "add_code_after_line",
         pycore::Ref::steal(PyCFunction_NewEx(&add_code_after_line_def, module, module_name.get())));

    pycore::Ref option = pycore::Ref::steal(PyUnicode_FromString(kOption));
    bind(module, "code1", option);

    pycore::Ref base_path = page_directory(module, os.get(), sys.get());
    bind(module, "base_path", base_path);

    pycore::Ref os_path = pycore::getattr(os.get(), PYCORE_NAME(path));
    pycore::Ref page_name = pycore::Ref::steal(PyUnicode_FromString(kPageName));
    pycore::Ref page = pycore::call_method(os_path.get(), PYCORE_NAME(join), base_path.get(), page_name.get());
    bind(module, "file_path_html", page);

    pycore::Ref target = pycore::Ref::steal(PyUnicode_FromString(kTarget));
    add_code_after_line(module, page.get(), option.get(), target.get());

    bind(module, "__test__", pycore::Ref::steal(PyDict_New()));
}

pycore::SingleModule single("Add_strategy_Morvane", load);

}  // namespace
}  // namespace morvane::installer

PyMODINIT_FUNC PyInit_Add_strategy_Morvane() { return morvane::installer::single.init(); }
