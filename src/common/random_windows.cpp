/*
 * Fills the buffer from the system's preferred generator, piece by piece, and discards it all if
 * one piece fails.
 */
#include <windows.h>
#include <bcrypt.h>

#include "common/random.hpp"

namespace inkhaven::common {

Result<std::vector<uint8_t>> TryRandomBytes(size_t n) {
  std::vector<uint8_t> out(n);
  size_t done = 0;
  while (done < n) {
    // ULONG has 32 bits, so a larger size is split: 3 GiB takes three calls.
    ULONG chunk = static_cast<ULONG>(n - done > (1u << 30) ? (1u << 30) : n - done);
    if (BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
      return Failf("the secure random source failed");
    }
    done += chunk;
  }
  return out;
}

}  // namespace inkhaven::common
