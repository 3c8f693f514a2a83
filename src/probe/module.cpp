// _morvane_probe: a test-only module (built with MORVANE_BUILD_PROBE) that
// exposes native pieces of Morvane so the test suite can check them against
// the interpreter directly and in bulk.
#include "odds/numeric/fourier.hpp"
#include "probe/live.hpp"
#include "pycore/call.hpp"
#include "pycore/entry.hpp"
#include "pycore/values.hpp"
#include "rules/cents.hpp"
#include "strategy/evaluation/spin.hpp"

#include <cstring>
#include <vector>

namespace morvane::probe {
namespace {

using pycore::Ref;

bool same_double(double a, double b) noexcept {
    if (a != a) return b != b;  // any nan matches any nan
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// round_cents(x) -> float, or None where the fast path leaves x to the interpreter.
Ref round_cents(PyObject*, PyObject* arg) {
    const double x = PyFloat_AsDouble(arg);
    if (x == -1.0 && PyErr_Occurred()) pycore::raise();
    if (auto rounded = rules::round_cents_fast(x)) return pycore::real(*rounded);
    return Ref::borrow(Py_None);
}

// compare_round_cents(doubles) -> (mismatches, fallbacks): every double of
// the buffer is rounded by the fast path and by the interpreter's own
// round(x, 2) (float.__round__, called through the builtin); mismatches
// lists up to 20 (x, ours, interpreter's) where the bits differ (nan matches
// nan), fallbacks counts the values the fast path leaves to the interpreter.
Ref compare_round_cents(PyObject*, PyObject* arg) {
    Py_buffer view;
    pycore::check(PyObject_GetBuffer(arg, &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT));
    struct Release {
        Py_buffer* v;
        ~Release() { PyBuffer_Release(v); }
    } release{&view};
    if (view.itemsize != sizeof(double) || view.format == nullptr || std::strcmp(view.format, "d") != 0) {
        pycore::raise(PyExc_TypeError, "compare_round_cents() needs a buffer of doubles (format 'd')");
    }
    PyObject* round = PyDict_GetItemString(PyEval_GetBuiltins(), "round");
    if (round == nullptr) pycore::raise(PyExc_RuntimeError, "no builtin round");
    Ref two = Ref::steal(PyLong_FromLong(2));
    Ref mismatches = Ref::steal(PyList_New(0));
    Py_ssize_t fallbacks = 0;
    const auto* values = static_cast<const double*>(view.buf);
    const Py_ssize_t count = view.len / static_cast<Py_ssize_t>(sizeof(double));
    Ref boxed = Ref::steal(PyFloat_FromDouble(0.0));
    for (Py_ssize_t i = 0; i < count; ++i) {
        const double x = values[i];
        const auto ours = rules::round_cents_fast(x);
        if (!ours) {
            ++fallbacks;
            continue;
        }
        boxed = Ref::steal(PyFloat_FromDouble(x));
        Ref theirs = pycore::call(round, boxed.get(), two.get());
        const double expected = PyFloat_AsDouble(theirs.get());
        if (expected == -1.0 && PyErr_Occurred()) pycore::raise();
        if (!same_double(*ours, expected) && PyList_GET_SIZE(mismatches.get()) < 20) {
            Ref entry = Ref::steal(Py_BuildValue("(ddd)", x, *ours, expected));
            pycore::check(PyList_Append(mismatches.get(), entry.get()));
        }
    }
    return Ref::steal(Py_BuildValue("(On)", mismatches.get(), fallbacks));
}

// fourier(values, inverse) -> list of complex: the transform of a sequence of
// complex numbers whose length is a power of two.
Ref fourier(PyObject*, PyObject* args) {
    PyObject* values;
    int inverse = 0;
    if (!PyArg_ParseTuple(args, "O!p", &PyList_Type, &values, &inverse)) pycore::raise();
    const auto n = static_cast<std::size_t>(PyList_GET_SIZE(values));
    if (n == 0 || (n & (n - 1)) != 0) pycore::raise(PyExc_ValueError, "fourier: the length must be a power of two");
    std::vector<odds::Complex> data(n), scratch(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Checked: an item's __complex__ may change the list.
        Ref value = Ref::steal(PySequence_GetItem(values, static_cast<Py_ssize_t>(i)));
        const Py_complex c = PyComplex_AsCComplex(value.get());
        if (c.real == -1.0 && PyErr_Occurred()) pycore::raise();
        data[i] = odds::Complex(c.real, c.imag);
    }
    const odds::Fourier transform(n);
    if (inverse) {
        transform.inverse(data.data(), scratch.data());
    } else {
        transform.forward(data.data(), scratch.data());
    }
    Ref out = Ref::steal(PyList_New(static_cast<Py_ssize_t>(n)));
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* c = PyComplex_FromDoubles(data[i].real(), data[i].imag());
        if (!c) pycore::raise();
        PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), c);
    }
    return out;
}

// generator_layout() -> (checked, first, last): whether the spin steps the
// interpreter's generator in place here, and the first and last versions,
// as (major, minor), whose _random.Random layout it was checked for.
Ref generator_layout(PyObject*, PyObject*) {
    auto version = [](unsigned long v) { return Py_BuildValue("(kk)", v >> 8, v & 0xFF); };
    Ref first = Ref::steal(version(strategy::kGeneratorLayoutFirst));
    Ref last = Ref::steal(version(strategy::kGeneratorLayoutLast));
    return Ref::steal(Py_BuildValue("(OOO)", strategy::generator_layout_checked() ? Py_True : Py_False, first.get(),
                                    last.get()));
}

PyMethodDef methods[] = {
    pycore::method<fourier>("fourier", METH_VARARGS, "The exact solver's Fourier transform: fourier(values, inverse)."),
    pycore::method<round_cents>("round_cents", METH_O, "Fast cents rounding of one float; None when left to round()."),
    pycore::method<compare_round_cents>(
        "compare_round_cents", METH_O,
        "Fast cents rounding against round(x, 2) over a buffer of doubles: (mismatches, fallbacks)."),
    pycore::method<generator_layout>(
        "generator_layout", METH_NOARGS,
        "Whether the spin reads _random.Random's layout here, and the versions it was checked for: "
        "generator_layout() -> (checked, (major, minor), (major, minor))."),
    pycore::method<click_at_best>(
        "click_at_best", "One dozen or column selection call: click_at_best(kind, casino, table, results, best)."),
    pycore::method<settle>(
        "settle",
        "One winning number settled: settle(result, best_dozen, best_column, step, straight_wins, base_unit, balance)."),
    {nullptr, nullptr, 0, nullptr},
};

// The strategy code reached through the probe looks its globals up here.
int exec(PyObject* module) {
    return pycore::guard([&] { attach_namespace(module); return 0; }, -1);
}

PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void*>(exec)}, {0, nullptr}};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "_morvane_probe", "Test-only access to Morvane's native pieces.", 0, methods, slots,
    nullptr, nullptr, nullptr};

}  // namespace
}  // namespace morvane::probe

PyMODINIT_FUNC PyInit__morvane_probe() { return PyModuleDef_Init(&morvane::probe::definition); }
