/*
 * Fills the buffer from OpenSSL, where only a return of 1 is success; zero bytes need no call.
 */
#include <openssl/rand.h>

#include "common/random.hpp"

namespace inkhaven::common {

Result<std::vector<uint8_t>> TryRandomBytes(size_t n) {
  std::vector<uint8_t> out(n);
  if (n != 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) return Failf("the secure random source failed");
  return out;
}

}  // namespace inkhaven::common
