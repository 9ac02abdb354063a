// Roller modes: 2-bit codes packed six to two bytes.
#include <fmt/format.h>

#include "protocol/protocol.hpp"
#include "protocol/internal.hpp"
#include "protocol/wire.hpp"

namespace inkhaven::protocol {

using internal::decodeModeReply;
using internal::packModes;
using internal::unpackModes;

using common::Result;

// A 2-bit code from unpackModes reaches the default only as 3, which ModeFrame refuses to send.
std::string ModeName(uint8_t code) {
  switch (code) {
    case kModeOff:
      return "OFF";
    case kModeManual:
      return "MANUAL";
    case kModeAuto:
      return "AUTO";
    default:
      return "RAW3";
  }
}

namespace internal {
// The masks keep a larger value from spilling into its neighbour's bits. Slots 2, 1, 0, 2, 1, 2
// give 2 + 4 + 0 + 128 = 0x86 and 1 + 8 = 0x09.
std::array<uint8_t, 2> packModes(const std::array<uint8_t, 6>& s) {
  return {static_cast<uint8_t>((s[0] & 3) | (s[1] & 3) << 2 | (s[2] & 3) << 4 | (s[3] & 3) << 6),
          static_cast<uint8_t>((s[4] & 3) | (s[5] & 3) << 2)};
}

// Each shift is done before its mask, so 0x86 and 0x09 give back 2, 1, 0, 2, 1, 2.
std::array<uint8_t, 6> unpackModes(uint8_t first, uint8_t second) {
  return {static_cast<uint8_t>(first & 3),      static_cast<uint8_t>(first >> 2 & 3),
          static_cast<uint8_t>(first >> 4 & 3), static_cast<uint8_t>(first >> 6 & 3),
          static_cast<uint8_t>(second & 3),     static_cast<uint8_t>(second >> 2 & 3)};
}
}  // namespace internal

namespace {
// The 4-byte block: IForm (2 bytes), then Ductor (2 bytes).
Modes fromBlock(std::span<const uint8_t> block) {
  return {unpackModes(block[0], block[1]), unpackModes(block[2], block[3])};
}
}  // namespace

Result<Modes> DecodeModeStatus(std::span<const uint8_t> payload) {
  // The length must match exactly, as fromBlock indexes four bytes without a check of its own.
  if (payload.size() != wire::kModeStatusPayload) {
    return common::Fail(
        common::Wrapf(ErrMalformed, "{}: mode status needs 8 data bytes; got {}", ErrMalformed, payload.size()));
  }
  // The block is the last four of the eight bytes; in a 4D reply it follows three bytes instead.
  return fromBlock(payload.subspan(4));
}

namespace internal {
Result<Modes> decodeModeReply(std::span<const uint8_t> payload) {
  if (payload.size() != wire::kModeReplyPayload) {
    return common::Fail(
        common::Wrapf(ErrMalformed, "{}: 4D reply needs 7 data bytes; got {}", ErrMalformed, payload.size()));
  }
  return fromBlock(payload.subspan(3));
}
}  // namespace internal

Result<Bytes> ModeFrame(const Modes& modes) {
  for (int s = 0; s < 6; ++s) {
    for (uint8_t code : {modes.IForm[s], modes.Ductor[s]}) {
      // Modes read from the press can hold a raw 3, and packModes would pack it without complaint,
      // so it is stopped here before a frame exists.
      if (code > kModeAuto) return common::Failf("slot {} has a mode that cannot be sent (raw {})", s + 1, code);
    }
  }
  auto iform = packModes(modes.IForm);
  auto ductor = packModes(modes.Ductor);
  // The same order as fromBlock reads: both IForm bytes, then both Ductor bytes.
  const uint8_t block[wire::kModeBlock] = {iform[0], iform[1], ductor[0], ductor[1]};
  return Frame(wire::kModeCommand, block);
}

}  // namespace inkhaven::protocol
