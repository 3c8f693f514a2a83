// An amount of money as the interpreter sees it: an int stays an int, a float
// a float, with the interpreter's arithmetic and comparisons. Exact ints that
// fit 64 bits and exact floats are computed natively; anything else (big
// ints, subclasses, the host's own number types, hostile objects) goes
// through the interpreter, so its result and its errors are the interpreter's.
#pragma once
#include "pycore/ref.hpp"

#include <cstdint>

namespace morvane {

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

    friend Amount operator+(const Amount& a, const Amount& b);
    friend Amount operator-(const Amount& a, const Amount& b);
    friend Amount operator*(const Amount& a, const Amount& b);
    // Comparisons give the truth value of the interpreter's comparison.
    friend bool operator<(const Amount& a, const Amount& b);
    friend bool operator<=(const Amount& a, const Amount& b);
    friend bool operator>(const Amount& a, const Amount& b);
    friend bool operator>=(const Amount& a, const Amount& b);
    friend bool operator==(const Amount& a, const Amount& b);
    friend bool operator!=(const Amount& a, const Amount& b);

    // round(x, 2) with `round` the given callable for anything not native.
    friend Amount round_cents(const Amount& a, PyObject* round);

private:
    enum class Kind : unsigned char { Int, Float, Object };
    Amount(Kind kind, std::int64_t i, double d) noexcept : kind_(kind), i_(i), d_(d) {}
    static Amount wrap(pycore::Ref object);

    Kind kind_;
    std::int64_t i_ = 0;
    double d_ = 0.0;
    pycore::Ref obj_;
};

}  // namespace morvane
