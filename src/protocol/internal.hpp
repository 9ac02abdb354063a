// Helpers shared by the protocol's source files and tested on their own; not
// part of the module's interface.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "common/error.hpp"
#include "protocol/protocol.hpp"

namespace inkhaven::protocol::internal {

// No error for 1..6 units and 1..23 zones.
[[nodiscard]] common::Result<void> validCounts(int units, int zones);

// Six 2-bit codes in two bytes: slots 1-4 in the first (slot 1 in bits 0-1),
// slots 5-6 in bits 0-3 of the second.
std::array<uint8_t, 2> packModes(const std::array<uint8_t, 6>& slots);
// The reverse; bits 4-7 of the second byte are ignored.
std::array<uint8_t, 6> unpackModes(uint8_t first, uint8_t second);

// A framed 4D reply: 3 bytes, then the roller-mode block.
[[nodiscard]] common::Result<Modes> decodeModeReply(std::span<const uint8_t> payload);

}  // namespace inkhaven::protocol::internal
