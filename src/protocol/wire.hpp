// Byte layout of the ink-key controller's frames, shared by the client, the
// simulator and the fake press.
//
// frame = opcode (1) + length (1) + payload (length - 1) + checksum (1)
// length counts the bytes after itself (payload + checksum); the checksum is
// the XOR of every byte before it, so the XOR of a whole frame is 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace inkhaven::protocol::wire {

inline constexpr size_t kHeaderSize = 1 + 1;               // opcode, length
inline constexpr size_t kFrameOverhead = kHeaderSize + 1;  // + checksum
inline constexpr size_t kMaxPayload = 254;

// Single control bytes the controller answers commands with.
inline constexpr uint8_t kACK = 0x06;
inline constexpr uint8_t kNAK = 0x15;
inline constexpr uint8_t kRetry = 0x16;  // "send it again"; never obeyed

// Opcodes Inkhaven sends.
inline constexpr uint8_t kConfigQuery = 0x10;
inline constexpr uint8_t kValuesQuery = 0x12;
inline constexpr uint8_t kAltValuesQuery = 0x13;
inline constexpr uint8_t kModeQuery = 0x14;
inline constexpr uint8_t kModeCommand = 0x4D;
inline constexpr uint8_t kAbsoluteKeys = 0xB9;

// Payload sizes.
inline constexpr size_t kValuesStatusBytes = 4;  // before the key rows of a values reply
inline constexpr size_t kModeBlock = 4;          // IForm (2) + Ductor (2)
inline constexpr size_t kModeStatusPayload = 4 + kModeBlock;
inline constexpr size_t kModeReplyPayload = 3 + kModeBlock;

// Search limits: stray bytes skipped before a reply, and bytes collected by Drain.
inline constexpr size_t kMaxStrayBytes = 1024;

}  // namespace inkhaven::protocol::wire
