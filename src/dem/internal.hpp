// Helpers shared by the DEM writer and reader; not part of the module's API.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "dem/dem.hpp"

namespace inkhaven::dem::internal {

inline void PutU16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

inline void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Little-endian numbers at `at`; the caller has checked that the bytes exist.
inline uint16_t GetU16(std::string_view data, int64_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(data[at]) | static_cast<uint8_t>(data[at + 1]) << 8);
}

inline uint32_t GetU32(std::string_view data, int64_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(data[at + i]);
  return v;
}

// Reads one preview bitmap that starts at `base` in the file, appending the
// spans of its fields to `spans`. Messages begin with `name`.
[[nodiscard]] common::Result<Preview> parsePreviewBMP(std::string_view bytes, int64_t base, const std::string& name,
                                                      std::vector<Span>& spans);

}  // namespace inkhaven::dem::internal
