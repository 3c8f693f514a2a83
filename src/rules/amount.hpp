// An amount of money as the interpreter sees it: an int stays an int, a float
// a float, with the interpreter's arithmetic and comparisons. Exact ints that
// fit 64 bits and exact floats are computed natively; anything else (big
// ints, subclasses, the host's own number types, hostile objects) goes
// through the interpreter, so its result and its errors are the interpreter's.
//
// The native cases are inline (they run several times per simulated round);
// everything that needs the interpreter is out of line.
#pragma once
#include "pycore/ref.hpp"
#include "rules/cents.hpp"

#include <cstdint>

namespace morvane::rules {

class Amount {
public:
    Amount() noexcept : kind_(Kind::Int) {}
    static Amount of(PyObject* value);  // borrowed
    static Amount integer(std::int64_t value) noexcept { return Amount(Kind::Int, value, 0.0); }
    static Amount real(double value) noexcept { return Amount(Kind::Float, 0, value); }

    Amount(Amount&&) noexcept = default;
    Amount& operator=(Amount&&) noexcept = default;
    Amount copy() const;

    // A new reference to an equal Python object.
    pycore::Ref object() const;

    bool is_int() const noexcept { return kind_ == Kind::Int; }
    bool is_float() const noexcept { return kind_ == Kind::Float; }
    std::int64_t int_value() const noexcept { return i_; }
    double float_value() const noexcept { return d_; }

    friend Amount operator+(const Amount& a, const Amount& b) { return arithmetic(Op::Add, a, b); }
    friend Amount operator-(const Amount& a, const Amount& b) { return arithmetic(Op::Sub, a, b); }
    friend Amount operator*(const Amount& a, const Amount& b) { return arithmetic(Op::Mul, a, b); }
    // Comparisons give the truth value of the interpreter's comparison.
    friend bool operator<(const Amount& a, const Amount& b) { return compare(Py_LT, a, b); }
    friend bool operator<=(const Amount& a, const Amount& b) { return compare(Py_LE, a, b); }
    friend bool operator>(const Amount& a, const Amount& b) { return compare(Py_GT, a, b); }
    friend bool operator>=(const Amount& a, const Amount& b) { return compare(Py_GE, a, b); }
    friend bool operator==(const Amount& a, const Amount& b) { return compare(Py_EQ, a, b); }
    friend bool operator!=(const Amount& a, const Amount& b) { return compare(Py_NE, a, b); }

    // round(x, 2) with `round` the given callable for anything not native.
    friend Amount round_cents(const Amount& a, PyObject* round) {
        if (a.kind_ == Kind::Int) return integer(a.i_);
        if (a.kind_ == Kind::Float) {
            if (auto fast = round_cents_fast(a.d_)) return real(*fast);
        }
        return interpreter_round(a, round);
    }

private:
    enum class Kind : unsigned char { Int, Float, Object };
    enum class Op : unsigned char { Add, Sub, Mul };
    Amount(Kind kind, std::int64_t i, double d) noexcept : kind_(kind), i_(i), d_(d) {}

    // Ints a double holds exactly: the interpreter's int-float arithmetic
    // converts them without loss, so native doubles give its result.
    static constexpr std::int64_t kExactDouble = std::int64_t{1} << 53;

    // Both operands as doubles when the interpreter would compute in floats.
    static bool as_doubles(const Amount& a, const Amount& b, double& x, double& y) noexcept {
        auto one = [](const Amount& v, double& out) {
            if (v.kind_ == Kind::Float) {
                out = v.d_;
                return true;
            }
            if (v.kind_ == Kind::Int && v.i_ >= -kExactDouble && v.i_ <= kExactDouble) {
                out = static_cast<double>(v.i_);
                return true;
            }
            return false;
        };
        return (a.kind_ == Kind::Float || b.kind_ == Kind::Float) && one(a, x) && one(b, y);
    }

    static Amount arithmetic(Op op, const Amount& a, const Amount& b) {
        if (a.kind_ == Kind::Int && b.kind_ == Kind::Int) {
            // Native where it cannot overflow; the rest is the interpreter's big ints.
            const std::int64_t limit = op == Op::Mul ? std::int64_t{1} << 31 : std::int64_t{1} << 62;
            if (a.i_ > -limit && a.i_ < limit && b.i_ > -limit && b.i_ < limit) {
                return integer(op == Op::Add ? a.i_ + b.i_ : op == Op::Sub ? a.i_ - b.i_ : a.i_ * b.i_);
            }
        } else {
            double x, y;
            if (as_doubles(a, b, x, y)) return real(op == Op::Add ? x + y : op == Op::Sub ? x - y : x * y);
        }
        return interpreter_arithmetic(op, a, b);
    }

    static bool compare(int op, const Amount& a, const Amount& b) {
        auto native = [op](auto x, auto y) {
            switch (op) {
                case Py_LT: return x < y;
                case Py_LE: return x <= y;
                case Py_GT: return x > y;
                case Py_GE: return x >= y;
                case Py_EQ: return x == y;
                default: return x != y;
            }
        };
        if (a.kind_ == Kind::Int && b.kind_ == Kind::Int) return native(a.i_, b.i_);
        double x, y;
        if (as_doubles(a, b, x, y)) return native(x, y);
        return interpreter_compare(op, a, b);
    }

    static Amount interpreter_arithmetic(Op op, const Amount& a, const Amount& b);
    static bool interpreter_compare(int op, const Amount& a, const Amount& b);
    static Amount interpreter_round(const Amount& a, PyObject* round);

    Kind kind_;
    std::int64_t i_ = 0;
    double d_ = 0.0;
    pycore::Ref obj_;
};

// Rounding to cents, round(x, 2), with the interpreter's `round` that the
// module using the rules captured when it loaded: the money rules fetch
// nothing from a module of their own.
class Cents {
public:
    explicit Cents(PyObject* round) noexcept : round_(round) {}
    Amount operator()(const Amount& value) const { return round_cents(value, round_); }

private:
    PyObject* round_;  // borrowed: the module holds it for the process
};

}  // namespace morvane::rules
