// Cryptographically random bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace inkhaven::common {

// `n` random bytes from the system's secure generator (aborts only if it is broken).
std::vector<uint8_t> RandomBytes(size_t n);
// `n` random decimal digits, for unique temporary names.
std::string RandomDigits(size_t n);
// A random unsigned 64-bit value.
uint64_t RandomUint64();

}  // namespace inkhaven::common
