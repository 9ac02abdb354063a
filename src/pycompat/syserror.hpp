// Platform side of the operating-system errors (syserror_posix.cpp,
// syserror_windows.cpp).
#pragma once

#include <string>
#include <string_view>

namespace inkhaven::pycompat::detail {

// The system's own message for an error number, as the platform words it.
std::string SystemMessage(int number);
// The operating-system class of a system error number of this platform.
std::string_view SysErrorClass(int number);

}  // namespace inkhaven::pycompat::detail
