// Clean-up that calls into Python while an error is pending (closing a
// file, removing a temporary one): the pending error is set aside for the
// scope and put back when it ends, so it stays the one reported.
#pragma once
#include "pycore/python.hpp"

namespace morvane::pycore {

class ErrorScope {
public:
    ErrorScope() noexcept : saved_(PyErr_GetRaisedException()) {}
    ErrorScope(const ErrorScope&) = delete;
    ErrorScope& operator=(const ErrorScope&) = delete;
    // Puts the saved error back; an error the clean-up left is dropped.
    ~ErrorScope() { PyErr_SetRaisedException(saved_); }

    // Report the error the clean-up raised instead, with the saved one as
    // its context, as a with block reports an error of its exit. Without an
    // error raised, the saved one is put back.
    void keep_raised() noexcept {
        PyObject* raised = PyErr_GetRaisedException();
        if (raised == nullptr) return;
        PyException_SetContext(raised, saved_);  // steals the saved error
        saved_ = raised;
    }

private:
    PyObject* saved_;  // owned until handed back
};

}  // namespace morvane::pycore
