/*
 * Turns the host's breakdown entries and counts into what the chip loop walks, leaving odd inputs
 * to the interpreter's protocols. An exact two-item tuple is read directly; other items are
 * unpacked through their iterator.
 */
#include "strategy/session/chips.hpp"

namespace morvane::strategy {

using pycore::Ref;

std::pair<Ref, Ref> unpack_pair(PyObject* item) {
    if (PyTuple_CheckExact(item) && PyTuple_GET_SIZE(item) == 2) {
        return {Ref::borrow(PyTuple_GET_ITEM(item, 0)), Ref::borrow(PyTuple_GET_ITEM(item, 1))};
    }
    // Anything else unpacks by iteration, with the interpreter's messages.
    if (Py_TYPE(item)->tp_iter == nullptr && !PySequence_Check(item))
        pycore::raise_format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(item)->tp_name);
    Ref values = pycore::iterate(item);
    Ref first = pycore::next(values.get());
    if (!first) pycore::raise_format(PyExc_ValueError, "not enough values to unpack (expected 2, got 0)");
    Ref second = pycore::next(values.get());
    if (!second) pycore::raise_format(PyExc_ValueError, "not enough values to unpack (expected 2, got 1)");
    // A third item is requested only to prove that there is none.
    if (pycore::next(values.get())) pycore::raise_format(PyExc_ValueError, "too many values to unpack (expected 2)");
    return {std::move(first), std::move(second)};
}

Ref chip_counter(PyObject* count) {
    Ref counter = pycore::call(module_state().builtins.range.get(), count);
    return pycore::iterate(counter.get());
}

}  // namespace morvane::strategy
