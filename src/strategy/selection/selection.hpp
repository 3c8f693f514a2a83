// Choosing the dozen and the column a round backs, from the three latest
// winning numbers (newest first). One rule serves both: back the first
// group (in the order 1, 2, 3) that did not come up, but keep the group
// backed last while the newest number keeps missing it; when every group
// came up, back the group of the oldest number. Each group kind records its
// last choice in a module-wide variable the host can read and set.
#pragma once
#include "strategy/module/state.hpp"

namespace morvane::strategy::selection {

using pycore::Ref;

// What tells dozens and columns apart.
struct Groups {
    // The i-th (0..11) number of group k (1..3), ascending.
    long (*number)(long k, int i);
    // The fallback group for the oldest of the three numbers, as the
    // interpreter computes it from that value.
    Ref (*fallback)(PyObject* oldest);
    // Spinwright's click on group k and its getter of group k.
    Ref (*click)(PyObject* casino, PyObject* table, PyObject* k);
    Ref (*get)(PyObject* k);
    // The module-wide record: last_click_1 or last_click_2.
    PyObject* const Names::*record;
};

extern const Groups dozens;
extern const Groups columns;

// click_at_best_dozen / click_at_best_column of one session: bound to its
// casino and table. A `best` equal to False (False or 0) makes a clicking
// call: one chip on the chosen group, record written after the click
// returned, result None. Any other `best` makes an announcing call: the
// choice is recorded and its numbers returned, nothing is clicked. A
// negative record makes either call do nothing and return None.
class Selection {
public:
    Selection(const Groups& groups, PyObject* casino, PyObject* table) noexcept
        : groups_(groups), casino_(casino), table_(table) {}

    Ref operator()(PyObject* results, PyObject* best) const;

private:
    int first_absent(PyObject* results) const;
    bool holds(long k, PyObject* value) const;
    Ref take(Ref k, PyObject* best) const;
    Ref keep(PyObject* record, PyObject* best) const;
    Ref numbers(PyObject* k) const;

    const Groups& groups_;
    PyObject* casino_;  // borrowed: the session's arguments outlive it
    PyObject* table_;
};

}  // namespace morvane::strategy::selection
