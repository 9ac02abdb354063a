// Shared internals of the number primitives.
#pragma once

#include <string>

namespace inkhaven::pycompat::detail {

// strtod in the C locale: the nearest double (ties to even) of an ASCII float
// text; infinities beyond the range, zero below it.
double StrtodC(const std::string& ascii);

}  // namespace inkhaven::pycompat::detail
