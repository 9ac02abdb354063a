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

// The preview's pixels as RGBA rows from the top, 4 bytes per pixel: palette
// indexes looked up in the fixed palette, BGR triples reordered. Fails for
// other bit counts and for negative or empty sizes.
[[nodiscard]] common::Result<std::vector<uint8_t>> PreviewRGBA(const Preview& preview);

// The preview as a PNG file.
[[nodiscard]] common::Result<std::string> PreviewPNG(const Preview& preview);

}  // namespace inkhaven::dem
