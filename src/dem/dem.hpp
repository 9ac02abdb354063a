// DEM files: the record the press console reads (header, colour ids and ink
// key values for both sides), optionally followed by preview bitmaps.
//
// The writer (BuildDEM) and the reader (ParseDEM) share one layout
// (dem/layout.hpp); ParseDEM accepts exactly what BuildDEM writes. Every
// failure is a common::Error of class "DemFormatError", except the range
// checks of BMPHeader ("struct.error").
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace inkhaven::dem {

using common::Result;

struct Header {
  int64_t PressCode = 0;
  int64_t Keys = 0;
  int64_t FileID = 0;
};

struct IndexPair {
  int64_t Offset = 0;
  int64_t Size = 0;
};

// One described byte range of a parsed file.
struct Span {
  int64_t Offset = 0;
  int64_t Size = 0;
  std::string Name;
  std::string Kind;
};

struct Preview {
  int64_t Width = 0;
  int64_t Height = 0;
  int64_t BitsPerPixel = 0;
  std::string Pixels;  // the bytes after the palette, rows as stored
  // The 15 header fields after bf_type, by name ("bf_size", "width", ...).
  std::map<std::string, int64_t> Fields;
};

struct Parsed {
  dem::Header Header;
  std::array<std::array<uint8_t, 12>, 2> IDBlocks{};
  // Banks[b][s] holds the Keys key values of slot s of bank b.
  std::array<std::array<std::string, 12>, 2> Banks;
  std::string PreviewLayout;  // "none", "separate-without-preview" or "pairs"
  std::vector<IndexPair> PreviewIndex;
  // Preview p for index pair p; both empty unless the layout is "pairs".
  std::array<std::optional<Preview>, 2> Previews;
  std::vector<Span> Fields;  // sorted by offset, size, name, kind
};

// Which surface's data goes where in one output file: "front", "back",
// "zero" (an id block of zeros), "fill" (a bank of the residual ink level) or
// "" (no preview). The conversion driver resolves the names.
struct OutputFile {
  std::string Suffix;
  std::array<std::string, 2> IDs;
  std::array<std::string, 2> Banks;
  std::array<std::string, 2> Previews;
};

// The press code of a press type text: the code of the last known type text
// found in it (0 when none is).
int64_t PressCodeForType(std::string_view press_type);

// The 16-byte header "%04d%02d D%08d", cut to 16 bytes.
[[nodiscard]] Result<std::string> FormatHeader(int64_t press_code, int64_t keys, int64_t file_id);
// Reads a 16-byte header back; only texts that FormatHeader would write pass.
[[nodiscard]] Result<Header> ParseHeader(std::string_view bytes);

// Bytes per stored bitmap row: width*bits/8, padded to 4 bytes unless the
// row already ends on a 32-bit boundary.
int64_t RowBytes(int64_t width, int64_t bits);

// The 54 bytes of the BMP file and info headers; range errors are "struct.error".
[[nodiscard]] Result<std::string> BMPHeader(int64_t file_size, int64_t width, int64_t height, int64_t bits);
// A whole BMP: headers, the fixed palette and `pixels` unchanged. `pixels`
// must be exactly RowBytes(width, bits) * height bytes, rows in BMP order.
[[nodiscard]] Result<std::string> BuildPreviewBMP(int64_t width, int64_t height, std::string_view pixels, int64_t bits);
// The fixed 1024-byte palette every preview carries.
const std::string& Palette();

// One bank: 12 slots of `keys` values each, every slot padded to 99 bytes.
[[nodiscard]] Result<std::string> BuildBank(const std::vector<std::string>& slots, int64_t keys);

// The preview index for the previews that are present.
std::string BuildPreviewIndex(std::optional<std::string_view> p0, std::optional<std::string_view> p1, bool separate);

// A whole DEM file. `id_blocks` and `banks` must hold two entries each. When
// `previews_required` is false, `previews` must be empty and the file ends
// after the record; otherwise the index and the first two previews follow.
[[nodiscard]] Result<std::string> BuildDEM(int64_t press_code, int64_t keys, int64_t file_id,
                                           const std::vector<std::vector<int64_t>>& id_blocks,
                                           const std::vector<std::vector<std::string>>& banks,
                                           const std::vector<std::string>& previews, bool separate,
                                           bool previews_required);

// Reads a DEM file, checking every byte it interprets; a file that BuildDEM
// could not have written is refused with a "DemFormatError".
[[nodiscard]] Result<Parsed> ParseDEM(std::string_view data);

// The output files for the surfaces present.
std::vector<OutputFile> OutputPlan(bool front, bool back, bool separate, bool front_first);

}  // namespace inkhaven::dem
