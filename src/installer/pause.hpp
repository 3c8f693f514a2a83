// A short wait between two tries, through the interpreter's time.sleep: the
// lock is released meanwhile and Ctrl-C ends it.
#pragma once
#include "pycore/ref.hpp"

namespace morvane::installer {

void pause(double seconds);

}  // namespace morvane::installer
