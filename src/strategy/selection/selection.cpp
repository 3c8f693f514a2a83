#include "strategy/selection/selection.hpp"

#include "pycore/call.hpp"
#include "strategy/selection/compare.hpp"

namespace morvane::strategy::selection {
namespace {

Ref item(PyObject* results, long index) {
    Ref key = integer(index);
    return Ref::steal(PyObject_GetItem(results, key.get()));
}

}  // namespace

Ref Selection::operator()(PyObject* results, PyObject* best) const {
    const ModuleState& m = module_state();
    Ref record = m.globals.get(m.names.*groups_.record);
    if (compare(record.get(), 0, Py_EQ)) {
        // First choice of the session: no keep rule.
        const int absent = first_absent(results);
        return take(absent != 0 ? integer(absent) : groups_.fallback(item(results, 2).get()), best);
    }
    if (!compare(record.get(), 0, Py_GT)) return Ref::borrow(Py_None);  // a negative record: do nothing
    const int absent = first_absent(results);
    // The keep rule: the group backed last stays while the newest number
    // misses it. The record is compared before results[0] is read.
    auto misses = [&](long k) { return !holds(k, item(results, 0).get()); };
    if (absent == 1) {
        if ((compare(record.get(), 2, Py_EQ) && misses(2)) || (compare(record.get(), 3, Py_EQ) && misses(3)))
            return keep(record.get(), best);
    } else if (absent == 2) {
        if (compare(record.get(), 3, Py_EQ) && misses(3)) return keep(record.get(), best);
    }
    return take(absent != 0 ? integer(absent) : groups_.fallback(item(results, 2).get()), best);
}

// The first group, in the order 1, 2, 3, none of whose numbers is among the
// results; 0 when all three came up. Each group's numbers are tried in
// ascending order with the results' own membership test.
int Selection::first_absent(PyObject* results) const {
    for (long k = 1; k <= 3; ++k) {
        bool present = false;
        for (int i = 0; i < 12 && !present; ++i) {
            Ref number = integer(groups_.number(k, i));
            present = pycore::check(PySequence_Contains(results, number.get())) != 0;
        }
        if (!present) return static_cast<int>(k);
    }
    return 0;
}

// `value in <list of group k>`: the list's membership test, number by number.
bool Selection::holds(long k, PyObject* value) const {
    for (int i = 0; i < 12; ++i) {
        Ref number = integer(groups_.number(k, i));
        if (pycore::check(PyObject_RichCompareBool(number.get(), value, Py_EQ)) != 0) return true;
    }
    return false;
}

namespace {
// `best == False`: False and 0 ask for a click, anything else announces.
bool clicking(PyObject* best) {
    Ref result = Ref::steal(PyObject_RichCompare(best, Py_False, Py_EQ));
    return pycore::truth(result.get());
}
}  // namespace

Ref Selection::take(Ref k, PyObject* best) const {
    const ModuleState& m = module_state();
    PyObject* const record = m.names.*groups_.record;
    if (clicking(best)) {
        // Recorded only once the click went through.
        groups_.click(casino_, table_, k.get());
        m.globals.set(record, k.get());
        return Ref::borrow(Py_None);
    }
    m.globals.set(record, k.get());
    return numbers(k.get());
}

Ref Selection::keep(PyObject* record, PyObject* best) const {
    if (clicking(best)) {
        groups_.click(casino_, table_, record);
        return Ref::borrow(Py_None);
    }
    return groups_.get(record);
}

// A fresh list of the twelve numbers of group k.
Ref Selection::numbers(PyObject* k) const {
    long group = 3;
    if (compare(k, 1, Py_EQ)) {
        group = 1;
    } else if (compare(k, 2, Py_EQ)) {
        group = 2;
    }
    Ref list = Ref::steal(PyList_New(12));
    for (int i = 0; i < 12; ++i) PyList_SET_ITEM(list.get(), i, integer(groups_.number(group, i)).release());
    return list;
}

}  // namespace morvane::strategy::selection
