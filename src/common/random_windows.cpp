#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>

#include "common/random.hpp"

namespace inkhaven::common {

std::vector<uint8_t> RandomBytes(size_t n) {
  std::vector<uint8_t> out(n);
  size_t done = 0;
  while (done < n) {
    ULONG chunk = static_cast<ULONG>(n - done > (1u << 30) ? (1u << 30) : n - done);
    if (BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
      std::abort();  // no secure randomness at all: nothing safe can go on
    }
    done += chunk;
  }
  return out;
}

}  // namespace inkhaven::common
