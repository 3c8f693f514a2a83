#include "pycore/args.hpp"
#include "strategy/module/functions.hpp"

namespace morvane {

PyObject* strategy_entry(PyObject*, PyObject* args, PyObject* kwargs) {
    static constexpr std::array<const char*, 11> params{"casino",  "table",    "currency",  "base_unit",
                                                        "initial_balance", "goal", "max_loss", "center",
                                                        "to_addr", "version", "liveStats"};
    return pycore::guard(
        [&]() -> PyObject* {
            const auto a = pycore::bind("Morvane_Strategy", params, args, kwargs);
            (void)a;
            pycore::raise(PyExc_NotImplementedError, "Morvane_Strategy: live play is not built yet");
        },
        static_cast<PyObject*>(nullptr));
}

}  // namespace morvane
