// 128-bit integers for size checks that no 64-bit product from a file may
// overflow. The compiler's own type where it has one (64-bit targets); the
// 32-bit Windows build has none and uses Boost's fixed-width integer, which
// truncates division toward zero and gives remainders the dividend's sign, as
// the built-in type does.
#pragma once

#if defined(__SIZEOF_INT128__)
namespace inkhaven::common {
using Int128 = __int128;
using Uint128 = unsigned __int128;
}  // namespace inkhaven::common
#else
#include <boost/multiprecision/cpp_int.hpp>
namespace inkhaven::common {
using Int128 = boost::multiprecision::int128_t;
using Uint128 = boost::multiprecision::uint128_t;
}  // namespace inkhaven::common
#endif
