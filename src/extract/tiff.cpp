/*
 * Builds 1024-byte big-endian TIFF headers in memory, one layout for grey data and one for RGB. A
 * header function first puts the out-of-line values in the second half, keeps the offsets it gets
 * back, then writes the directory entries that use them and takes the finished string. The two
 * halves have their own write positions, so the order of calls decides the layout. Entries must
 * come in ascending tag order, as TIFF requires.
 */
#include "extract/tiff.hpp"

#include <string_view>

#include "extract/tiff_format.hpp"

namespace inkhaven::extract {
namespace {

// Builds a header: directory entries in the first half, out-of-line values
// in the second.
class tiffBuilder {
 public:
  // The zero fill is part of the format: it supplies the pad bytes after odd-length strings and
  // the zero next-directory offset behind the last entry. The entry count goes in before any entry
  // exists, so a header must add exactly 16 tags.
  tiffBuilder() : out_(tiff::kHeaderBlockSize, '\0') {
    for (int i = 0; i < 8; ++i) out_[i] = static_cast<char>(tiff::kFileHeader[i]);
    Put16(tiff::kDirectoryOffset, tiff::kEntryCount);
  }

  // One directory entry; a SHORT value sits in the first two value bytes.
  void tag(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    Put16(entry_, tag);
    Put16(entry_ + 2, type);
    Put32(entry_ + 4, count);
    // TIFF left-justifies a value shorter than four bytes: a single SHORT 8 is stored as 00 08 00
    // 00, where Put32 would give 00 00 00 08. Three SHORTs need six bytes, so there the value is
    // an offset.
    if (type == tiff::kShort && count == 1) {
      Put16(entry_ + 8, static_cast<uint16_t>(value));
    } else {
      Put32(entry_ + 8, value);
    }
    entry_ += tiff::kEntrySize;
  }

  struct Placed {
    uint32_t offset;
    uint32_t count;
  };
  // Writes the text and its NUL in the second half at the first NUL byte at
  // or after the write position, then moves to the next even position.
  Placed putString(std::string_view text) {
    int at = tiff::kValuesOffset + value_;
    while (at < tiff::kHeaderBlockSize && out_[at] != '\0') ++at;
    for (size_t i = 0; i < text.size(); ++i) out_[at + i] = text[i];
    out_[at + text.size()] = '\0';
    // The count includes the NUL, as the ASCII type requires: Make has 9 characters and count 10.
    Placed placed{static_cast<uint32_t>(tiff::kValuesOffset + value_), static_cast<uint32_t>(text.size() + 1)};
    value_ = at - tiff::kValuesOffset + static_cast<int>(text.size()) + 1;
    // TIFF wants value offsets even. In the grey header Model starts at 524 and takes 13 bytes, so
    // value_ goes from 25 to 26 and the X resolution lands at 538.
    value_ += value_ & 1;
    return placed;
  }
  // Raw 16-bit values in the second half (the RGB sample sizes).
  uint32_t putShorts(std::initializer_list<uint16_t> values) {
    uint32_t offset = static_cast<uint32_t>(tiff::kValuesOffset + value_);
    for (uint16_t v : values) {
      Put16(tiff::kValuesOffset + value_, v);
      value_ += 2;
    }
    return offset;
  }
  uint32_t putRational(int64_t num, int64_t den) {
    uint32_t offset = static_cast<uint32_t>(tiff::kValuesOffset + value_);
    Put32(tiff::kValuesOffset + value_, static_cast<uint32_t>(num));
    Put32(tiff::kValuesOffset + value_ + 4, static_cast<uint32_t>(den));
    value_ += 8;
    return offset;
  }

  std::string done() { return std::move(out_); }

 private:
  void Put16(int at, uint16_t v) {
    out_[at] = static_cast<char>(v >> 8);
    out_[at + 1] = static_cast<char>(v);
  }
  void Put32(int at, uint32_t v) {
    Put16(at, static_cast<uint16_t>(v >> 16));
    Put16(at + 2, static_cast<uint16_t>(v));
  }

