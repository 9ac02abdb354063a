#include "common/random.hpp"

#include <cstring>

namespace inkhaven::common {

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
