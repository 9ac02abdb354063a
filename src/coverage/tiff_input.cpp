/*
 * Turns the raw bytes of a TIFF file into a checked view of its pixels. ReadTiffTags decodes the
 * first directory into a tag map, and both ZorevarBilevelInput and NewCompositePreviewTiff start
 * from that map, apply their own conditions and work out where the pixels lie. Small helpers pick
 * first values, supply defaults and map unexpected value kinds to the legacy error classes. Pixel
 * data is never copied, so the file bytes must stay alive as long as either result. The preview
 * object later answers pixel requests straight from those bytes, relying on the length check made
 * when it was built.
 */
#include "coverage/tiff_input.hpp"

#include <algorithm>

#include "common/int128.hpp"
#include "coverage/refused.hpp"
#include "coverage/tiff_format.hpp"
#include "pycompat/pycompat.hpp"

namespace inkhaven::coverage {

using common::Fail;
using pycompat::NewError;

namespace {

// Reads unsigned integers of the file's byte order.
class Reader {
 public:
  Reader(std::string_view data, bool big_endian) : data_(data), big_(big_endian) {}
  // Bytes 01 02 give 258 in big-endian order and 513 in little-endian order. Nothing is checked
  // against the end of the data here, so callers must first establish that pos + size lies inside
  // it; size may be at most 8.
  uint64_t Unsigned(size_t pos, size_t size) const {
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i) {
      const uint64_t b = static_cast<uint8_t>(data_[pos + i]);
      v |= big_ ? b << (8 * (size - 1 - i)) : b << (8 * i);
    }
    return v;
  }
  int64_t Signed(size_t pos, size_t size) const {
    const uint64_t v = Unsigned(pos, size);
    // The field's sign bit is moved up to bit 63, and the arithmetic shift back copies it
    // downwards: FF FE with size 2 shifts by 48 and gives -2. A size of 0 would shift by 64, which
    // is undefined.
    const unsigned shift = static_cast<unsigned>(64 - 8 * size);
    return static_cast<int64_t>(v << shift) >> shift;
  }

 private:
  std::string_view data_;
  bool big_;
};

common::Error IndexOutOfRange() { return NewError(pycompat::kIndexError, "list index out of range"); }

// The first value of an optional tag, or `fallback` when the tag is absent.
common::Result<TagValue> FirstOr(const TiffTags& tags, int tag, int64_t fallback) {
  auto it = tags.find(tag);
  if (it == tags.end()) return TagValue{TagKind::Int, fallback, 0, 0, {}};
  // The fallback stands in only for an absent tag. A tag stored with a value count of 0 has an
  // empty list and is an error.
  if (it->second.empty()) return Fail(IndexOutOfRange());
  return it->second.front();
}

// Must hold before front() is called on a tag, because a numeric entry with a count of 0 is stored
// as an empty list.
bool HasValue(const TiffTags& tags, int tag) {
  auto it = tags.find(tag);
  return it != tags.end() && !it->second.empty();
}

// The integer of a size or offset field; other kinds fail as adding an
// integer to them did in the legacy converter.
common::Result<int64_t> AsInteger(const TagValue& v) {
  switch (v.Kind) {
    case TagKind::Int:
      return v.Int;
    case TagKind::Rational:
      return Fail(NewError(pycompat::kTypeError, "can only concatenate tuple (not \"int\") to tuple"));
    case TagKind::Bytes:
      break;
  }
  return Fail(NewError(pycompat::kTypeError, "can't concat int to bytes"));
}

// The second element of a resolution value.
common::Result<int64_t> Denominator(const TagValue& v) {
  switch (v.Kind) {
    case TagKind::Rational:
      return v.Den;
    case TagKind::Int:
      return Fail(NewError(pycompat::kTypeError, "'int' object is not subscriptable"));
    case TagKind::Bytes:
      break;
  }
  // An ASCII resolution is indexed like a pair, so its second byte serves as the denominator: "AB"
  // gives 66.
  if (v.Bytes.size() < 2) return Fail(NewError(pycompat::kIndexError, "index out of range"));
  return static_cast<uint8_t>(v.Bytes[1]);
}

// The first element of a resolution value whose denominator was readable.
int64_t Numerator(const TagValue& v) {
  if (v.Kind == TagKind::Rational) return v.Num;
  // Once Denominator has succeeded, a Bytes value holds at least two bytes.
  if (v.Kind == TagKind::Bytes) return v.Bytes.empty() ? 0 : static_cast<uint8_t>(v.Bytes[0]);
  return v.Int;
}

// C++ division truncates toward zero, so an inexact quotient of operands with different signs is
// lowered by one: -3 / 8 gives -1, not 0. The divisor must not be 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::string TagValue::String() const {
  switch (Kind) {
    case TagKind::Rational:
      return fmt::format("({}, {})", Num, Den);
    case TagKind::Bytes:
      return pycompat::BytesRepr(Bytes);
    case TagKind::Int:
      break;
  }
  return std::to_string(Int);
}

