#include "common/random.hpp"

#include <cstdlib>
#include <cstring>

#include <openssl/rand.h>

namespace inkhaven::common {

std::vector<uint8_t> RandomBytes(size_t n) {
  std::vector<uint8_t> out(n);
  if (n != 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
    std::abort();  // no secure randomness at all: nothing safe can go on
  }
  return out;
}

uint64_t RandomUint64() {
  auto b = RandomBytes(8);
  uint64_t v;
  std::memcpy(&v, b.data(), 8);
  return v;
}

std::string RandomDigits(size_t n) {
  std::string out;
  auto b = RandomBytes(n);
  for (uint8_t x : b) out += static_cast<char>('0' + x % 10);
  return out;
}

}  // namespace inkhaven::common
