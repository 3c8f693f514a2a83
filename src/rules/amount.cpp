/*
 * Converts between Python objects and Amount, and hands the interpreter the operations that the
 * inline code does not finish natively. Arithmetic and rounding results pass through of again, so
 * an int that fits 64 bits becomes native once more.
 */
#include "rules/amount.hpp"

#include "pycore/call.hpp"

namespace morvane::rules {

using pycore::Ref;

Amount Amount::of(PyObject* value) {
    if (PyLong_CheckExact(value)) {
        int overflow = 0;
        const long long i = PyLong_AsLongLongAndOverflow(value, &overflow);
        // An exact int such as 2**63 sets overflow without raising and falls through to be held as
        // an object.
        if (overflow == 0) {
            if (i == -1 && PyErr_Occurred()) pycore::raise();
            return integer(i);
        }
    } else if (PyFloat_CheckExact(value)) {
        return real(PyFloat_AS_DOUBLE(value));
    }
    Amount a(Kind::Object, 0, 0.0);
    a.obj_ = Ref::borrow(value);
    return a;
}

Amount Amount::copy() const {
    Amount a(kind_, i_, d_);
    // Native kinds leave obj_ empty, and Ref::copy must not be called on a null pointer.
    if (obj_) a.obj_ = obj_.copy();
    return a;
}

Ref Amount::object() const {
    switch (kind_) {
        case Kind::Int: return Ref::steal(PyLong_FromLongLong(i_));
        case Kind::Float: return Ref::steal(PyFloat_FromDouble(d_));
        case Kind::Object: break;
    }
    return obj_.copy();
}

Amount Amount::interpreter_arithmetic(Op op, const Amount& a, const Amount& b) {
    // Indexed by Op, so the order must stay Add, Sub, Mul.
    static PyObject* (*const operation[])(PyObject*, PyObject*) = {PyNumber_Add, PyNumber_Subtract,
                                                                   PyNumber_Multiply};
    Ref left = a.object();
    Ref right = b.object();
    Ref result = Ref::steal(operation[static_cast<int>(op)](left.get(), right.get()));
    return of(result.get());
}

bool Amount::interpreter_compare(int op, const Amount& a, const Amount& b) {
    Ref left = a.object();
    Ref right = b.object();
    Ref result = Ref::steal(PyObject_RichCompare(left.get(), right.get(), op));
    // A rich comparison may return a non-bool object, whose own truth test can raise.
    return pycore::truth(result.get());
}

Amount Amount::interpreter_round(const Amount& a, PyObject* round) {
    Ref value = a.object();
    Ref two = Ref::steal(PyLong_FromLong(2));  // a cached small int: no allocation
    Ref rounded = pycore::call(round, value.get(), two.get());
    return of(rounded.get());
}

}  // namespace morvane::rules
