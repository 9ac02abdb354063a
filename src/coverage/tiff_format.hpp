// Byte layout of the TIFF files that the ink-duct stage reads back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace inkhaven::coverage::tiff {

// Byte order mark (2) + magic 42 (2) + offset of the first directory (4).
inline constexpr size_t kHeaderSize = 2 + 2 + 4;
// Entry count at the start of a directory.
inline constexpr size_t kCountSize = 2;
// Tag (2) + field type (2) + value count (4) + value or offset (4).
inline constexpr size_t kEntrySize = 2 + 2 + 4 + 4;
// Values of at most this many bytes stand in the entry itself.
inline constexpr size_t kInlineValueSize = 4;

// Tags read by the ink-duct stage.
inline constexpr int kImageWidth = 256;
inline constexpr int kImageLength = 257;
inline constexpr int kBitsPerSample = 258;
inline constexpr int kCompression = 259;
inline constexpr int kFillOrder = 266;
inline constexpr int kStripOffsets = 273;
inline constexpr int kSamplesPerPixel = 277;
inline constexpr int kXResolution = 282;
inline constexpr int kYResolution = 283;
inline constexpr int kResolutionUnit = 296;

// Field types.
enum FieldType : uint16_t {
  kByte = 1,
  kAscii = 2,
  kShort = 3,
  kLong = 4,
  kRational = 5,
  kSByte = 6,
  kUndefined = 7,
  kSShort = 8,
  kSLong = 9,
  kSRational = 10,
};

struct FieldInfo {
  size_t size;  // bytes per value
  bool isSigned;
};

// Size and signedness of a field type; size 0 for a type the reader skips.
constexpr FieldInfo InfoOf(uint16_t type) {
  switch (type) {
    case kByte:
    case kAscii:
    case kUndefined:
      return {1, false};
    case kSByte:
      return {1, true};
    case kShort:
      return {2, false};
    case kSShort:
      return {2, true};
    case kLong:
      return {4, false};
    case kSLong:
      return {4, true};
    case kRational:
      return {8, false};
    case kSRational:
      return {8, true};
    default:
      return {0, false};
  }
}

}  // namespace inkhaven::coverage::tiff
