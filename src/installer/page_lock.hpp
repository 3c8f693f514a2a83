// A lock beside the page, held while it is read and rewritten, so that two
// installers importing at the same moment take turns and both edits land.
// It is the file `<page>.lock` (beside the page a symbolic link names),
// locked with the platform's advisory lock (flock, or msvcrt.locking on
// Windows) and removed again when released.
#pragma once
#include "pycore/ref.hpp"

namespace morvane::installer {

// The file that writing `path` changes: the page a symbolic link names
// (through any chain of links), else `path` itself.
pycore::Ref written_path(PyObject* os, PyObject* path);

class PageLock {
public:
    // Waits for the lock, checking for interrupts; a lock still held by
    // another installer after half a minute is a TimeoutError. Where the lock
    // file cannot be made (a missing or read-only folder, a path that is not
    // one; access still denied after a second) no lock is taken: reading or
    // writing the page then fails by itself with its own message.
    // `module` supplies the global `os`.
    PageLock(PyObject* module, PyObject* page);
    ~PageLock();
    PageLock(const PageLock&) = delete;
    PageLock& operator=(const PageLock&) = delete;

private:
    pycore::Ref os_, name_, file_;
};

}  // namespace morvane::installer
