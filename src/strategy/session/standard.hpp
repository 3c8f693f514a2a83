// The standard facilities a live session uses, each reached through the
// module's global of that name at the moment of use (`time`, `random`,
// `datetime`), so a host or a test that rebinds one is honoured.
#pragma once
#include "pycore/ref.hpp"

namespace morvane::strategy::standard {

// time.sleep(seconds): a whole number of seconds goes as an int.
void pause(long seconds);
void pause(double seconds);
// time.time()
pycore::Ref wall_clock();
// random.randint(a, b)
pycore::Ref draw(long a, long b);
// datetime.now().strftime(pattern): the local date and time now, written out.
pycore::Ref now_formatted(const char* pattern);

}  // namespace morvane::strategy::standard
