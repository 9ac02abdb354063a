#include <cstdlib>

#include <openssl/rand.h>

#include "common/random.hpp"

namespace inkhaven::common {

std::vector<uint8_t> RandomBytes(size_t n) {
  std::vector<uint8_t> out(n);
  if (n != 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
    std::abort();  // no secure randomness at all: nothing safe can go on
  }
  return out;
}

}  // namespace inkhaven::common
