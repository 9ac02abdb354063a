/*
 * Makes a small 8-bit or 24-bit preview bitmap from Cyan, Magenta, Yellow and Black separations,
 * or from a Source the caller supplies. MakeDIB checks the settings, turns angle and side into one
 * of four sampling types and, without a Source, builds a PreviewImage from the planes. SampleDIB
 * then works out the reduced size and the source rows and columns to visit, and copies one source
 * pixel for each output pixel without averaging. Invalid input comes back as an Error.
 */
#include "thumbnail/thumbnail.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/ascii.hpp"
#include "dem/dem.hpp"
#include "pycompat/pycompat.hpp"

namespace inkhaven::thumbnail {

using common::Error;
using common::Fail;

namespace {

// The order is also the plane slot order: PreviewImage::Pixel reads slots 0 to 3 as c, m, y and k,
// so reordering the names would mix up the inks.
constexpr const char* kProcessNames[] = {"Cyan", "Magenta", "Yellow", "Black"};

std::unexpected<Error> ValueError(std::string message) {
  return Fail(Error(pycompat::kValueError, std::move(message)));
}

// Sampling type by rotation code (1 = 180, 2 = 90, 3 = 0, 4 = 270) and side.
int SamplingType(int code, bool back) {
  // Codes run from 1 to 4, so entry 0 is filler. Angle 90 has code 2 and gives type 1 on the front
  // and type 3 on the back; for each code the two sides differ by two types.
  static constexpr int kFront[] = {0, 2, 1, 0, 3};
  static constexpr int kBack[] = {0, 0, 3, 2, 1};
  return back ? kBack[code] : kFront[code];
}

}  // namespace

// Returns the table's spelling, so "CYAN" gives "Cyan". Other names give nullopt, which
// NewPreviewImage reports as a spot separation.
std::optional<std::string> ProcessName(std::string_view name) {
  const std::string folded = common::AsciiLower(name);
  for (const char* canonical : kProcessNames) {
    if (folded == common::AsciiLower(canonical)) return std::string(canonical);
  }
  return std::nullopt;
}

Result<PreviewImage> NewPreviewImage(const std::vector<SeparationPlane>& planes) {
  if (planes.empty()) return ValueError("No separations");
  PreviewImage img;
  // The first plane sets the size that the others must match.
  img.width_ = planes.front().Width;
  img.height_ = planes.front().Height;
  for (const auto& plane : planes) {
    auto canonical = ProcessName(plane.Name);
    if (!canonical) {
      return Fail(
          Error(pycompat::kNotImplementedError, "Spot separation " + pycompat::StrRepr(plane.Name) +
                                                    ": ROREdidivuri uses FUN_00408cf0.. with spot RGB values at "
                                                    "this+0xf3.., which this module does not model"));
    }
    const size_t slot =
        std::find(std::begin(kProcessNames), std::end(kProcessNames), *canonical) - std::begin(kProcessNames);
    // Checked on the canonical name, so "cyan" and "CYAN" together count as a duplicate.
    if (img.planes_[slot]) {
      return ValueError("Duplicate separation " + pycompat::StrRepr(*canonical) + " (names match case-insensitively)");
    }
    // Multiplied in 128 bits so that huge dimensions cannot wrap round and match the pixel count
    // by accident.
    if (static_cast<__int128>(plane.Pixels.size()) != static_cast<__int128>(plane.Width) * plane.Height) {
      return ValueError(fmt::format("{}: pixel count does not match {}x{}", *canonical, plane.Width, plane.Height));
    }
    if (plane.Width != img.width_ || plane.Height != img.height_) {
      return ValueError("All separations must have the same size");
    }
    img.planes_[slot] = std::make_shared<const std::string>(plane.Pixels);
  }
  std::shared_ptr<const std::string> blank;
  for (auto& p : img.planes_) {
    if (p) continue;
    if (!blank) {
      // 0xFF stands for no ink. The missing inks share one buffer, which is allocated when the
      // first gap is found.
      blank = std::make_shared<const std::string>(static_cast<size_t>(img.width_ * img.height_), '\xFF');
    }
    p = blank;
  }
  return img;
}

// Returns blue, green, red. Each row of weights adds up to 255, so four bytes of 255 give 255 *
// 255 * 255 >> 16 = 253, and a black byte of 0 gives 0 throughout. The largest product fits in 32
// bits. Row and column are not checked, so the caller must keep them inside the image.
std::array<uint8_t, 3> PreviewImage::Pixel(int64_t row, int64_t column) const {
  const size_t at = static_cast<size_t>(row * width_ + column);
  const uint32_t c = static_cast<uint8_t>((*planes_[0])[at]);
  const uint32_t m = static_cast<uint8_t>((*planes_[1])[at]);
  const uint32_t y = static_cast<uint8_t>((*planes_[2])[at]);
  const uint32_t k = static_cast<uint8_t>((*planes_[3])[at]);
  return {
      static_cast<uint8_t>((k * (46 * c + 73 * m + 136 * y)) >> 16),
      static_cast<uint8_t>((k * (91 * c + 149 * m + 15 * y)) >> 16),
      static_cast<uint8_t>((k * (226 * c + 17 * m + 12 * y)) >> 16),
  };
}

// The larger ratio is used for both sides, so the result fits and keeps its proportions. 1000x500
// with maximum 200 has ratios 5 and 2.5, giving scale 5 and 200x100. The scale is at least 1, so
// nothing is enlarged; a maximum of 0 or less keeps the full size.
Result<ScaledSize> ScaleAndSize(int64_t width, int64_t height, int64_t maximum) {
  double sx = 1, sy = 1;
  if (maximum > 0) {
    if (maximum < width) sx = static_cast<double>(width) / static_cast<double>(maximum);
    if (maximum < height) sy = static_cast<double>(height) / static_cast<double>(maximum);
  }
  ScaledSize s;
  s.Scale = std::max(sx, sy);
  INK_ASSIGN_OR_RETURN(auto w, pycompat::TruncInt64(static_cast<double>(width) / s.Scale));
  INK_ASSIGN_OR_RETURN(auto h, pycompat::TruncInt64(static_cast<double>(height) / s.Scale));
  s.Width = w;
  s.Height = h;
  return s;
}

// The same row rule as the DEM preview bitmaps.
int64_t RowStride(int64_t width, int64_t bits) { return dem::RowBytes(width, bits); }

// Steps by whole rows and carries the fraction forward. Scale 2.5 advances by 2, 3, 2 and gives
// rows 0, 2, 5, 7.
Result<std::vector<int64_t>> SourceRows(int64_t count, double scale) {
  std::vector<int64_t> rows;
  double acc = scale;
  int64_t pos = 0;
  for (int64_t k = 0; k < count; ++k) {
    rows.push_back(pos);
    INK_ASSIGN_OR_RETURN(auto t, pycompat::TruncInt64(acc));
    pos += t;
    acc = acc - static_cast<double>(t) + scale;
  }
  return rows;
}

// Truncates a running total instead of carrying a fraction, so rounding can differ from SourceRows
// for a scale that binary cannot hold exactly. Scale 2.5 also gives 0, 2, 5, 7.
Result<std::vector<int64_t>> SourceColumns(int64_t count, double scale) {
  std::vector<int64_t> cols;
  if (count <= 0) return cols;
  cols.push_back(0);
  double acc = scale;
  for (int64_t k = 1; k < count; ++k) {
    INK_ASSIGN_OR_RETURN(auto t, pycompat::TruncInt64(acc));
    cols.push_back(t);
    acc += scale;
  }
  return cols;
}

Result<DIB> SampleDIB(const Source& source, int type, int64_t maximum, int64_t bits) {
  if (bits != 8 && bits != 24) {
    return ValueError("Only NUMBER_OF_BITS 8..15 (8-bit) or 24..31 (24-bit) are consistent in FUN_00421fb0");
  }
  const int64_t W = source.Width(), H = source.Height();
  // Types 0 and 2 keep source rows as output rows. Types 1 and 3 swap the axes, so the size is
  // computed from height and width exchanged.
  const bool upright = type == 0 || type == 2;
  INK_ASSIGN_OR_RETURN(auto size, upright ? ScaleAndSize(W, H, maximum) : ScaleAndSize(H, W, maximum));
  const int64_t e = size.Width, g = size.Height;

  DIB dib;
  dib.Width = e;
  dib.Height = g;
  dib.Bits = bits;
  dib.Stride = RowStride(e, bits);
  const int64_t total = g * dib.Stride;
  // A thin source can shrink to a zero side: 1000x5 with maximum 100 gives 100x0. No pixels are
  // allocated then, and the loops below have nothing to write.
  if (total > 0) dib.Pixels.assign(static_cast<size_t>(total), '\0');
  const int64_t bpp = bits / 8;

  INK_ASSIGN_OR_RETURN(auto rows, SourceRows(upright ? g : e, size.Scale));
  INK_ASSIGN_OR_RETURN(auto cols, SourceColumns(upright ? e : g, size.Scale));

  // The loops walk the source, so each row pointer is fetched once; `dr` and `dc` say where the
  // pixel lands in the output.
  for (int64_t i = 0; i < static_cast<int64_t>(rows.size()); ++i) {
    const int64_t src_row = std::min((rows)[i], H - 1);
    const uint8_t* row_pixels = source.Row(src_row);
    for (int64_t j = 0; j < static_cast<int64_t>(cols.size()); ++j) {
      int64_t src_col = (cols)[j], dr = 0, dc = 0;
      switch (type) {
        case 0:
          // Type 0 reads columns from the right edge. With W = 10, columns 0, 2, 5, 7 become 9, 8,
          // 5, 3; the first needs its own case because W - 0 lies one past the end.
          src_col = j == 0 ? W - 1 : W - (cols)[j];
          dr = i;
          dc = j;
          break;
        case 1:
          dr = j;
          dc = i;
          break;
        case 2:
          dr = g - 1 - i;
          dc = j;
          break;
        default:
          dr = g - 1 - j;
          dc = e - 1 - i;
          break;
      }
      // Reads the row directly, three bytes to a pixel, when the source offers one and the column
      // is inside it; otherwise it asks for the single pixel.
      const auto bgr = row_pixels != nullptr && src_col >= 0 && src_col < W
                           ? std::array<uint8_t, 3>{row_pixels[src_col * 3], row_pixels[src_col * 3 + 1],
                                                    row_pixels[src_col * 3 + 2]}
                           : source.Pixel(src_row, src_col);
      char* out = dib.Pixels.data() + dr * dib.Stride + dc * bpp;
      if (bits == 8) {
        // Packs two bits of red, three of green and three of blue into one byte. Blue 0, green
        // 128, red 255 gives 0xC0 | 0x20 | 0 = 0xE0.
        out[0] = static_cast<char>((bgr[2] & 0xC0) | ((bgr[1] >> 5) << 3) | (bgr[0] >> 5));
      } else {
        out[0] = static_cast<char>(bgr[0]);
        out[1] = static_cast<char>(bgr[1]);
        out[2] = static_cast<char>(bgr[2]);
      }
    }
  }
  return dib;
}

Result<std::optional<DIB>> MakeDIB(const std::vector<SeparationPlane>& planes, bool enabled, int64_t maximum,
                                   int64_t bits, int64_t angle, bool back, const Source* source) {
  // Switched off is a success with an empty value, and the other arguments are not checked.
  if (!enabled) return std::optional<DIB>();
  int code = 0;
  switch (angle) {
    case 0:
      code = 3;
      break;
    case 90:
      code = 2;
      break;
    case 180:
      code = 1;
      break;
    case 270:
      code = 4;
      break;
    default:
      return ValueError("rotate must be 0, 90, 180 or 270");
  }
  if (bits < 0) return ValueError("NUMBER_OF_BITS must not be negative");
  // Rounds down to a multiple of 8: 31 becomes 24 and 15 becomes 8, while 7 becomes 0, which
  // SampleDIB refuses.
  bits &= ~int64_t{7};
  // Declared at this level because `source` may point into it until SampleDIB returns. When the
  // caller passes a Source, the planes are not looked at.
  std::optional<PreviewImage> own;
  if (source == nullptr) {
    INK_ASSIGN_OR_RETURN(auto img, NewPreviewImage(planes));
    own = std::move(img);
    source = &*own;
  }
  INK_ASSIGN_OR_RETURN(auto dib, SampleDIB(*source, SamplingType(code, back), maximum, bits));
  return std::optional<DIB>(std::move(dib));
}

}  // namespace inkhaven::thumbnail
