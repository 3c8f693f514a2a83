/*
 * Runs money operations in native arithmetic where that gives the interpreter's own result, and
 * hands the rest to the interpreter. Amount::of sorts a Python value into int, float or object;
 * the operators funnel into arithmetic and compare, which try the native route first and otherwise
 * build Python objects from both operands. Arithmetic results of the slow route pass through
 * Amount::of again, so they return to native form when they fit.
 */
#include "strategy/session/amount.hpp"

#include "pycore/call.hpp"
#include "strategy/session/cents.hpp"


namespace morvane {
namespace {

using pycore::Ref;

constexpr std::int64_t kExactDouble = std::int64_t{1} << 53;  // ints a double holds exactly

bool exact_in_double(std::int64_t i) noexcept { return i >= -kExactDouble && i <= kExactDouble; }

// The enumerator order indexes object_op below, so the two must change together.
enum class Op { Add, Sub, Mul };

// Native int arithmetic where it cannot overflow; the rest goes to the
// interpreter's arbitrary-precision ints.
bool checked(Op op, std::int64_t a, std::int64_t b, std::int64_t& out) noexcept {
    constexpr std::int64_t add_limit = std::int64_t{1} << 62;
    constexpr std::int64_t mul_limit = std::int64_t{1} << 31;
    const std::int64_t limit = op == Op::Mul ? mul_limit : add_limit;
    // Operands strictly inside the limits keep a sum or difference below 2^63 in magnitude and a
    // product below 2^62. The test errs on the cautious side: 2^31 * 1 would fit, yet it is
    // refused and goes to the interpreter.
    if (a <= -limit || a >= limit || b <= -limit || b >= limit) return false;
    out = op == Op::Add ? a + b : op == Op::Sub ? a - b : a * b;
    return true;
}

double apply(Op op, double a, double b) noexcept {
    switch (op) {
        case Op::Add: return a + b;
        case Op::Sub: return a - b;
        case Op::Mul: return a * b;
    }
    return 0.0;
}

PyObject* (*const object_op[])(PyObject*, PyObject*) = {PyNumber_Add, PyNumber_Subtract, PyNumber_Multiply};

}  // namespace

Amount Amount::of(PyObject* value) {
    // Exact type checks send subclasses, bool among them, to the Object kind, so any operators
    // they override still run.
    if (PyLong_CheckExact(value)) {
        int overflow = 0;
        const long long i = PyLong_AsLongLongAndOverflow(value, &overflow);
        // An int beyond 64 bits sets overflow without raising, and falls through to be kept as an
        // object.
        if (overflow == 0) {
            // -1 is also a valid value, so only a pending exception marks a failure.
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

Amount Amount::wrap(Ref object) { return of(object.get()); }

Amount Amount::copy() const {
    Amount a(kind_, i_, d_);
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

namespace {

// Both operands as doubles when the interpreter would compute in floats and
// the conversion of an int operand is exact.
bool as_doubles(const Amount& a, const Amount& b, double& x, double& y) noexcept {
    auto one = [](const Amount& v, double& out) {
        if (v.is_float()) {
            out = v.float_value();
            return true;
        }
        if (v.is_int() && exact_in_double(v.int_value())) {
            out = static_cast<double>(v.int_value());
            return true;
        }
        return false;
    };
    // At least one side must be a float: two ints that checked refused need exact integer
    // arithmetic, not doubles.
    return (a.is_float() || b.is_float()) && one(a, x) && one(b, y);
}

Amount arithmetic(Op op, const Amount& a, const Amount& b) {
    if (a.is_int() && b.is_int()) {
        std::int64_t out;
        if (checked(op, a.int_value(), b.int_value(), out)) return Amount::integer(out);
    } else {
        double x, y;
        if (as_doubles(a, b, x, y)) return Amount::real(apply(op, x, y));
    }
    Ref left = a.object();
    Ref right = b.object();
    Ref result = Ref::steal(object_op[static_cast<int>(op)](left.get(), right.get()));
    // Sorting the result again can bring it back to native form: 2^62 + 0 is refused by checked,
    // but the interpreter's 2^62 fits 64 bits and becomes an Int.
    return Amount::of(result.get());
}

// `op` and `native` must name the same relation, since the operands alone decide which of them is
// used.
template <class Native>
bool compare(const Amount& a, const Amount& b, int op, Native native) {
    if (a.is_int() && b.is_int()) return native(a.int_value(), b.int_value());
    double x, y;
    // An int past 2^53 is not converted: 2^53 + 1 against the float 2^53 would wrongly compare
    // equal as doubles, while the interpreter compares the exact values.
    if (as_doubles(a, b, x, y)) return native(x, y);
    Ref left = a.object();
    Ref right = b.object();
    // A rich comparison may return any object, not just a bool, hence the truth test on it.
    Ref result = Ref::steal(PyObject_RichCompare(left.get(), right.get(), op));
    return pycore::truth(result.get());
}

}  // namespace

Amount operator+(const Amount& a, const Amount& b) { return arithmetic(Op::Add, a, b); }
Amount operator-(const Amount& a, const Amount& b) { return arithmetic(Op::Sub, a, b); }
Amount operator*(const Amount& a, const Amount& b) { return arithmetic(Op::Mul, a, b); }

bool operator<(const Amount& a, const Amount& b) { return compare(a, b, Py_LT, [](auto x, auto y) { return x < y; }); }
bool operator<=(const Amount& a, const Amount& b) { return compare(a, b, Py_LE, [](auto x, auto y) { return x <= y; }); }
bool operator>(const Amount& a, const Amount& b) { return compare(a, b, Py_GT, [](auto x, auto y) { return x > y; }); }
bool operator>=(const Amount& a, const Amount& b) { return compare(a, b, Py_GE, [](auto x, auto y) { return x >= y; }); }
bool operator==(const Amount& a, const Amount& b) { return compare(a, b, Py_EQ, [](auto x, auto y) { return x == y; }); }
bool operator!=(const Amount& a, const Amount& b) { return compare(a, b, Py_NE, [](auto x, auto y) { return x != y; }); }

Amount round_cents(const Amount& a, PyObject* round) {
    // An int has no cents to round, so `round` is not called for it.
    if (a.kind_ == Amount::Kind::Int) return Amount::integer(a.i_);
    if (a.kind_ == Amount::Kind::Float) {
        // Empty for magnitudes from 1e13 up, inf and nan, which then take the call below.
        if (auto fast = round_cents_fast(a.d_)) return Amount::real(*fast);
    }
    // Created once and deliberately never released, so later calls reuse the same object.
    static PyObject* const two = Ref::steal(PyLong_FromLong(2)).release();
    Ref value = a.object();
    Ref rounded = pycore::call(round, value.get(), two);
    return Amount::of(rounded.get());
}

}  // namespace morvane
