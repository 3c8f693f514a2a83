#include "strategy/module/state.hpp"

#include "pycore/values.hpp"
#include "strategy/evaluation/spin.hpp"

namespace morvane {
namespace {

ModuleState* state = nullptr;  // never released

pycore::Ref pocket_list(long first, long last, long stride) {
    pycore::Ref list = pycore::Ref::steal(PyList_New(0));
    for (long n = first; n <= last; n += stride) {
        pycore::Ref item = pycore::integer(n);
        pycore::check(PyList_Append(list.get(), item.get()));
    }
    return list;
}

}  // namespace

Texts::Texts(const Names& names)
    : report_keywords(pycore::Ref::steal(PyTuple_Pack(1, names.from_addr))),
      first_dozen(pocket_list(1, 12, 1)),
      first_column(pocket_list(1, 34, 3)) {}

ModuleState::ModuleState() : stock_generator(make_stock_generator()) {}

const ModuleState& module_state() noexcept { return *state; }

void load_module_state(PyObject* module) {
    if (state == nullptr) state = new ModuleState;
    Builtins captured{pycore::builtin(state->names.print), pycore::builtin(state->names.round),
                      pycore::builtin(state->names.range), pycore::builtin(state->names.max)};
    state->globals = pycore::Namespace(module);
    state->builtins = std::move(captured);
}

}  // namespace morvane
