// Hashing, compression and encodings backed by OpenSSL, zlib and libpng.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace inkhaven::common {

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view data);

// gzip member of `data` at compression `level` (0..9), with `name` as the
// original file name in the header (none when empty) and a zero time stamp.
[[nodiscard]] Result<std::string> Gzip(std::string_view data, int level, std::string_view name = {});
// Decompresses a gzip stream (all members).
[[nodiscard]] Result<std::string> Gunzip(std::string_view data);

// Standard Base64 with padding.
std::string Base64Encode(std::string_view data);
// The bytes of strict standard Base64 (RFC 4648, "+/" alphabet, "="
// padding). Refuses a length that is not a multiple of 4, a character outside
// the alphabet, padding anywhere but at the end, and non-zero bits in the
// unused part of the last group. White space is not accepted.
[[nodiscard]] Result<std::string> Base64Decode(std::string_view text);

// A PNG of 8-bit RGBA pixels, rows top to bottom, `width`*4 bytes per row.
[[nodiscard]] Result<std::string> EncodePNG(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height);

}  // namespace inkhaven::common
