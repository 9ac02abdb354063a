// Cryptographically random bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace inkhaven::common {

// `n` bytes from the system's secure generator, or its failure.
Result<std::vector<uint8_t>> TryRandomBytes(size_t n);

// `n` random bytes from the system's secure generator (aborts only if it is
// broken); for secrets, which nothing else can stand in for.
std::vector<uint8_t> RandomBytes(size_t n);
// `n` bytes for names and seeds that need no secrecy: from the secure
// generator, or from one seeded with the clocks when that fails. Never fails.
std::vector<uint8_t> NameBytes(size_t n);
// `n` random decimal digits, for unique temporary names (from NameBytes).
std::string RandomDigits(size_t n);
// A random unsigned 64-bit value (from NameBytes).
uint64_t RandomUint64();

}  // namespace inkhaven::common
