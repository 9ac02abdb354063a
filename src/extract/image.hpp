// The pixel work of the image operator: orientation by the preview matrix,
// inversion to ink values and the dithering of 8-bit images to bitmaps.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "extract/legacy_crt.hpp"
#include "extract/vbuf.hpp"

namespace inkhaven::extract {

// The orientation code of the first four matrix entries ("none", "flip",
// "mirror", "flip+mirror", "cb10", "cbf0", "ccb0", "cd70"), after the buffer's
// W x H pixels have been transformed accordingly. A transform over pixels
// beyond the buffer's logical length (possible only when the 32-bit buffer
// size wrapped) raises the unsupported-input error instead.
std::string orient(vbuf& buf, const std::array<int64_t, 4>& m, int64_t width, int64_t height);

// The log line of a rotation code; empty for the other codes.
std::string_view RotationDescription(std::string_view code);

// Replaces each of the first min(count, len) bytes b by 255 - b.
void invert(vbuf& buf, int64_t count);

// The dither threshold of random number r (0..32767): r * (254/32767) - 127,
// truncated toward zero.
int32_t DitherThreshold(int r);

// Packs the W x H ink values into 1-bit rows (a row of ceil(W/8) bytes, bit
// 0x80 first), one random draw per pixel: a bit is set when v + threshold >=
// 128; of a partial last byte only its first pixel can set a bit. Empty for
// W <= 0 or H <= 0; raises IndexError "bytearray index out of range" when the
// buffer holds fewer than W x H bytes.
std::string ditherBuf(const vbuf& buf, int64_t width, int64_t height, MsvcRand& rng);

// The same over W x H ink values (bytes past the end count as 0), with the
// numbers that follow `rng`; the caller advances its own generator.
std::string ditherPixels(std::string_view pixels, int64_t width, int64_t height, MsvcRand rng);

}  // namespace inkhaven::extract
