/*
 * Builds DEM files from their parts and takes them apart again. BuildDEM writes the header, two id
 * blocks, two banks and, if wanted, a preview index followed by the bitmaps. ParseDEM walks the
 * same order, checks the padding and the index, and notes a span for the ranges it reads. The key
 * count from the header governs how each bank slot divides into values and zeros, so the header
 * comes first on both sides. No state is kept between calls, and the first failed check ends the
 * work with an error.
 */
#include "dem/dem.hpp"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "dem/layout.hpp"
#include "dem/internal.hpp"
#include "pycompat/pycompat.hpp"

namespace inkhaven::dem {

using common::Error;
using common::Fail;
using internal::GetU32;
using internal::PutU32;

namespace {

std::unexpected<Error> DemError(std::string message) {
  return Fail(Error(pycompat::kDemFormatError, std::move(message)));
}

struct PressType {
  const char* text;
  int64_t code;
};

// The order matters, because PressCodeForType keeps the last match. A text holding both 920 and
// 1050 gives 1050.
constexpr PressType kPressTypes[] = {
    {"3302", 3302}, {"3304", 3304}, {"524", 524}, {"525", 525}, {"526", 526}, {"680", 680},   {"684", 684},
    {"685", 685},   {"686", 686},   {"750", 750}, {"780", 780}, {"920", 920}, {"1050", 1050},
};

// One header field read as an integer; nullopt when it is no integer literal
// or does not fit 64 bits.
std::optional<int64_t> HeaderNumber(std::string_view field) {
  auto value = pycompat::ParseInt(std::string(field));
  if (!value) return std::nullopt;
  // The bounds are compared as big integers, before the conversion, so a long digit string is
  // refused and not cut.
  if (*value < pycompat::BigInt(INT64_MIN) || *value > pycompat::BigInt(INT64_MAX)) {
    return std::nullopt;
  }
  return value->convert_to<int64_t>();
}

}  // namespace

int64_t PressCodeForType(std::string_view press_type) {
  int64_t code = 0;
  for (const auto& t : kPressTypes) {
    if (press_type.find(t.text) != std::string_view::npos) code = t.code;
  }
  return code;
}

Result<std::string> FormatHeader(int64_t press_code, int64_t keys, int64_t file_id) {
  // The console program stored the press code as a signed 16-bit number and
  // the key count as an unsigned one.
  if (press_code < -32768 || press_code > 32767) {
    return DemError("press_code is a signed 16-bit value at 0x421994");
  }
  if (keys < 0 || keys > 65535) return DemError("keys is the u16 TOTAL_NUMBER_OF_KEYS");
  // The widths are minimums that add up to 16, so the resize can only cut. Press code 524, 32 keys
  // and file id 1234567 give "052432 D01234567". A value wider than its field pushes the rest to
  // the right, and the end is dropped.
  std::string text = fmt::format("{:04d}{:02d} D{:08d}", press_code, keys, file_id);
  text.resize(kHeaderSize);
  return text;
}

Result<Header> ParseHeader(std::string_view bytes) {
  if (static_cast<int64_t>(bytes.size()) != kHeaderSize) {
    return DemError("header must be 16 bytes");
  }
  const std::string not_header = "header is not '%04d%02d D%08d': " + pycompat::BytesRepr(std::string(bytes));
  for (unsigned char c : bytes) {
    if (c >= 0x80) return DemError(not_header);
  }
  // The fields have fixed positions and no separators: four characters of press code directly
  // followed by two of keys.
  auto press_code = HeaderNumber(bytes.substr(kPressCodeOffset, kPressCodeSize));
  auto keys = HeaderNumber(bytes.substr(kKeysOffset, kKeysSize));
  auto file_id = HeaderNumber(bytes.substr(kFileIDOffset, kFileIDSize));
  if (!press_code || !keys || !file_id) return DemError(not_header);
  if (bytes[kSpaceOffset] != ' ' || bytes[kTagOffset] != 'D') {
    return DemError("header bytes 6..7 must be ' D', got " +
                    pycompat::StrRepr(std::string(bytes.substr(kSpaceOffset, 2))));
  }
  // Comparing the rebuilt text catches spellings that have the right value but not the right form.
  // A press code of "+524", if parsed as 524, would come back as "0524" and be refused.
  INK_ASSIGN_OR_RETURN(auto again, FormatHeader(*press_code, *keys, *file_id));
  if (again != bytes) {
    return DemError("header does not re-format identically: " + pycompat::BytesRepr(std::string(bytes)));
  }
  return Header{*press_code, *keys, *file_id};
}

Result<std::string> BuildBank(const std::vector<std::string>& slots, int64_t keys) {
  // This bound must hold before the loop, where kSlotSize - keys becomes an unsigned count of
  // zeros.
  if (keys < 0 || keys > kMaxKeys) {
    return DemError("keys must be 0..96: Write(.., 0x60 - keys) at 0x41fe63");
  }
  if (static_cast<int64_t>(slots.size()) != kSlotsPerBank) {
    return DemError("a bank needs 12 slots");
  }
  std::string bank;
  bank.reserve(kBankSize);
  for (const auto& slot : slots) {
    if (static_cast<int64_t>(slot.size()) != keys) {
      return DemError(fmt::format("each slot needs exactly {} key values", keys));
    }
    bank += slot;
    // With 32 keys a slot is 32 values and 67 zeros, so a bank is 12 * 99 = 1188 bytes whatever
    // the key count.
    bank.append(kSlotSize - keys, '\0');
  }
  return bank;
}

// Offsets are absolute file positions, so the index must be followed directly by the previews in
// the order p0, p1. Pairs of zeros stand for missing previews.
std::string BuildPreviewIndex(std::optional<std::string_view> p0, std::optional<std::string_view> p1, bool separate) {
  std::string out;
  auto pair = [&out](int64_t offset, int64_t size) {
    PutU32(out, static_cast<uint32_t>(offset));
    PutU32(out, static_cast<uint32_t>(size));
  };
  // A missing first preview counts as size 0, so a second one on its own still starts at the first
  // preview offset. With a first preview of 1500 bytes the second starts at 2440 + 1500 = 3940.
  const int64_t size0 = p0 ? static_cast<int64_t>(p0->size()) : 0;
  const int64_t size1 = p1 ? static_cast<int64_t>(p1->size()) : 0;
  if (!separate) {
    if (p0)
      pair(kFirstPreviewOffset, size0);
    else
      pair(0, 0);
    if (p1)
      pair(kFirstPreviewOffset + size0, size1);
    else
      pair(0, 0);
    return out;
  }
  // A separate-surface file describes one surface's preview. With both
  // previews the old writer named offset 2440 twice behind a 32-byte index;
  // that layout is kept as it was written.
  if (p0 && p1) {
    pair(kFirstPreviewOffset, size0);
    pair(kFirstPreviewOffset, size1);
    pair(0, 0);
    pair(0, 0);
  } else if (p0 || p1) {
    // Whichever preview is present takes the first pair.
    pair(kFirstPreviewOffset, p0 ? size0 : size1);
    pair(0, 0);
  } else {
    // Without a preview the separate layout has a single empty pair, 8 bytes, where the joint
    // layout has two. ParseDEM tells them apart by that length.
    pair(0, 0);
  }
  return out;
}

Result<std::string> BuildDEM(int64_t press_code, int64_t keys, int64_t file_id,
                             const std::vector<std::vector<int64_t>>& id_blocks,
                             const std::vector<std::vector<std::string>>& banks,
                             const std::vector<std::string>& previews, bool separate, bool previews_required) {
  INK_ASSIGN_OR_RETURN(auto header, FormatHeader(press_code, keys, file_id));
  if (id_blocks.size() != 2 || banks.size() != 2) {
    return DemError("a record has two id blocks and two banks");
  }
  std::string out = header;
  for (const auto& block : id_blocks) {
    if (static_cast<int64_t>(block.size()) != kIDBytes) {
      return DemError("an id block needs 12 byte values");
    }
    for (int64_t v : block) {
      // The values arrive as 64-bit integers, and the check keeps the cast to one byte from
      // dropping high bits.
      if (v < 0 || v > 255) return DemError("an id block needs 12 byte values");
      out.push_back(static_cast<char>(v));
    }
    out.append(kIDPadSize, '\0');
  }
  for (const auto& slots : banks) {
    INK_ASSIGN_OR_RETURN(auto bank, BuildBank(slots, keys));
    out += bank;
  }
  // Without previews the file ends here at 2424 bytes (0x978), with no index at all.
  if (!previews_required) {
    if (!previews.empty()) return DemError("previews given but PREVIEW_REQUIRED is false");
    return out;
  }
  // These are views into the caller's `previews`, and entries after the second are not used. An
  // unset value means no preview, which the index treats differently from the separate case of a
  // given one.
  std::optional<std::string_view> p0, p1;
  if (previews.size() >= 1) p0 = previews[0];
  if (previews.size() >= 2) p1 = previews[1];
  out += BuildPreviewIndex(p0, p1, separate);
  if (p0) out += *p0;
  if (p1) out += *p1;
  return out;
}

namespace {

// Two digits a byte, for error messages: the bytes 0, 1, 0, 255 give "000100ff".
std::string Hex8(std::string_view four) {
  std::string s;
  for (unsigned char c : four) s += fmt::format("{:02x}", c);
  return s;
}

}  // namespace

Result<Parsed> ParseDEM(std::string_view data) {
  const int64_t length = static_cast<int64_t>(data.size());
  // This check covers the fixed-offset reads of the header, id blocks and banks below, which do
  // not test the length again.
  if (length < kRecordSize) {
    return DemError(fmt::format("file shorter than the 0x978-byte record ({})", length));
  }
  Parsed p;
  INK_ASSIGN_OR_RETURN(auto header, ParseHeader(data.substr(0, kHeaderSize)));
  p.Header = header;
  auto span = [&p](int64_t offset, int64_t size, std::string name, std::string kind) {
    p.Fields.push_back(Span{offset, size, std::move(name), std::move(kind)});
  };
  span(kPressCodeOffset, kPressCodeSize, "header.press_code", "ascii");
  span(kKeysOffset, kKeysSize, "header.keys", "ascii");
  span(kSpaceOffset, 1, "header.space", "ascii");
  span(kTagOffset, 1, "header.tag_D", "ascii");
  span(kFileIDOffset, kFileIDSize, "header.file_id", "ascii");
  const int64_t keys = p.Header.Keys;
  // Two digits can say 97 to 99. ParseHeader has already refused negative counts, so the slot
  // sizes computed from `keys` below cannot go negative.
  if (keys > kMaxKeys) return DemError("key count above 96 cannot be written (0x41fe63)");

  for (int b = 0; b < 2; ++b) {
    const int64_t at = kIDBlocksOffset + kIDBlockSize * b;
    for (int s = 0; s < kIDBytes; ++s) {
      p.IDBlocks[b][s] = static_cast<uint8_t>(data[at + s]);
      // Span names count slots from 01 while the arrays count from 0: IDBlocks[0][0] is
      // "ids0.slot01".
      span(at + s, 1, fmt::format("ids{}.slot{:02d}", b, s + 1), "u8");
    }
    std::string_view pad = data.substr(at + kIDBytes, kIDPadSize);
    if (pad.find_first_not_of('\0') != std::string_view::npos) {
      return DemError(fmt::format("id block {} pad is not zero: {}", b, Hex8(pad)));
    }
    span(at + kIDBytes, kIDPadSize, fmt::format("ids{}.pad", b), "zero");
  }

  for (int b = 0; b < 2; ++b) {
    const int64_t bank_at = kBanksOffset + kBankSize * b;
    for (int s = 0; s < kSlotsPerBank; ++s) {
      const int64_t at = bank_at + kSlotSize * s;
      p.Banks[b][s] = std::string(data.substr(at, keys));
      // The tail covers both the unused key places and the trailer, so one test serves the two
      // zero spans below. With 32 keys a slot splits into 32 + 64 + 3 bytes.
      std::string_view tail = data.substr(at + keys, kSlotSize - keys);
      if (tail.find_first_not_of('\0') != std::string_view::npos) {
        return DemError(fmt::format("bank {} slot {} tail is not zero", b, s + 1));
      }
      // With no keys this span is left out, whereas 96 keys still give an unused_keys span of size
      // 0.
      if (keys > 0) span(at, keys, fmt::format("bank{}.slot{:02d}.keys", b, s + 1), "u8-array");
      span(at + keys, kMaxKeys - keys, fmt::format("bank{}.slot{:02d}.unused_keys", b, s + 1), "zero");
      span(at + kMaxKeys, kSlotTrailerSize, fmt::format("bank{}.slot{:02d}.trailer", b, s + 1), "zero");
    }
  }

  // The length decides the layout: 2424 bytes have no index, and 2432 bytes ending in eight zeros
  // have the single empty pair. Eight bytes that are not all zero fall through to the last case
  // and are refused as truncated.
  if (length == kRecordSize) {
    p.PreviewLayout = "none";
  } else if (length == kRecordSize + kIndexPairSize &&
             data.substr(kRecordSize).find_first_not_of('\0') == std::string_view::npos) {
    p.PreviewLayout = "separate-without-preview";
    span(kIndexOffset, kIndexPairSize, "index.empty", "zero");
  } else {
    p.PreviewLayout = "pairs";
    if (length - kIndexOffset < 2 * kIndexPairSize) return DemError("truncated preview index");
    // The position where the next preview has to start. It moves only past previews that are
    // present.
    int64_t expected = kFirstPreviewOffset;
    for (int i = 0; i < 2; ++i) {
      const int64_t at = kIndexOffset + kIndexPairSize * i;
      const int64_t offset = GetU32(data, at);
      const int64_t size = GetU32(data, at + 4);
      p.PreviewIndex.push_back(IndexPair{offset, size});
      span(at, 4, fmt::format("index.pair{}.offset", i), "u32le");
      span(at + 4, 4, fmt::format("index.pair{}.size", i), "u32le");
      if (offset == 0 && size == 0) continue;
      // Previews may leave no gap and may not overlap. If the first is 1500 bytes at 2440, a
      // second must start at 3940. The sum is taken in 64 bits, so two 32-bit values cannot wrap
      // around.
      if (offset != expected || offset + size > length) {
        return DemError(fmt::format("index pair {} ({:#x}, {}) is not contiguous", i, offset, size));
      }
      INK_ASSIGN_OR_RETURN(auto preview, internal::parsePreviewBMP(data.substr(offset, size), offset,
                                                                   fmt::format("preview{}", i), p.Fields));
      p.Previews[i] = std::move(preview);
      expected = offset + size;
    }
    // With both pairs empty, the file has to end right after the index, at 2440.
    if (expected != length) {
      return DemError(fmt::format("{} bytes after the last preview", length - expected));
    }
  }

  // The spans of the first preview are added before those of the second index pair, so the list is
  // not yet in file order. Comparing size next puts an empty span before the one that starts at
  // the same offset.
  std::sort(p.Fields.begin(), p.Fields.end(), [](const Span& a, const Span& b) {
    return std::tie(a.Offset, a.Size, a.Name, a.Kind) < std::tie(b.Offset, b.Size, b.Name, b.Kind);
  });
  return p;
}

// The names describe an order of surfaces and can include one that is not present. If both are
// present and front_first is false, the back comes first.
std::vector<OutputFile> OutputPlan(bool front, bool back, bool separate, bool front_first) {
  const std::string p0 = (!front_first && back) ? "back" : "front";
  const std::string p1 = (!front_first && front && back) ? "front" : "back";
  // Each surface gets its own file, with a zero id block and a fill bank in the second place. The
  // suffix follows the position: with front_first false, the "-Front" file names the back
  // surface's data.
  if (separate && front && back) {
    const std::string x = front_first ? "front" : "back";
    const std::string y = front_first ? "back" : "front";
    return {
        OutputFile{"-Front", {x, "zero"}, {x, "fill"}, {p0, ""}},
        OutputFile{"-Back", {y, "zero"}, {y, "fill"}, {p1, ""}},
    };
  }
  // From here on there is one file. The front is named first when there is no back, or when
  // front_first is set in a joint file.
  const bool d = !back || (front_first && !separate);
  OutputFile f;
  f.IDs = d ? std::array<std::string, 2>{"front", "back"} : std::array<std::string, 2>{"back", "front"};
  f.Banks = f.IDs;
  f.Previews = {p0, p1};
  // Separate output reaches this line with at most one surface, so "-Back" means a back surface
  // alone with front_first set.
  if (separate) f.Suffix = (back && front_first) ? "-Back" : "-Front";
  return {f};
}

}  // namespace inkhaven::dem
