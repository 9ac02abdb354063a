// Byte layout of a DEM file, shared by the writer and the reader.
//
// A DEM file is a fixed 2424-byte record (header, two id blocks, two banks of
// key values), optionally followed by a preview index and preview bitmaps.
// All numbers are little-endian; the header is ASCII.
#pragma once

#include <cstdint>

namespace inkhaven::dem {

// Header: "%04d%02d D%08d" of press code, key count and file id.
inline constexpr int64_t kHeaderSize = 4 + 2 + 1 + 1 + 8;
inline constexpr int64_t kPressCodeOffset = 0, kPressCodeSize = 4;
inline constexpr int64_t kKeysOffset = 4, kKeysSize = 2;
inline constexpr int64_t kSpaceOffset = 6;
inline constexpr int64_t kTagOffset = 7;
inline constexpr int64_t kFileIDOffset = 8, kFileIDSize = 8;

// Id block: one colour id byte per press unit, then four zero bytes.
inline constexpr int64_t kSlotsPerBank = 12;
inline constexpr int64_t kIDBytes = kSlotsPerBank;
inline constexpr int64_t kIDPadSize = 4;
inline constexpr int64_t kIDBlockSize = kIDBytes + kIDPadSize;
inline constexpr int64_t kIDBlocksOffset = kHeaderSize;

// Slot: the key values (at most 96), zeros up to byte 96, a 3-byte zero trailer.
inline constexpr int64_t kMaxKeys = 96;
inline constexpr int64_t kSlotTrailerSize = 3;
inline constexpr int64_t kSlotSize = kMaxKeys + kSlotTrailerSize;
inline constexpr int64_t kBankSize = kSlotsPerBank * kSlotSize;              // 1188
inline constexpr int64_t kBanksOffset = kIDBlocksOffset + 2 * kIDBlockSize;  // 48

// The record ends after the second bank.
inline constexpr int64_t kRecordSize = kBanksOffset + 2 * kBankSize;  // 2424 = 0x978

// Preview index: pairs of u32 (offset, size); (0, 0) means no preview.
inline constexpr int64_t kIndexPairSize = 4 + 4;
inline constexpr int64_t kIndexOffset = kRecordSize;
// Where the first preview starts after the usual 16-byte index of two pairs.
inline constexpr int64_t kFirstPreviewOffset = kIndexOffset + 2 * kIndexPairSize;  // 2440

// Preview bitmap: 14-byte file header, 40-byte info header, 256-entry palette.
inline constexpr int64_t kBMPFileHeaderSize = 14;
inline constexpr int64_t kBMPInfoHeaderSize = 40;
inline constexpr int64_t kBMPHeadersSize = kBMPFileHeaderSize + kBMPInfoHeaderSize;  // 54
inline constexpr int64_t kPaletteEntries = 256;
inline constexpr int64_t kPaletteSize = kPaletteEntries * 4;              // blue, green, red, 0
inline constexpr int64_t kPixelsOffset = kBMPHeadersSize + kPaletteSize;  // 1078

}  // namespace inkhaven::dem
