// The preview bitmaps of a DEM file: 8- or 24-bit BMPs with one fixed palette.
#include <fmt/format.h>

#include "common/int128.hpp"
#include "dem/dem.hpp"
#include "dem/internal.hpp"
#include "dem/layout.hpp"
#include "pycompat/pycompat.hpp"

namespace inkhaven::dem {

using common::Error;
using common::Fail;

namespace {

// Gives the format failures of this namespace their shared error class, so call sites supply only
// the text.
std::unexpected<Error> DemError(std::string message) {
  return Fail(Error(pycompat::kDemFormatError, std::move(message)));
}

// Rows are padded in 128-bit arithmetic so that no width, height and bit
// count from a file can overflow the size comparison.
common::Int128 RowBytesWide(common::Int128 width, common::Int128 bits) {
  const common::Int128 bitsum = width * bits;
  common::Int128 rb = bitsum / 8;  // truncated toward zero
  // The second remainder keeps mod4 between 0 and 3 even when a width read from a file is
  // negative.
  common::Int128 mod4 = ((rb % 4) + 4) % 4;
  // Ten pixels of 24 bits are 240 bits, or 30 bytes; mod4 is 2, so the row becomes 30 - 2 + 4 = 32
  // bytes. Four pixels of 8 bits end on a 32-bit boundary and stay at 4.
  if (bitsum % 32 != 0 && mod4 != 0) rb = rb - mod4 + 4;
  return rb;
}

std::string MakePalette() {
  std::string pal;
  pal.reserve(kPaletteSize);
  // The index is split into 3 bits of blue, 3 of green and 2 of red. Entry 200 has blue 0, green
  // 32 * (25 % 8) = 32 and red 64 * 3 = 192.
  for (int i = 0; i < 255; ++i) {
    pal.push_back(static_cast<char>(32 * (i % 8)));        // blue
    pal.push_back(static_cast<char>(32 * ((i / 8) % 8)));  // green
    pal.push_back(static_cast<char>(64 * (i / 64)));       // red
    pal.push_back('\0');
  }
  // Entry 255 is white rather than the value the formula would give. The length of 4 keeps the
  // closing zero byte, which a plain literal would lose.
  pal += std::string("\xFF\xFF\xFF\x00", 4);
  return pal;
}

// One table drives reading, checking and span reporting, so an offset or size changed here affects
// all three. BMPHeader does not use it and must be kept in step by hand.
struct Field {
  const char* name;
  int64_t offset;
  int64_t size;
  bool isSigned;
  int64_t fixed;  // the value the writer always emits; -1 when it varies
};

// The header fields after bf_type, in file order.
constexpr Field kFields[] = {
    {"bf_size", 2, 4, false, -1},
    {"bf_reserved1", 6, 2, false, 0},
    {"bf_reserved2", 8, 2, false, 0},
    {"bf_off_bits", 10, 4, false, kPixelsOffset},
    {"bi_size", 14, 4, false, kBMPInfoHeaderSize},
    {"width", 18, 4, true, -1},
    {"height", 22, 4, true, -1},
    {"planes", 26, 2, false, 1},
    {"bit_count", 28, 2, false, -1},
    {"compression", 30, 4, false, 0},
    {"size_image", 34, 4, false, 0},
    {"x_pels_per_meter", 38, 4, true, 0},
    {"y_pels_per_meter", 42, 4, true, 0},
    {"clr_used", 46, 4, false, 0},
    {"clr_important", 50, 4, false, 0},
};

// The fields compared with their fixed values, in the order they are checked.
constexpr const char* kCheckedFields[] = {
    "bf_reserved1", "bf_reserved2",     "bf_off_bits",      "bi_size",  "planes",        "compression",
    "size_image",   "x_pels_per_meter", "y_pels_per_meter", "clr_used", "clr_important",
};

const Field& FieldNamed(std::string_view name) {
  for (const auto& f : kFields) {
    if (name == f.name) return f;
  }
  return kFields[0];  // not reached: callers pass names from the tables above
}

// Words the failure as Python's struct.pack does, with the format letter of the field concerned.
std::unexpected<Error> RangeError(const char* format, const char* lo, const char* hi) {
  return Fail(Error("struct.error", fmt::format("'{}' format requires {} <= number <= {}", format, lo, hi)));
}

}  // namespace

int64_t RowBytes(int64_t width, int64_t bits) { return static_cast<int64_t>(RowBytesWide(width, bits)); }

const std::string& Palette() {
  static const std::string palette = MakePalette();
  return palette;
}

Result<std::string> BMPHeader(int64_t file_size, int64_t width, int64_t height, int64_t bits) {
  // The ranges are tested before anything is written, because the casts below would silently wrap
  // a value that does not fit. When several arguments are out of range, the first test decides the
  // error.
  if (file_size < 0 || file_size > 4294967295LL) return RangeError("I", "0", "4294967295");
  if (width < INT32_MIN || width > INT32_MAX) return RangeError("i", "-2147483648", "2147483647");
  if (height < INT32_MIN || height > INT32_MAX) return RangeError("i", "-2147483648", "2147483647");
  if (bits < 0 || bits > 65535) return RangeError("H", "0", "65535");
  std::string h = "BM";
  internal::PutU32(h, static_cast<uint32_t>(file_size));
  internal::PutU16(h, 0);
  internal::PutU16(h, 0);
  internal::PutU32(h, kPixelsOffset);
  internal::PutU32(h, kBMPInfoHeaderSize);
  internal::PutU32(h, static_cast<uint32_t>(static_cast<int32_t>(width)));
  internal::PutU32(h, static_cast<uint32_t>(static_cast<int32_t>(height)));
  internal::PutU16(h, 1);
  internal::PutU16(h, static_cast<uint16_t>(bits));
  // Six four-byte fields that are always zero, from compression to clr_used and clr_important.
  // They bring the 30 bytes written so far to 54.
  h.append(24, '\0');
  return h;
}

Result<std::string> BuildPreviewBMP(int64_t width, int64_t height, std::string_view pixels, int64_t bits) {
  // A 10 by 2 image of 24 bits needs exactly 64 bytes. With a positive row size a negative height
  // makes the product negative, so it can never match.
  if (RowBytesWide(width, bits) * height != static_cast<common::Int128>(pixels.size())) {
    return DemError("pixel array length must be row_bytes(width) * height");
  }
  INK_ASSIGN_OR_RETURN(auto header,
                       BMPHeader(static_cast<int64_t>(pixels.size()) + kPixelsOffset, width, height, bits));
  std::string out = std::move(header);
  out += Palette();
  out += pixels;
  return out;
}

namespace internal {

Result<Preview> parsePreviewBMP(std::string_view bytes, int64_t base, const std::string& name,
                                std::vector<Span>& spans) {
  const int64_t count = static_cast<int64_t>(bytes.size());
  // Must come first: the field reads and the palette comparison below use fixed offsets and depend
  // on this length.
  if (count < kPixelsOffset) return DemError(name + ": shorter than BMP headers + palette");
  Preview pv;
  for (const auto& f : kFields) {
    int64_t v = f.size == 2 ? int64_t{GetU16(bytes, f.offset)} : int64_t{GetU32(bytes, f.offset)};
    // Signed fields are read as unsigned and reinterpreted, so FF FF FF FF becomes -1.
    if (f.isSigned) v = static_cast<int32_t>(static_cast<uint32_t>(v));
    pv.Fields[f.name] = v;
  }
  if (bytes.substr(0, 2) != "BM") {
    return DemError(
        fmt::format("{}.bf_type = {}, writer emits b'BM'", name, pycompat::BytesRepr(std::string(bytes.substr(0, 2)))));
  }
  // Only constant fields are compared here. The first mismatch in table order is the one reported.
  for (const char* field : kCheckedFields) {
    const int64_t want = FieldNamed(field).fixed;
    const int64_t got = pv.Fields[field];
    if (got != want) {
      return DemError(fmt::format("{}.{} = {}, writer emits {}", name, field, got, want));
    }
  }
  // The size in the header must agree with the number of bytes the caller cut out for this
  // preview.
  if (pv.Fields["bf_size"] != count) {
    return DemError(fmt::format("{}.bf_size {} != index size {}", name, pv.Fields["bf_size"], count));
  }
  if (bytes.substr(kBMPHeadersSize, kPaletteSize) != Palette()) {
    return DemError(name + ".palette differs from FUN_004235b0 palette");
  }
  pv.Width = pv.Fields["width"];
  pv.Height = pv.Fields["height"];
  pv.BitsPerPixel = pv.Fields["bit_count"];
  // Width, height and bit count are tested together through the pixel length they imply, in 128
  // bits because all three come from the file.
  if (RowBytesWide(pv.Width, pv.BitsPerPixel) * pv.Height != count - kPixelsOffset) {
    return DemError(name + ".pixels length does not match width/height/bit_count");
  }
  // Spans are added only after every check has passed, so a refused preview leaves the caller's
  // list unchanged. Together they cover all bytes of the bitmap without gaps, and base shifts them
  // to the caller's offsets.
  spans.push_back(Span{base, 2, name + ".bf_type", "bmp-header"});
  for (const auto& f : kFields) {
    spans.push_back(Span{base + f.offset, f.size, name + "." + f.name, "bmp-header"});
  }
  spans.push_back(Span{base + kBMPHeadersSize, kPaletteSize, name + ".palette", "constant-palette"});
  spans.push_back(Span{base + kPixelsOffset, count - kPixelsOffset, name + ".pixels", "opaque-pixels"});
  // The pixels are copied, so the preview does not depend on the input bytes afterwards.
  pv.Pixels = std::string(bytes.substr(kPixelsOffset));
  return pv;
}

}  // namespace internal
}  // namespace inkhaven::dem
