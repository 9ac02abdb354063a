// The DEM preview: a colour source sampled down to at most a configured number
// of pixels along its longer side, turned by the press's rotation, and stored
// as 8-bit palette indexes or 24-bit colours in bottom-up bitmap order.
//
// Errors carry a legacy class name ("ValueError", "NotImplementedError", or
// the errors of pycompat::TruncInt64); no partial DIB is ever returned.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace inkhaven::thumbnail {

using common::Result;

// A colour image to sample from.
class Source {
 public:
  virtual ~Source() = default;
  virtual int64_t Width() const = 0;
  virtual int64_t Height() const = 0;
  // Blue, green, red of the pixel; row and column lie inside the image.
  virtual std::array<uint8_t, 3> Pixel(int64_t row, int64_t column) const = 0;
  // The pixels of a row inside the image as three bytes each, in Pixel's
  // order, when the source holds them so; nullptr sends the reader to Pixel.
  virtual const uint8_t* Row(int64_t /*row*/) const { return nullptr; }
};

// One separation's plane: Width*Height bytes in rows, 255 = no ink.
struct SeparationPlane {
  std::string Name;
  int64_t Width = 0;
  int64_t Height = 0;
  std::string Pixels;
};

// The canonical spelling ("Cyan", "Magenta", "Yellow", "Black") of a process
// colour name, compared with ASCII letters folded; nullopt for others.
std::optional<std::string> ProcessName(std::string_view name);

// A colour source made of the four process planes (missing ones hold no ink).
class PreviewImage : public Source {
 public:
  int64_t Width() const override { return width_; }
  int64_t Height() const override { return height_; }
  std::array<uint8_t, 3> Pixel(int64_t row, int64_t column) const override;

 private:
  friend Result<PreviewImage> NewPreviewImage(const std::vector<SeparationPlane>& planes);
  int64_t width_ = 0;
  int64_t height_ = 0;
  // Cyan, Magenta, Yellow, Black; planes not given share one plane of 255s.
  std::array<std::shared_ptr<const std::string>, 4> planes_;
};

// The preview image of the separations; all must be process colours of one
// size, each at most once.
[[nodiscard]] Result<PreviewImage> NewPreviewImage(const std::vector<SeparationPlane>& planes);

// A device-independent bitmap; row 0 of Pixels is the bottom row.
struct DIB {
  int64_t Width = 0;
  int64_t Height = 0;
  int64_t Stride = 0;  // bytes per row
  int64_t Bits = 0;    // 8 or 24
  std::string Pixels;  // Height * Stride bytes
};

struct ScaledSize {
  double Scale = 1;
  int64_t Width = 0;
  int64_t Height = 0;
};
// The scale that brings the longer side down to `maximum` (none when
// maximum <= 0 or the image is already small enough) and the new size.
[[nodiscard]] Result<ScaledSize> ScaleAndSize(int64_t width, int64_t height, int64_t maximum);

// Bytes per row: width*bits/8 padded to 4 unless already on a 32-bit boundary.
int64_t RowStride(int64_t width, int64_t bits);

// The source rows and columns sampled for `count` output rows or columns.
// Rows carry the fraction forward while columns add the scale up, so the two
// may differ by one for the same index.
[[nodiscard]] Result<std::vector<int64_t>> SourceRows(int64_t count, double scale);
[[nodiscard]] Result<std::vector<int64_t>> SourceColumns(int64_t count, double scale);

// Samples `source` with sampling type 0..3 (see MakeDIB) into a DIB of
// 8 or 24 bits per pixel.
[[nodiscard]] Result<DIB> SampleDIB(const Source& source, int type, int64_t maximum, int64_t bits);

// The preview of a surface: nullopt when not enabled. `angle` is the press
// rotation (0, 90, 180, 270) and with `back` gives the sampling type; bits
// 8..15 mean 8-bit and 24..31 24-bit output. Samples `source` when given,
// else the preview image of `planes`.
[[nodiscard]] Result<std::optional<DIB>> MakeDIB(const std::vector<SeparationPlane>& planes, bool enabled,
                                                 int64_t maximum, int64_t bits, int64_t angle, bool back,
                                                 const Source* source);

}  // namespace inkhaven::thumbnail
