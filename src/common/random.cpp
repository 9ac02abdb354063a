/*
 * Supplies random bytes under two policies: RandomBytes ends the process when the system generator
 * fails, while NameBytes falls back to a clock-seeded one. The digits and the 64-bit value are
 * built on NameBytes, so they are for names and seeds, not secrets.
 */
#include "common/random.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

namespace inkhaven::common {

// TryRandomBytes comes from random_posix.cpp or random_windows.cpp.

std::vector<uint8_t> RandomBytes(size_t n) {
  auto secure = TryRandomBytes(n);
  if (!secure) std::abort();  // no secure randomness at all: nothing safe can go on
  return std::move(*secure);
}

std::vector<uint8_t> NameBytes(size_t n) {
  if (auto secure = TryRandomBytes(n)) return std::move(*secure);
  // The counter changes the seed even when two calls read the same clock values.
  static std::atomic<uint64_t> calls{0};
  uint64_t seed = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
                  static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                  (++calls * 0x9E3779B97F4A7C15ull);
  std::mt19937_64 gen(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

uint64_t RandomUint64() {
  auto b = NameBytes(8);
  uint64_t v;
  std::memcpy(&v, b.data(), 8);
  return v;
}

std::string RandomDigits(size_t n) {
  std::string out;
  auto b = NameBytes(n);
  // Keeps the last decimal digit of each byte: 237 gives '7'.
  for (uint8_t x : b) out += static_cast<char>('0' + x % 10);
  return out;
}

}  // namespace inkhaven::common
