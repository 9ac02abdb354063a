// The 1024-byte TIFF headers the extractor puts in front of its separation
// and composite files (layout in tiff_format.hpp).
#pragma once

#include <cstdint>
#include <string>

namespace inkhaven::extract {

// Header of a grey file: 8-bit view files (bits 8) and 1-bit bitmaps
// (bits 1), white is zero, one strip of H rows at offset 1024. The strip
// byte count is H * ((bits * W' + 7) / 8), W' being W rounded up to a
// multiple of 8 for 1-bit files. Counts and resolutions keep their low 32
// bits.
std::string GrayTIFFHeader(int64_t width, int64_t height, int64_t bits, int64_t x_num, int64_t x_den, int64_t y_num,
                           int64_t y_den);

// Header of an RGB composite preview: 3 samples of 8 bits, one strip of
// W * H * 3 bytes. (The pixel bytes that follow are stored blue, green, red.)
std::string RGBTIFFHeader(int64_t width, int64_t height, int64_t x_num, int64_t x_den, int64_t y_num, int64_t y_den);

}  // namespace inkhaven::extract
