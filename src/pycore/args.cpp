/*
 * Turns a call's positional tuple and keyword dictionary into one held reference per parameter, or
 * throws with a TypeError set. Positional values fill the first slots, keywords the remaining
 * ones, and a last pass over the dictionary finds keywords that match no free parameter. A missing
 * parameter is therefore reported before a bad keyword.
 */
#include "pycore/args.hpp"

#include <cstring>
#include <optional>

namespace morvane::pycore {
namespace {

[[noreturn]] void wrong_count(const Signature& sig, Py_ssize_t given) {
    const auto expected = static_cast<Py_ssize_t>(sig.params.size());
    raise_format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", sig.name,
                 "exactly", expected, expected == 1 ? "" : "s", given);
}

// Index of the parameter whose name equals `key`, if `key` is a str naming one.
std::optional<std::size_t> param_index(const Signature& sig, PyObject* key) {
    if (!PyUnicode_Check(key)) return std::nullopt;
    for (std::size_t i = 0; i < sig.params.size(); ++i) {
        if (PyUnicode_CompareWithASCIIString(key, sig.params[i]) == 0) return i;
    }
    return std::nullopt;
}

}  // namespace

void bind(const Signature& sig, PyObject* args, PyObject* kwargs, std::span<Ref> out) {
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    const bool has_kwargs = kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0;
    const auto nparams = static_cast<Py_ssize_t>(sig.params.size());

    // With no parameters, keywords are refused before positionals: a call with one of each gets
    // the keyword message.
    if (nparams == 0) {
        if (has_kwargs) raise_format(PyExc_TypeError, "%.200s() takes no keyword arguments", sig.name);
        if (nargs != 0) raise_format(PyExc_TypeError, "%.200s() takes no arguments (%zd given)", sig.name, nargs);
        return;
    }
    // Checked before the copy below, which would otherwise write past the one slot per parameter
    // that out must have.
    if (nargs > nparams) wrong_count(sig, nargs);

    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = Ref::borrow(PyTuple_GET_ITEM(args, i));

    // Parameters not given by position come from the keywords, in parameter order.
    for (Py_ssize_t i = nargs; i < nparams; ++i) {
        PyObject* found = nullptr;
        if (has_kwargs) {
            Py_ssize_t pos = 0;
            PyObject *key, *value;
            while (PyDict_Next(kwargs, &pos, &key, &value)) {
                if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, sig.params[i]) == 0) {
                    found = value;
                    break;
                }
            }
        }
        // Here i counts the parameters already filled, from either source: with four parameters,
        // two given by position and the third by keyword, a missing fourth reports 3 given.
        if (found == nullptr) wrong_count(sig, i);
        out[i] = Ref::borrow(found);
    }

    // Every keyword left over is an error; report the first in the order given.
    if (!has_kwargs) return;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
        if (!PyUnicode_Check(key)) raise_format(PyExc_TypeError, "%.200s() keywords must be strings", sig.name);
        const auto index = param_index(sig, key);
        if (!index) raise_format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig.name, key);
        // An index of nargs or more was filled from this same keyword above, so only lower ones
        // clash with a positional value.
        if (static_cast<Py_ssize_t>(*index) < nargs)
            raise_format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", sig.name, key);
    }
}

}  // namespace morvane::pycore