common::Result<TiffTags> ReadTiffTags(std::string_view data) {
  if (data.size() < 4) return Fail(Refused("TIFF header missing"));
  bool big;
  // The explicit length is needed because the literal contains a NUL, at which a plain conversion
  // to string_view would stop.
  if (data.substr(0, 4) == std::string_view("MM\x00\x2A", 4)) {
    big = true;
  } else if (data.substr(0, 4) == std::string_view("II\x2A\x00", 4)) {
    big = false;
  } else {
    return Fail(Refused("TIFF header missing"));
  }
  const Reader rd(data, big);
  const uint64_t size = data.size();
  if (size < tiff::kHeaderSize) return Fail(Refused("TIFF directory is truncated"));
  const uint64_t dir = rd.Unsigned(4, 4);
  // The sum is 64-bit, so a directory offset near the 32-bit limit cannot wrap past this test.
  if (dir + tiff::kCountSize > size) return Fail(Refused("TIFF directory is truncated"));
  const uint64_t count = rd.Unsigned(dir, tiff::kCountSize);

  TiffTags tags;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t at = dir + tiff::kCountSize + i * tiff::kEntrySize;
    if (at + tiff::kEntrySize > size) return Fail(Refused("TIFF directory is truncated"));
    const int tag = static_cast<int>(rd.Unsigned(at, 2));
    const uint16_t type = static_cast<uint16_t>(rd.Unsigned(at + 2, 2));
    const uint64_t n = rd.Unsigned(at + 4, 4);
    const tiff::FieldInfo info = tiff::InfoOf(type);
    // Skipped before the value position is looked at, so an entry of unknown type cannot cause a
    // refusal through its offset.
    if (info.size == 0) continue;
    // Cannot overflow: n is below 2^32 and a value has at most 8 bytes.
    const uint64_t bytes = n * info.size;
    uint64_t pos = at + 8;
    // Two SHORT values fill 4 bytes and are read from the entry at at + 8; three need 6 bytes, so
    // those same four bytes hold a file offset instead.
    if (bytes > tiff::kInlineValueSize) {
      pos = rd.Unsigned(at + 8, 4);
      if (pos >= size || pos + bytes > size) {
        return Fail(Refused(fmt::format("TIFF tag {} points outside the file", tag)));
      }
    }
    std::vector<TagValue> values;
    if (type == tiff::kAscii) {
      // An ASCII field is one value whatever its count. Even a count of 0 yields one empty Bytes
      // value, so HasValue is true for it.
      values.push_back(TagValue{TagKind::Bytes, 0, 0, 0, std::string(data.substr(pos, bytes))});
    } else if (type == tiff::kRational || type == tiff::kSRational) {
      values.reserve(n);
      for (uint64_t j = 0; j < n; ++j) {
        const uint64_t p = pos + j * 8;
        TagValue v{TagKind::Rational, 0, 0, 0, {}};
        if (info.isSigned) {
          v.Num = rd.Signed(p, 4);
          v.Den = rd.Signed(p + 4, 4);
        } else {
          v.Num = static_cast<int64_t>(rd.Unsigned(p, 4));
          v.Den = static_cast<int64_t>(rd.Unsigned(p + 4, 4));
        }
        values.push_back(std::move(v));
      }
    } else {
      values.reserve(n);
      for (uint64_t j = 0; j < n; ++j) {
        const uint64_t p = pos + j * info.size;
        const int64_t v = info.isSigned ? rd.Signed(p, info.size) : static_cast<int64_t>(rd.Unsigned(p, info.size));
        values.push_back(TagValue{TagKind::Int, v, 0, 0, {}});
      }
    }
    tags[tag] = std::move(values);
  }
  return tags;
}

