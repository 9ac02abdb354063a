// The special-colour table of the composite preview: for each special colour
// 1..8, the inverted display colour (255 - red, 255 - green, 255 - blue) that
// a full-ink pixel of that separation subtracts from the preview.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "common/error.hpp"

namespace inkhaven::extract {

// Entry n-1 belongs to special colour n.
using Specials = std::array<std::array<uint8_t, 3>, 8>;

// The table used when no Specials.cfg is given, and the starting point of
// ParseSpecialsCfg.
inline constexpr Specials kDefaultSpecials = {{
    {255, 127, 191},
    {0, 127, 255},
    {127, 191, 255},
    {127, 127, 0},
    {255, 127, 127},
    {0, 127, 63},
    {127, 0, 127},
    {127, 0, 0},
}};

// Parses the bytes of a Specials.cfg file. Lines "SPn r:g:b" (n 1..8, key in
// any case, values separated by runs of spaces, ':', TABs or LFs) whose three
// values all lie in 0..255 set entry n to (255-r, 255-g, 255-b); every other
// line is ignored, so an empty file gives kDefaultSpecials. Fails only with
// the unsupported-input error of a value token of 20 or more bytes.
common::Result<Specials> ParseSpecialsCfg(std::string_view data);

}  // namespace inkhaven::extract
