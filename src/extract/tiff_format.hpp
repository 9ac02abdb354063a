// Byte layout of the extractor's TIFF headers, shared by the writer and the
// tests. Both headers are 1024 bytes, big-endian: the first half holds the
// file header and the one image file directory, the second half the
// entries' out-of-line values. Pixel data follow at kTiffDataOffset.
#pragma once

#include <cstdint>
#include <string_view>

namespace inkhaven::extract::tiff {

// The whole block before the pixels: file header, directory, values.
inline constexpr int kHeaderBlockSize = 1024;
inline constexpr int kDataOffset = kHeaderBlockSize;
// Byte order "MM", magic 42, first directory at 8.
inline constexpr uint8_t kFileHeader[8] = {0x4D, 0x4D, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08};
inline constexpr int kDirectoryOffset = 8;
// Entry count (2 bytes), then the entries.
inline constexpr int kFirstEntryOffset = kDirectoryOffset + 2;
// Tag (2) + type (2) + count (4) + value or offset (4).
inline constexpr int kEntrySize = 2 + 2 + 4 + 4;
inline constexpr int kEntryCount = 16;
// The next-directory offset (0) follows the entries.
inline constexpr int kNextDirectoryOffset = kFirstEntryOffset + kEntryCount * kEntrySize;  // 202
// Out-of-line values start in the second half.
inline constexpr int kValuesOffset = 512;

// Entry types.
inline constexpr uint16_t kAscii = 2;
inline constexpr uint16_t kShort = 3;
inline constexpr uint16_t kLong = 4;
inline constexpr uint16_t kRational = 5;

// Tags.
inline constexpr uint16_t kNewSubfileType = 254;
inline constexpr uint16_t kImageWidth = 256;
inline constexpr uint16_t kImageLength = 257;
inline constexpr uint16_t kBitsPerSample = 258;
inline constexpr uint16_t kCompression = 259;
inline constexpr uint16_t kPhotometric = 262;
inline constexpr uint16_t kDocumentName = 269;
inline constexpr uint16_t kMake = 271;
inline constexpr uint16_t kModel = 272;
inline constexpr uint16_t kStripOffsets = 273;
inline constexpr uint16_t kSamplesPerPixel = 277;
inline constexpr uint16_t kRowsPerStrip = 278;
inline constexpr uint16_t kStripByteCounts = 279;
inline constexpr uint16_t kXResolution = 282;
inline constexpr uint16_t kYResolution = 283;
inline constexpr uint16_t kPlanarConfiguration = 284;
inline constexpr uint16_t kResolutionUnit = 296;

// The texts of the Make and Model entries.
inline constexpr std::string_view kMakeText = "DeraDivez";
inline constexpr std::string_view kModelText = "ROREdidivuri";

// Where the grey header puts its out-of-line values: the empty document name
// (NUL + pad), Make (10), Model (13 + pad), then the two resolutions.
inline constexpr int kGrayDocumentName = 512;
inline constexpr int kGrayMake = 514;
inline constexpr int kGrayModel = 524;
inline constexpr int kGrayXResolution = 538;
inline constexpr int kGrayYResolution = 546;

// The RGB header: three 16-bit sample sizes, Make, Model + pad, resolutions.
inline constexpr int kRgbBitsPerSample = 512;
inline constexpr int kRgbMake = 518;
inline constexpr int kRgbModel = 528;
inline constexpr int kRgbXResolution = 542;
inline constexpr int kRgbYResolution = 550;

}  // namespace inkhaven::extract::tiff
