// Texts the session hands to the host, created once per process.
#pragma once
#include "pycore/ref.hpp"

namespace morvane::texts {

// The strategy's name: the chart's label, field 2 of the record, the last
// value of the e-mail report.
inline PyObject* strategy_name() {
    static PyObject* const text = pycore::intern("Morvane");
    return text;
}

}  // namespace morvane::texts