  std::string out_;
  int entry_ = tiff::kFirstEntryOffset;
  // Counts from kValuesOffset, while entry_ counts from the start of the block.
  int value_ = 0;
};

}  // namespace

std::string GrayTIFFHeader(int64_t width, int64_t height, int64_t bits, int64_t x_num, int64_t x_den, int64_t y_num,
                           int64_t y_den) {
  tiffBuilder b;
  // The order of these puts gives the offsets 512, 514, 524, 538 and 546 listed in
  // tiff_format.hpp; a change here must be made there too.
  auto doc = b.putString("");
  auto make = b.putString(tiff::kMakeText);
  auto model = b.putString(tiff::kModelText);
  uint32_t xres = b.putRational(x_num, x_den);
  uint32_t yres = b.putRational(y_num, y_den);
  // One-bit rows fill whole bytes: width 10 gives row_width 16 and 2 bytes a row, while 8-bit data
  // of that width takes 10.
  const int64_t row_width = bits == 1 ? (width + 7) / 8 * 8 : width;
  const int64_t row_bytes = (bits * row_width + 7) / 8;
  // The unsigned product wraps without undefined behaviour before the cut to 32 bits: 70000 rows
  // of 70000 bytes make 4900000000, stored as 605032704.
  const auto strip_bytes = static_cast<uint32_t>(static_cast<uint64_t>(height) * static_cast<uint64_t>(row_bytes));
  const auto w = static_cast<uint32_t>(width);
  const auto h = static_cast<uint32_t>(height);
  b.tag(tiff::kNewSubfileType, tiff::kLong, 1, 0);
  b.tag(tiff::kImageWidth, tiff::kLong, 1, w);
  b.tag(tiff::kImageLength, tiff::kLong, 1, h);
  b.tag(tiff::kBitsPerSample, tiff::kShort, 1, static_cast<uint32_t>(bits));
  b.tag(tiff::kCompression, tiff::kShort, 1, 1);
  b.tag(tiff::kPhotometric, tiff::kShort, 1, 0);
  b.tag(tiff::kDocumentName, tiff::kAscii, doc.count, doc.offset);
  b.tag(tiff::kMake, tiff::kAscii, make.count, make.offset);
  b.tag(tiff::kModel, tiff::kAscii, model.count, model.offset);
  b.tag(tiff::kStripOffsets, tiff::kLong, 1, tiff::kDataOffset);
  b.tag(tiff::kRowsPerStrip, tiff::kLong, 1, h);
  b.tag(tiff::kStripByteCounts, tiff::kLong, 1, strip_bytes);
  b.tag(tiff::kXResolution, tiff::kRational, 1, xres);
  b.tag(tiff::kYResolution, tiff::kRational, 1, yres);
  b.tag(tiff::kPlanarConfiguration, tiff::kShort, 1, 1);
  b.tag(tiff::kResolutionUnit, tiff::kShort, 1, 2);
  return b.done();
}

std::string RGBTIFFHeader(int64_t width, int64_t height, int64_t x_num, int64_t x_den, int64_t y_num, int64_t y_den) {
  tiffBuilder b;
  uint32_t bits = b.putShorts({8, 8, 8});
  auto make = b.putString(tiff::kMakeText);
  auto model = b.putString(tiff::kModelText);
  uint32_t xres = b.putRational(x_num, x_den);
  uint32_t yres = b.putRational(y_num, y_den);
  const auto w = static_cast<uint32_t>(width);
  const auto h = static_cast<uint32_t>(height);
  b.tag(tiff::kNewSubfileType, tiff::kLong, 1, 0);
  b.tag(tiff::kImageWidth, tiff::kLong, 1, w);
  b.tag(tiff::kImageLength, tiff::kLong, 1, h);
  b.tag(tiff::kBitsPerSample, tiff::kShort, 3, bits);
  b.tag(tiff::kCompression, tiff::kShort, 1, 1);
  b.tag(tiff::kPhotometric, tiff::kShort, 1, 2);
  b.tag(tiff::kMake, tiff::kAscii, make.count, make.offset);
  b.tag(tiff::kModel, tiff::kAscii, model.count, model.offset);
  b.tag(tiff::kStripOffsets, tiff::kLong, 1, tiff::kDataOffset);
  b.tag(tiff::kSamplesPerPixel, tiff::kShort, 1, 3);
  b.tag(tiff::kRowsPerStrip, tiff::kLong, 1, h);
  b.tag(tiff::kStripByteCounts, tiff::kLong, 1,
        static_cast<uint32_t>(static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3u));
  b.tag(tiff::kXResolution, tiff::kRational, 1, xres);
  b.tag(tiff::kYResolution, tiff::kRational, 1, yres);
  b.tag(tiff::kPlanarConfiguration, tiff::kShort, 1, 1);
  b.tag(tiff::kResolutionUnit, tiff::kShort, 1, 2);
  return b.done();
}

}  // namespace inkhaven::extract
