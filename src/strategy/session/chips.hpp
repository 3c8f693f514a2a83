// Placing a stake chip by chip from the host's breakdown (chip value ->
// chip count), the way the host's own scripts walk it:
//     for chip_value, count in breakdown.items():
//         select(chip_value)
//         for _ in range(count): click()
// so a breakdown that is not a mapping raises the interpreter's
// AttributeError and a count that is not an integer its TypeError (through
// the `range` captured when Morvane was loaded).
#pragma once
#include "pycore/call.hpp"
#include "pycore/iter.hpp"
#include "pycore/signals.hpp"
#include "strategy/module/state.hpp"

#include <utility>

namespace morvane::strategy {

// `chip_value, count = item`, with the interpreter's unpacking errors.
std::pair<pycore::Ref, pycore::Ref> unpack_pair(PyObject* item);
// iter(range(count))
pycore::Ref chip_counter(PyObject* count);

template <class Select, class Click>
void place_chips(PyObject* breakdown, Select&& select, Click&& click) {
    pycore::Ref items = pycore::call_method(breakdown, module_state().names.items);
    pycore::Ref entries = pycore::iterate(items.get());
    pycore::Pulse<> pulse;
    while (pycore::Ref entry = pycore::next(entries.get())) {
        auto [chip_value, count] = unpack_pair(entry.get());
        select(chip_value.get());
        pycore::Ref chips = chip_counter(count.get());
        while (pycore::Ref chip = pycore::next(chips.get())) {
            pulse();  // a count in the billions, clicked by native code
            click();
        }
    }
}

}  // namespace morvane::strategy
