// The two configurations of the selection: dozens and columns.
#include "pycore/call.hpp"
#include "strategy/host/host.hpp"
#include "strategy/selection/compare.hpp"
#include "strategy/selection/selection.hpp"

namespace morvane::strategy::selection {
namespace {

// Dozen k holds 12k-11 .. 12k.
long dozen_number(long k, int i) { return 12 * k - 11 + i; }

// 1 + (r > 12) + (r > 24): 12 falls in dozen 1, 13 in dozen 2, 0 in dozen 1.
Ref dozen_fallback(PyObject* r) {
    long n = 1;
    if (compare(r, 12, Py_GT)) n += 1;
    if (compare(r, 24, Py_GT)) n += 1;
    return integer(n);
}

// Column k holds k, k+3, .. k+33.
long column_number(long k, int i) { return k + 3 * i; }

// m = r % 3; m + 3 when m is 0, else m: 0 gives column 3.
Ref column_fallback(PyObject* r) {
    Ref three = integer(3);
    Ref m = Ref::steal(PyNumber_Remainder(r, three.get()));
    if (compare(m.get(), 0, Py_EQ)) return Ref::steal(PyNumber_Add(m.get(), three.get()));
    return m;
}

}  // namespace

const Groups dozens{dozen_number, dozen_fallback, host::click_on_twelve, host::get_dozen, &Names::last_click_1};
const Groups columns{column_number, column_fallback, host::click_on_column, host::get_column, &Names::last_click_2};

}  // namespace morvane::strategy::selection
