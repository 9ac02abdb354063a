// A parsed DEM file as JSON and its preview as a picture, for inspecting
// files from the command line (inkhaven dem-info).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "dem/dem.hpp"

namespace inkhaven::dem {

// The header, both id blocks, both banks by slot, the preview layout, index
// and sizes; with `with_spans` also every described byte range.
common::Json DescribeDEM(const Parsed& parsed, bool with_spans);

// The largest preview width and height that is shown.
inline constexpr int64_t kMaxPreviewSide = 4096;

// The preview's pixels as RGBA rows from the top, 4 bytes per pixel. The
// stored rows run bottom-up, each padded to 4 bytes; 8-bit pixels are looked
// up in the fixed palette, 24-bit ones are blue, green, red. Every pixel read
// is opaque; one whose bytes lie past the end of the data stays transparent
// black. Fails for a width or height outside 1..kMaxPreviewSide and for a
// depth other than 8 or 24 bits.
[[nodiscard]] common::Result<std::vector<uint8_t>> PreviewRGBA(const Preview& preview);

// The preview as a PNG file.
[[nodiscard]] common::Result<std::string> PreviewPNG(const Preview& preview);

}  // namespace inkhaven::dem