Rational TiffResolutionRational(int64_t num, int64_t den, int64_t unit) {
  if (unit != 3) return Rational{num, den};
  const uint32_t n = static_cast<uint32_t>(num);
  const uint32_t d = static_cast<uint32_t>(den);
  // The product is kept modulo 2^32 and then read as signed. Multiplying by 254/100 turns dots per
  // centimetre into dots per inch: 50/1 gives 12700, which divides by 100 and returns 127/1, while
  // 11811/100 gives 2999994, which does not, and returns 2999994/10000.
  const int32_t r = static_cast<int32_t>(n * 254u);
  int32_t rem = r % 100;
  if (rem < 0) rem += 100;  // remainder toward minus infinity
  if (rem != 0) return Rational{r, static_cast<int32_t>(d * 100u)};
  return Rational{r / 100, static_cast<int32_t>(d)};
}

// Negative bounds count from the end and are then held within 0 and length. With length 100, (-10,
// -6) gives {90, 94}, and (90, 5) gives {90, 90}, an empty slice.
std::pair<int64_t, int64_t> pySliceBounds(int64_t start, int64_t end, int64_t length) {
  auto clamp = [length](int64_t i) {
    if (i < 0) i = std::max<int64_t>(i + length, 0);
    return std::min(i, length);
  };
  const int64_t s = clamp(start);
  const int64_t e = clamp(end);
  return {s, std::max(s, e)};
}

common::Result<BilevelInput> ZorevarBilevelInput(std::string_view data) {
  INK_ASSIGN_OR_RETURN(auto read, ReadTiffTags(data));
  const TiffTags& tags = read;
  // Strip offsets need only be present here; an empty list is turned away by the strip count test
  // further down.
  if (!HasValue(tags, tiff::kImageWidth) || !HasValue(tags, tiff::kImageLength) ||
      !HasValue(tags, tiff::kXResolution) || !HasValue(tags, tiff::kYResolution) ||
      !tags.contains(tiff::kStripOffsets)) {
    return Fail(Refused("bitmaps TIFF lacks width, height, strip offset or resolution"));
  }
  // The fallbacks are the TIFF defaults: 1 bit per sample, no compression, FillOrder 1 and inches.
  INK_ASSIGN_OR_RETURN(auto bps, FirstOr(tags, tiff::kBitsPerSample, 1));
  INK_ASSIGN_OR_RETURN(auto compression, FirstOr(tags, tiff::kCompression, 1));
  INK_ASSIGN_OR_RETURN(auto fill, FirstOr(tags, tiff::kFillOrder, 1));
  INK_ASSIGN_OR_RETURN(auto unit, FirstOr(tags, tiff::kResolutionUnit, 2));

  if (!bps.IsInt(1) || !compression.IsInt(1)) {
    return Fail(Refused(fmt::format("bitmaps TIFF is {}-bit, compression {}; only 1-bit uncompressed input is modelled",
                                    bps.String(), compression.String())));
  }
  const auto& strips = tags.at(tiff::kStripOffsets);
  if (strips.size() != 1 || !fill.IsInt(1)) {
    return Fail(Refused("bitmaps TIFF with several strips or FillOrder 2 is not modelled"));
  }
  if (!unit.IsInt(2) && !unit.IsInt(3)) {
    return Fail(Refused(fmt::format("bitmaps TIFF resolution unit {} is not modelled", unit.String())));
  }

  const TagValue& xres = tags.at(tiff::kXResolution).front();
  const TagValue& yres = tags.at(tiff::kYResolution).front();
  INK_ASSIGN_OR_RETURN(auto xden, Denominator(xres));
  int64_t yden_value = 0;
  // The y denominator is read only when the x one is not zero. A zero x denominator therefore ends
  // in the refusal below even if the y value would have raised a TypeError or IndexError.
  if (xden != 0) {
    INK_ASSIGN_OR_RETURN(auto yden, Denominator(yres));
    yden_value = yden;
  }
  if (xden == 0 || yden_value == 0) {
    return Fail(Refused("bitmaps TIFF has a zero resolution denominator (ZorEvar 0x427c0b error)"));
  }

  INK_ASSIGN_OR_RETURN(auto width, AsInteger(tags.at(tiff::kImageWidth).front()));
  INK_ASSIGN_OR_RETURN(auto length, AsInteger(tags.at(tiff::kImageLength).front()));
  INK_ASSIGN_OR_RETURN(auto offset, AsInteger(strips.front()));

  // Field values are at most 32 bits wide, so none of this overflows.
  const int64_t row_bytes = FloorDiv(width + 7, 8);
  // A width of 10 gives 17 / 8 = 2 bytes a row, so 4 rows want 8 bytes.
  const int64_t want = length * row_bytes;
  // The offset follows slice rules, so a negative one counts from the end of the file. Clamping
  // shortens a strip that runs past the end, and the comparison with want detects that.
  const auto [from, to] = pySliceBounds(offset, offset + want, static_cast<int64_t>(data.size()));
  if (to - from != want) {
    return Fail(Refused(fmt::format("bitmaps TIFF strip has {} bytes, ZorEvar reads {}; a short read is not modelled",
                                    to - from, want)));
  }

  BilevelInput in;
  in.Pixels =
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()) + from, static_cast<size_t>(to - from));
  in.Width = width;
  in.Height = length;
  // The unit is known to be the integer 2 or 3 by now, and both denominators are nonzero.
  in.XRes = TiffResolutionRational(Numerator(xres), xden, unit.Int);
  in.YRes = TiffResolutionRational(Numerator(yres), yden_value, unit.Int);
  return in;
}

