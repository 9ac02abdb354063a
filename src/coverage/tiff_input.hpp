// Readers for the two TIFF files the ink-duct stage takes from the extractor:
// the 1-bit separation bitmap and the composite RGB preview. They accept
// exactly what the legacy ink-duct program could read and refuse everything
// else with a message (see coverage/refused.hpp).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <array>
#include <vector>

#include "common/error.hpp"
#include "coverage/geometry.hpp"
#include "thumbnail/thumbnail.hpp"

namespace inkhaven::coverage {

enum class TagKind { Int = 0, Rational = 1, Bytes = 2 };

// One value of a TIFF tag.
struct TagValue {
  TagKind Kind = TagKind::Int;
  int64_t Int = 0;           // TagKind::Int
  int64_t Num = 0, Den = 0;  // TagKind::Rational
  std::string Bytes;         // TagKind::Bytes (an ASCII field, as stored)

  // "(num, den)" for a rational, the quoted bytes form for bytes, else the
  // decimal integer.
  std::string String() const;
  bool IsInt(int64_t v) const { return Kind == TagKind::Int && Int == v; }
};

using TiffTags = std::map<int, std::vector<TagValue>>;

// The tags of the first directory. Refuses a missing header, a truncated
// directory and a tag whose data lies outside the file; entries of unknown
// field types are skipped, and a repeated tag keeps its last entry.
[[nodiscard]] common::Result<TiffTags> ReadTiffTags(std::string_view data);

// The image of a 1-bit separation TIFF.
struct BilevelInput {
  std::span<const uint8_t> Pixels;  // view into the file bytes: rows of (Width + 7) / 8 bytes
  int64_t Width = 0;
  int64_t Height = 0;
  Rational XRes, YRes;  // pixels per inch
};

// Reads a bitmap TIFF: one uncompressed strip, 1 bit per sample, FillOrder
// 1, resolution in inches or centimetres. The result's Pixels point into
// `data`, which must outlive it. Refusals name what is not modelled; the
// other errors carry the legacy classes ("TypeError", "IndexError").
[[nodiscard]] common::Result<BilevelInput> ZorevarBilevelInput(std::string_view data);

// Pixels per inch from a TIFF resolution: unit 3 (centimetre) is converted
// in 32-bit arithmetic, every other unit is returned unchanged.
Rational TiffResolutionRational(int64_t num, int64_t den, int64_t unit);

// [start, end) of a slice of a sequence of `length` items with Python's
// bounds rules; end is never below start.
std::pair<int64_t, int64_t> pySliceBounds(int64_t start, int64_t end, int64_t length);

// The composite preview: three bytes a pixel, one strip, no compression;
// the colour source of the DEM preview. Holds a view of the file bytes,
// which must outlive it. Pixel() remembers the first failure; a value is used
// by one thread at a time.
class CompositePreviewTiff : public thumbnail::Source {
 public:
  int64_t Width() const override { return width_; }
  int64_t Height() const override { return height_; }
  int64_t Offset() const { return offset_; }

  // The three bytes of the pixel at row y, column x, in file order (the
  // extractor's red, green, blue slots, which the sampler reads as blue,
  // green, red). An index below 0 counts from the end of the file; one still
  // outside the file fails with "IndexError".
  [[nodiscard]] common::Result<std::array<uint8_t, 3>> PixelAt(int64_t y, int64_t x) const;
  // PixelAt, with zeros on failure; the first failure is kept for Err().
  std::array<uint8_t, 3> Pixel(int64_t y, int64_t x) const override;
  // Row y of the image inside the file (checked when the file was read), or
  // nullptr for rows outside the image and files with a negative offset.
  const uint8_t* Row(int64_t y) const override;
  // The first failure of Pixel(), if any.
  const std::optional<common::Error>& Err() const { return err_; }

 private:
  friend common::Result<CompositePreviewTiff> NewCompositePreviewTiff(std::string_view data);
  int64_t width_ = 0;
  int64_t height_ = 0;
  int64_t offset_ = 0;
  int64_t spp_ = 3;
  std::string_view data_;
  mutable std::optional<common::Error> err_;
};

// Reads the header of a composite preview TIFF. Refuses a file without
// width, height or strip offset, with other than 3 samples per pixel, or
// shorter than its pixels.
[[nodiscard]] common::Result<CompositePreviewTiff> NewCompositePreviewTiff(std::string_view data);

}  // namespace inkhaven::coverage
