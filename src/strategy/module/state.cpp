#include "strategy/module/state.hpp"

#include "pycore/values.hpp"
#include "strategy/evaluation/spin.hpp"

namespace morvane::strategy {
namespace {

ModuleState* state = nullptr;  // never released

// A tuple: host code can reach it (gc.get_referrers of a pocket) but not
// change it; its membership test is the list's, item by item.
pycore::Ref pockets(long first, long last, long stride) {
    pycore::Ref tuple = pycore::Ref::steal(PyTuple_New((last - first) / stride + 1));
    for (long n = first, i = 0; n <= last; n += stride) PyTuple_SET_ITEM(tuple.get(), i++, pycore::integer(n).release());
    return tuple;
}

}  // namespace

Texts::Texts(const Names& names)
    : report_keywords(pycore::Ref::steal(PyTuple_Pack(1, names.from_addr))),
      first_dozen(pockets(1, 12, 1)),
      first_column(pockets(1, 34, 3)) {}

ModuleState::ModuleState() : stock_generator(make_stock_generator()) {}

const ModuleState& module_state() noexcept { return *state; }

void load_module_state(PyObject* module) {
    if (state == nullptr) state = new ModuleState;
    Builtins captured{pycore::builtin(state->names.print), pycore::builtin(state->names.round),
                      pycore::builtin(state->names.range), pycore::builtin(state->names.max)};
    state->globals = pycore::Namespace(module);
    state->builtins = std::move(captured);
}

}  // namespace morvane::strategy
