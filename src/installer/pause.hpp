// A short wait between two tries, through the interpreter's time.sleep: the
// lock is released meanwhile and Ctrl-C ends it.
#pragma once
#include "pycore/ref.hpp"

namespace installer {

void pause(double seconds);

}  // namespace installer