common::Result<CompositePreviewTiff> NewCompositePreviewTiff(std::string_view data) {
  INK_ASSIGN_OR_RETURN(auto read, ReadTiffTags(data));
  const TiffTags& tags = read;
  if (!HasValue(tags, tiff::kImageWidth) || !HasValue(tags, tiff::kImageLength) ||
      !HasValue(tags, tiff::kStripOffsets)) {
    return Fail(Refused("preview TIFF lacks width, height or strip offset"));
  }
  INK_ASSIGN_OR_RETURN(auto spp, FirstOr(tags, tiff::kSamplesPerPixel, 1));
  // A file without the tag counts as having 1 sample per pixel and is refused too.
  if (!spp.IsInt(3)) {
    return Fail(Refused(fmt::format("preview TIFF has {} samples per pixel; only 3 is modelled", spp.String())));
  }
  INK_ASSIGN_OR_RETURN(auto width, AsInteger(tags.at(tiff::kImageWidth).front()));
  INK_ASSIGN_OR_RETURN(auto length, AsInteger(tags.at(tiff::kImageLength).front()));
  INK_ASSIGN_OR_RETURN(auto offset, AsInteger(tags.at(tiff::kStripOffsets).front()));
  // Width and length can each come close to 2^32, so their product times 3 may exceed 64 bits;
  // hence the wider type.
  if (static_cast<common::Int128>(width) * length * 3 + offset > static_cast<common::Int128>(data.size())) {
    return Fail(Refused("preview TIFF is shorter than its header says"));
  }
  CompositePreviewTiff p;
  p.width_ = width;
  p.height_ = length;
  p.offset_ = offset;
  p.spp_ = 3;
  p.data_ = data;
  return p;
}

// The limits are those of the file, not of the image: x equal to the width reads the first pixel
// of the next row.
common::Result<std::array<uint8_t, 3>> CompositePreviewTiff::PixelAt(int64_t y, int64_t x) const {
  const common::Int128 n = static_cast<common::Int128>(data_.size());
  const common::Int128 at = offset_ + (static_cast<common::Int128>(y) * width_ + x) * spp_;
  std::array<uint8_t, 3> rgb;
  for (int c = 0; c < 3; ++c) {
    common::Int128 i = at + c;
    // Each byte wraps on its own. A pixel starting at index -1 takes the last byte of the file and
    // then its first two.
    if (i < 0) i += n;
    if (i < 0 || i >= n) return Fail(NewError(pycompat::kIndexError, "index out of range"));
    rgb[c] = static_cast<uint8_t>(data_[static_cast<size_t>(i)]);
  }
  return rgb;
}

const uint8_t* CompositePreviewTiff::Row(int64_t y) const {
  // Callers must handle the null pointer. The row is found by offset_ + y * width_ * spp_, with no
  // padding between rows.
  if (offset_ < 0 || y < 0 || y >= height_) return nullptr;
  return reinterpret_cast<const uint8_t*>(data_.data()) + offset_ + y * width_ * spp_;
}

std::array<uint8_t, 3> CompositePreviewTiff::Pixel(int64_t y, int64_t x) const {
  // Inside the image the pixel is inside the file (checked when the file was
  // read); only other indexes take the long way with its wrapping rules.
  if (offset_ >= 0 && y >= 0 && y < height_ && x >= 0 && x < width_) {
    const auto* p = reinterpret_cast<const uint8_t*>(data_.data()) + offset_ + (y * width_ + x) * spp_;
    return {p[0], p[1], p[2]};
  }
  auto px = PixelAt(y, x);
  if (px) return *px;
  // Pixel is const and cannot return an error, so the failure goes into the mutable err_. Later
  // failures do not replace it; callers see black pixels and have to ask Err() afterwards.
  if (!err_) err_ = px.error();
  return {0, 0, 0};
}

}  // namespace inkhaven::coverage
