/*
 * Tests the DEM writer and reader against fixed bytes and against each other. The writer is
 * checked piece by piece (header text, BMP preview, key bank, preview index) and then as a whole
 * record. The reader tests use a fixture that builds a valid file, changes a few bytes of it and
 * compares the text of the error that ParseDEM returns. Their offsets follow from the record:
 * header at 0, id blocks at 16 and 32, banks at 48 and 1236, preview index at 2424, first paired
 * preview at 2440. The last tests cover the press code lookup and the plan of output files.
 */
#include "dem/dem.hpp"

#include <gtest/gtest.h>

#include "dem/layout.hpp"

namespace inkhaven::dem {
namespace {

// A bitmap of the given size whose pixel bytes count up, so that a shifted
// or truncated copy does not compare equal.
std::string Bmp(int64_t width, int64_t height, int64_t bits = 8) {
  // Rows are padded, so Bmp(5, 3) needs 8 * 3 = 24 bytes. The step of 7 in the pattern shares no
  // factor with 256, so the values repeat only after 256 bytes.
  std::string pixels(RowBytes(width, bits) * height, '\0');
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>(i * 7 + 1);
  auto bmp = BuildPreviewBMP(width, height, pixels, bits);
  // A function that returns a value cannot use a fatal ASSERT. On failure the test is marked as
  // failed and goes on with an empty string.
  EXPECT_TRUE(bmp.has_value());
  return bmp.value_or("");
}

// Key k of slot s is base + s + k, so neighbouring slots differ by one in each key and a misplaced
// slot or key shows up. Different bases tell two banks apart.
std::vector<std::string> Slots(int64_t keys, char base) {
  std::vector<std::string> slots;
  for (int s = 0; s < 12; ++s) {
    std::string slot;
    for (int k = 0; k < keys; ++k) slot.push_back(static_cast<char>(base + s + k));
    slots.push_back(slot);
  }
  return slots;
}

// One row per id block, one value per slot. The 9 in the last place of the second row shows that
// the twelfth byte is kept and not lost to the padding behind it.
const std::vector<std::vector<int64_t>> kIDs = {{2, 3, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0},
                                                {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}};

// Reads a little-endian u32 from its highest byte down. The cast to uint8_t keeps a byte such as
// 0xFF from being sign-extended and setting the upper bits of v.
uint32_t U32At(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

// Holds one DEM file in file_. A test calls Write first and then damages the bytes; another Write
// replaces the whole file, so damage does not carry over.
class DemFile : public ::testing::Test {
 protected:
  void Write(int64_t keys, std::vector<std::string> previews, bool separate = false, bool required = true) {
    auto dem = BuildDEM(524, keys, 12345, kIDs, {Slots(keys, 1), Slots(keys, 50)}, previews, separate, required);
    // A failing ASSERT only leaves this function: file_ keeps its former content and the calling
    // test goes on.
    ASSERT_TRUE(dem.has_value()) << dem.error().message();
    file_ = *dem;
  }
  void SetByte(size_t offset, uint8_t value) { file_.at(offset) = static_cast<char>(value); }
  // Narrowing back to char makes the addition wrap: 0xFF + 1 becomes 0, and a delta of 0x80 flips
  // the top bit.
  void IncrementByte(size_t offset, int delta) {
    file_.at(offset) = static_cast<char>(static_cast<uint8_t>(file_.at(offset)) + delta);
  }
  // "OK" when the file parses, else the text of the DemFormatError.
  std::string ParseError() {
    auto parsed = ParseDEM(file_);
    if (parsed) return "OK";
    EXPECT_EQ(parsed.error().className(), "DemFormatError");
    return parsed.error().message();
  }
  std::string file_;
};

// The field widths are minimums. A sign counts towards the four places of the press code, so -1
// gives "-001", while 100 keys take three digits. With an eight-digit id that makes 17 bytes, and
// the cut at 16 turns 12345678 into 1234567.
TEST(DemHeader, FormatsAndCutsToSixteenBytes) {
  struct Case {
    int64_t press, keys, id;
    std::string want;
  } cases[] = {
      {524, 32, 12345, "052432 D00012345"},
      {-1, 32, 5, "-00132 D00000005"},
      {524, 100, 12345678, "0524100 D1234567"},
      {0, 16, 0, "000016 D00000000"},
  };
  for (const auto& c : cases) {
    auto h = FormatHeader(c.press, c.keys, c.id);
    ASSERT_TRUE(h.has_value()) << c.want;
    EXPECT_EQ(*h, c.want);
  }
}

// The press code must fit -32768..32767 and the key count 0..65535. The header range is wider than
// what a bank can hold: 100 keys can be formatted, but BuildBank stops at 96.
TEST(DemHeader, FormatRefusesOutOfRangeFields) {
  struct Case {
    int64_t press, keys;
    std::string want;
  } cases[] = {
      {40000, 32, "press_code is a signed 16-bit value at 0x421994"},
      {-32769, 32, "press_code is a signed 16-bit value at 0x421994"},
      {524, 65536, "keys is the u16 TOTAL_NUMBER_OF_KEYS"},
      {524, -1, "keys is the u16 TOTAL_NUMBER_OF_KEYS"},
  };
  for (const auto& c : cases) {
    auto h = FormatHeader(c.press, c.keys, 1);
    ASSERT_FALSE(h.has_value());
    EXPECT_EQ(h.error().message(), c.want);
    EXPECT_EQ(h.error().className(), "DemFormatError");
  }
}

// Readable fields are not enough; the header must also come out the same when formatted again. "
// 524" and "+524" both stand for 524, but the writer would give "0524", so they are refused. This
// keeps one spelling per header.
TEST(DemHeader, ParseAcceptsOnlyWhatFormatWrites) {
  auto ok = ParseHeader("052432 D00000001");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->PressCode, 524);
  EXPECT_EQ(ok->Keys, 32);
  EXPECT_EQ(ok->FileID, 1);
  auto negative = ParseHeader("-00132 D00000005");
  ASSERT_TRUE(negative.has_value());
  EXPECT_EQ(negative->PressCode, -1);

  struct Case {
    std::string bytes, want;
  } cases[] = {
      {" 52432 D00000001", "header does not re-format identically: b' 52432 D00000001'"},
      {"+52432 D00000001", "header does not re-format identically: b'+52432 D00000001'"},
      {"052432XD00000001", "header bytes 6..7 must be ' D', got 'XD'"},
      {"05a432 D00000001", "header is not '%04d%02d D%08d': b'05a432 D00000001'"},
      {"052432 D0000000\xE9", "header is not '%04d%02d D%08d': b'052432 D0000000\\xe9'"},
      {"052432 D0000001", "header must be 16 bytes"},
  };
  for (const auto& c : cases) {
    auto h = ParseHeader(c.bytes);
    ASSERT_FALSE(h.has_value()) << c.bytes;
    EXPECT_EQ(h.error().message(), c.want);
  }
}

// The row is rounded up to whole 32-bit words: 81 pixels at 24 bits are 1944 bits or 60.75 words,
// so 61 * 4 = 244 bytes.
TEST(DemBitmap, RowBytesPadsToFourUnlessOnA32BitBoundary) {
  struct Case {
    int64_t width, bits, want;
  } cases[] = {{81, 8, 84},    {80, 8, 80}, {81, 24, 244}, {230, 8, 232},
               {230, 24, 692}, {31, 1, 4},  {32, 1, 4},    {0, 8, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(RowBytes(c.width, c.bits), c.want) << c.width << "x" << c.bits;
  }
}

// Size is unsigned 32-bit, width and height are signed 32-bit, and the bit count is unsigned
// 16-bit. Each case puts one of them just outside its type. The error class differs from the
// DemFormatError of the other checks, so code that tells errors apart by class has to expect both.
TEST(DemBitmap, HeaderRangeChecksAreStructErrors) {
  struct Case {
    int64_t size, width, height, bits;
    std::string want;
  } cases[] = {
      {4294967296, 1, 1, 8, "'I' format requires 0 <= number <= 4294967295"},
      {-1, 1, 1, 8, "'I' format requires 0 <= number <= 4294967295"},
      {100, 2147483648, 1, 8, "'i' format requires -2147483648 <= number <= 2147483647"},
      {100, 1, -2147483649, 8, "'i' format requires -2147483648 <= number <= 2147483647"},
      {100, 1, 1, 65536, "'H' format requires 0 <= number <= 65535"},
  };
  for (const auto& c : cases) {
    auto h = BMPHeader(c.size, c.width, c.height, c.bits);
    ASSERT_FALSE(h.has_value());
    EXPECT_EQ(h.error().className(), "struct.error");
    EXPECT_EQ(h.error().message(), c.want);
  }
}

TEST(DemBitmap, PreviewCarriesHeadersFixedPaletteAndPixelsUnchanged) {
  std::string pixels = "ABCDEFGH";  // 2 rows of 4 bytes
  auto bmp = BuildPreviewBMP(3, 2, pixels, 8);
  ASSERT_TRUE(bmp.has_value());
  // 54 header bytes and 256 palette entries of 4 bytes make 1078, where the pixels start. The 8
  // pixel bytes bring the stored file size to 1086.
  ASSERT_EQ(bmp->size(), 1078u + 8);
  EXPECT_EQ(bmp->substr(0, 2), "BM");
  EXPECT_EQ(U32At(*bmp, 2), 1086u);
  EXPECT_EQ(U32At(*bmp, 10), 1078u);
  EXPECT_EQ(U32At(*bmp, 14), 40u);
  EXPECT_EQ(U32At(*bmp, 18), 3u);
  EXPECT_EQ(U32At(*bmp, 22), 2u);
  EXPECT_EQ(U32At(*bmp, 26), 1u | 8u << 16);  // planes, bit_count
  // The six u32 fields from the compression to the count of important colours stay zero.
  EXPECT_EQ(bmp->substr(30, 24), std::string(24, '\0'));
  EXPECT_EQ(bmp->substr(1078), pixels);
  // Palette entries: blue, green, red, 0; red in the top two bits of the index.
  auto entry = [&](int i) { return bmp->substr(54 + 4 * i, 4); };
  // Index 254 is 11 111 110 in binary: red 3, green 7, blue 6, which gives 0xC0, 0xE0 and 0xC0.
  // Index 255 is an exception: it is full white, where its bits would give only 0xE0 for blue and
  // green and 0xC0 for red. The explicit length is needed because a zero byte would otherwise end
  // the literal.
  EXPECT_EQ(entry(0), std::string("\0\0\0\0", 4));
  EXPECT_EQ(entry(9), std::string("\x20\x20\x00\x00", 4));
  EXPECT_EQ(entry(254), std::string("\xC0\xE0\xC0\x00", 4));
  EXPECT_EQ(entry(255), std::string("\xFF\xFF\xFF\x00", 4));

  // Three 8-bit pixels are padded to four bytes, so two rows need 8 bytes and the unpadded 6 are
  // refused.
  auto wrong = BuildPreviewBMP(3, 2, "ABCDEF", 8);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message(), "pixel array length must be row_bytes(width) * height");
}

// A slot takes 99 bytes whatever the key count, so slot s starts at 99 * s. Here 32 keys leave 67
// zeros, and 12 * 99 = 1188.
TEST(DemBank, SlotsAreKeysThenZerosUpTo99Bytes) {
  auto bank = BuildBank(Slots(32, 1), 32);
  ASSERT_TRUE(bank.has_value());
  ASSERT_EQ(bank->size(), 1188u);
  for (int s = 0; s < 12; ++s) {
    EXPECT_EQ(bank->substr(99 * s, 32), Slots(32, 1)[s]);
    EXPECT_EQ(bank->substr(99 * s + 32, 67), std::string(67, '\0'));
  }
}

// One fault per case. The 97-key slots do hold 97 values each, so their length is right and it is
// the limit of 96 that refuses them.
TEST(DemBank, RefusesWrongShapes) {
  auto short_slot = Slots(32, 1);
  short_slot[5].pop_back();
  auto eleven = Slots(32, 1);
  eleven.pop_back();
  struct Case {
    std::vector<std::string> slots;
    int64_t keys;
    std::string want;
  } cases[] = {
      {short_slot, 32, "each slot needs exactly 32 key values"},
      {eleven, 32, "a bank needs 12 slots"},
      {Slots(97, 1), 97, "keys must be 0..96: Write(.., 0x60 - keys) at 0x41fe63"},
  };
  for (const auto& c : cases) {
    auto bank = BuildBank(c.slots, c.keys);
    ASSERT_FALSE(bank.has_value());
    EXPECT_EQ(bank.error().message(), c.want);
  }
}

// Offsets count from the start of the file, with 2424 record bytes and 16 index bytes before the
// first preview. In the paired form the second preview follows the first, 2440 + 100 = 2540, and
// an absent one is a zero pair that takes no room. In the separate form each preview gets 2440, as
// if it were alone, and the index grows with the previews: 8 bytes for none, 16 for one, 32 for
// two.
TEST(DemIndex, PairsFollowTheLayoutOfEachForm) {
  using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
  const std::string a(100, 'a'), b(30, 'b');
  struct Case {
    // These views point into a and b, which must outlive the table.
    std::optional<std::string_view> p0, p1;
    bool separate;
    Pairs want;
  } cases[] = {
      {a, b, false, {{2440, 100}, {2540, 30}}},
      {a, std::nullopt, false, {{2440, 100}, {0, 0}}},
      {std::nullopt, b, false, {{0, 0}, {2440, 30}}},
      {std::nullopt, std::nullopt, false, {{0, 0}, {0, 0}}},
      {a, b, true, {{2440, 100}, {2440, 30}, {0, 0}, {0, 0}}},
      {std::nullopt, b, true, {{2440, 30}, {0, 0}}},
      {std::nullopt, std::nullopt, true, {{0, 0}}},
  };
  for (const auto& c : cases) {
    std::string index = BuildPreviewIndex(c.p0, c.p1, c.separate);
    Pairs got;
    for (size_t at = 0; at + 8 <= index.size(); at += 8) got.emplace_back(U32At(index, at), U32At(index, at + 4));
    // The loop stops at the last whole pair, so left-over bytes would go unnoticed without this
    // check.
    EXPECT_EQ(index.size() % 8, 0u);
    EXPECT_EQ(got, c.want);
  }
}

TEST(DemBuild, SizesAndIndexOfTheRecordWithPreviews) {
  // Plain text serves as preview here because BuildDEM stores the bytes as given and does not
  // check that they are a bitmap.
  const std::string p0(30000, 'x'), p1(20000, 'y');
  auto bare = BuildDEM(524, 32, 1, kIDs, {Slots(32, 1), Slots(32, 1)}, {}, false, false);
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->size(), 2424u);

  auto one = BuildDEM(524, 32, 1, kIDs, {Slots(32, 1), Slots(32, 1)}, {p0}, false, true);
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->size(), 2424u + 16 + 30000);
  EXPECT_EQ(U32At(*one, 2424), 2440u);
  EXPECT_EQ(U32At(*one, 2428), 30000u);
  // A single preview still gets a two-pair index, whose second pair is zero.
  EXPECT_EQ(U32At(*one, 2432), 0u);
  EXPECT_EQ(U32At(*one, 2436), 0u);
  EXPECT_EQ(one->substr(2440), p0);

  auto two = BuildDEM(524, 32, 1, kIDs, {Slots(32, 1), Slots(32, 1)}, {p0, p1}, false, true);
  ASSERT_TRUE(two.has_value());
  ASSERT_EQ(two->size(), 2440u + 50000);
  // The second preview starts where the first ends: 2440 + 30000 = 32440.
  EXPECT_EQ(U32At(*two, 2432), 32440u);
  EXPECT_EQ(U32At(*two, 2436), 20000u);
  EXPECT_EQ(two->substr(32440), p1);

  // With no preview the separate form adds eight zero bytes, one pair and not two.
  auto empty_separate = BuildDEM(524, 32, 1, kIDs, {Slots(32, 1), Slots(32, 1)}, {}, true, true);
  ASSERT_TRUE(empty_separate.has_value());
  EXPECT_EQ(*empty_separate, bare->substr(0, 2424) + std::string(8, '\0'));
}

// An id block is 12 values and 4 zero bytes, so the twelfth value of the second block lies at 32 +
// 11 = 43. The second bank follows the first at 48 + 1188 = 1236.
TEST(DemBuild, RecordLayoutOfHeaderIdsAndBanks) {
  auto dem = BuildDEM(524, 32, 12345, kIDs, {Slots(32, 1), Slots(32, 50)}, {}, false, false);
  ASSERT_TRUE(dem.has_value());
  EXPECT_EQ(dem->substr(0, 16), "052432 D00012345");
  EXPECT_EQ(dem->substr(16, 16), std::string("\x02\x03\x04\x01\0\0\0\0\0\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(dem->substr(32 + 11, 5), std::string("\x09\0\0\0\0", 5));
  EXPECT_EQ(dem->substr(48, 1188), *BuildBank(Slots(32, 1), 32));
  EXPECT_EQ(dem->substr(1236, 1188), *BuildBank(Slots(32, 50), 32));
}

// Errors found while building a part, such as a slot of 31 keys or a press code of 40000, come
// through BuildDEM with their text unchanged.
TEST(DemBuild, RefusesMalformedInput) {
  auto bank = Slots(32, 1);
  std::vector<std::vector<int64_t>> bad_id = {kIDs[0], {1, 2, 3}};
  std::vector<std::vector<int64_t>> big_id = {kIDs[0], {256, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
  struct Case {
    std::vector<std::vector<int64_t>> ids;
    std::vector<std::vector<std::string>> banks;
    std::vector<std::string> previews;
    bool required;
    std::string want;
  } cases[] = {
      {{kIDs[0]}, {bank, bank}, {}, true, "a record has two id blocks and two banks"},
      {kIDs, {bank}, {}, true, "a record has two id blocks and two banks"},
      {bad_id, {bank, bank}, {}, true, "an id block needs 12 byte values"},
      {big_id, {bank, bank}, {}, true, "an id block needs 12 byte values"},
      {kIDs, {bank, Slots(31, 1)}, {}, true, "each slot needs exactly 32 key values"},
      {kIDs, {bank, bank}, {"BM"}, false, "previews given but PREVIEW_REQUIRED is false"},
  };
  for (const auto& c : cases) {
    auto dem = BuildDEM(524, 32, 1, c.ids, c.banks, c.previews, false, c.required);
    ASSERT_FALSE(dem.has_value()) << c.want;
    EXPECT_EQ(dem.error().message(), c.want);
    EXPECT_EQ(dem.error().className(), "DemFormatError");
  }
  auto bad_header = BuildDEM(40000, 32, 1, kIDs, {bank, bank}, {}, false, false);
  ASSERT_FALSE(bad_header.has_value());
  EXPECT_EQ(bad_header.error().message(), "press_code is a signed 16-bit value at 0x421994");
}

TEST_F(DemFile, ReadsBackEverythingTheWriterPutIn) {
  // The previews differ in size and depth so that a mix-up shows. The first is 1078 + 24 = 1102
  // bytes long, which puts the second at 3542.
  const std::string p0 = Bmp(5, 3), p1 = Bmp(2, 4, 24);
  Write(32, {p0, p1});
  auto parsed = ParseDEM(file_);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_EQ(parsed->Header.PressCode, 524);
  EXPECT_EQ(parsed->Header.Keys, 32);
  EXPECT_EQ(parsed->Header.FileID, 12345);
  for (int b = 0; b < 2; ++b) {
    for (int s = 0; s < 12; ++s) {
      EXPECT_EQ(parsed->IDBlocks[b][s], kIDs[b][s]);
      EXPECT_EQ(parsed->Banks[b][s], Slots(32, b == 0 ? 1 : 50)[s]);
    }
  }
  EXPECT_EQ(parsed->PreviewLayout, "pairs");
  ASSERT_EQ(parsed->PreviewIndex.size(), 2u);
  EXPECT_EQ(parsed->PreviewIndex[1].Offset, 2440 + static_cast<int64_t>(p0.size()));
  ASSERT_TRUE(parsed->Previews[0] && parsed->Previews[1]);
  EXPECT_EQ(parsed->Previews[0]->Width, 5);
  EXPECT_EQ(parsed->Previews[0]->Height, 3);
  EXPECT_EQ(parsed->Previews[0]->Pixels, p0.substr(1078));
  EXPECT_EQ(parsed->Previews[1]->BitsPerPixel, 24);
  EXPECT_EQ(parsed->Previews[1]->Fields.size(), 15u);
  EXPECT_EQ(parsed->Previews[1]->Fields.at("bf_size"), static_cast<int64_t>(p1.size()));
}

// Each span must start where the previous one ended and the last must end with the file, which
// rules out gaps and overlaps. Key counts 0 and 96 are the limits, where a slot has no keys or no
// unused ones.
TEST_F(DemFile, SpansTileEveryByteOfTheFileInOrder) {
  for (int64_t keys : {0, 32, 96}) {
    Write(keys, {Bmp(5, 3)});
    auto parsed = ParseDEM(file_);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    int64_t next = 0;
    for (const auto& s : parsed->Fields) {
      ASSERT_EQ(s.Offset, next) << s.Name << " with " << keys << " keys";
      next += s.Size;
    }
    EXPECT_EQ(next, static_cast<int64_t>(file_.size()));
  }
  // file_ still holds the last file of the loop, the one with 96 keys.
  auto parsed = ParseDEM(file_);
  ASSERT_TRUE(parsed.has_value());
  auto named = [&](const std::string& name) {
    for (const auto& s : parsed->Fields) {
      if (s.Name == name) return s;
    }
    // An unknown name yields offset -1 and the kind "missing", so the comparisons below fail with
    // a readable value.
    return Span{-1, -1, name, "missing"};
  };
  Span pad = named("ids1.pad"), trailer = named("bank1.slot12.trailer");
  Span width = named("preview0.width"), pixels = named("preview0.pixels");
  EXPECT_EQ(std::tie(pad.Offset, pad.Size, pad.Kind), std::make_tuple(int64_t{44}, int64_t{4}, std::string("zero")));
  // Span names count banks from 0 and slots from 1, so slot 12 starts 99 * 11 bytes into its bank.
  // Its trailer begins at 2421 and is the last three bytes of the record.
  EXPECT_EQ(trailer.Offset, 1236 + 99 * 11 + 96);
  EXPECT_EQ(std::tie(width.Offset, width.Kind), std::make_tuple(int64_t{2440 + 18}, std::string("bmp-header")));
  EXPECT_EQ(std::tie(pixels.Offset, pixels.Kind), std::make_tuple(int64_t{2440 + 1078}, std::string("opaque-pixels")));
  EXPECT_EQ(named("index.pair1.size").Kind, "u32le");
}

TEST_F(DemFile, RecordWithoutPreviewPart) {
  Write(32, {}, false, false);
  auto parsed = ParseDEM(file_);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->PreviewLayout, "none");
  EXPECT_TRUE(parsed->PreviewIndex.empty());
  EXPECT_FALSE(parsed->Previews[0] || parsed->Previews[1]);
}

TEST_F(DemFile, SeparateWithoutPreviewIsItsOwnLayout) {
  Write(32, {}, true, true);
  ASSERT_EQ(file_.size(), 2432u);
  auto parsed = ParseDEM(file_);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->PreviewLayout, "separate-without-preview");
  EXPECT_EQ(parsed->Fields.back().Name, "index.empty");
}

// With one preview both index forms are the same 16 bytes, (2440, size) and (0, 0). The reader
// cannot tell them apart and reports pairs.
TEST_F(DemFile, SeparateIndexOfOnePreviewReadsAsPairs) {
  const std::string p = Bmp(4, 4);
  Write(32, {p}, true, true);
  auto parsed = ParseDEM(file_);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_EQ(parsed->PreviewLayout, "pairs");
  EXPECT_EQ(parsed->PreviewIndex[0].Size, static_cast<int64_t>(p.size()));
  EXPECT_EQ(parsed->PreviewIndex[1].Offset, 0);
  EXPECT_FALSE(parsed->Previews[1].has_value());
}

TEST_F(DemFile, SeparateIndexOfTwoPreviewsIsRefused) {
  // Its first pair points at 2440, which is still inside the 32-byte index.
  Write(32, {Bmp(4, 4), Bmp(4, 4)}, true, true);
  // The reader finds the two zero pairs of the index at 2440, hence the zero bf_type. The second
  // pair is not contiguous either, but the first preview is checked before it.
  EXPECT_EQ(ParseError(), "preview0.bf_type = b'\\x00\\x00', writer emits b'BM'");
}

TEST_F(DemFile, ShorterThanRecord) {
  Write(32, {}, false, false);
  file_.pop_back();
  EXPECT_EQ(ParseError(), "file shorter than the 0x978-byte record (2423)");
}

// After the record there may be nothing, eight zero bytes, or an index of at least 16 bytes. One
// extra byte fits none of these, and neither do eight bytes with a 1 among them.
TEST_F(DemFile, TruncatedPreviewIndex) {
  Write(32, {}, false, false);
  file_.push_back('\0');
  EXPECT_EQ(ParseError(), "truncated preview index");
  Write(32, {}, true, true);
  SetByte(2431, 1);  // eight bytes, but not the empty separate index
  EXPECT_EQ(ParseError(), "truncated preview index");
}

TEST_F(DemFile, BadHeader) {
  Write(32, {}, false, false);
  SetByte(6, 'X');
  EXPECT_EQ(ParseError(), "header bytes 6..7 must be ' D', got 'XD'");
}

TEST_F(DemFile, KeyCountAbove96) {
  Write(32, {}, false, false);
  // Two digits replace two, so the header keeps its length and still formats back to itself; the
  // key limit has to catch this one.
  file_.replace(4, 2, "97");
  EXPECT_EQ(ParseError(), "key count above 96 cannot be written (0x41fe63)");
}

TEST_F(DemFile, IdBlockPadNotZero) {
  Write(32, {}, false, false);
  // Offset 46 is the third of the pad bytes at 44..47, which is why the message shows 0000ab00.
  SetByte(32 + 14, 0xAB);
  EXPECT_EQ(ParseError(), "id block 1 pad is not zero: 0000ab00");
}

// With 32 keys the tail is bytes 32..98 of a slot, unused keys and trailer together. The two cases
// hit its first and its last byte.
TEST_F(DemFile, BankSlotTailNotZeroCountsSlotsFromOne) {
  Write(32, {}, false, false);
  SetByte(1236 + 99 * 2 + 32, 1);  // first unused key of bank 1, slot 3
  EXPECT_EQ(ParseError(), "bank 1 slot 3 tail is not zero");
  Write(32, {}, false, false);
  SetByte(48 + 98, 1);  // last trailer byte of bank 0, slot 1
  EXPECT_EQ(ParseError(), "bank 0 slot 1 tail is not zero");
}

TEST_F(DemFile, BytesAfterTheLastPreview) {
  Write(32, {Bmp(4, 2)});
  file_.push_back('\0');
  EXPECT_EQ(ParseError(), "1 bytes after the last preview");
}

// Bmp(4, 2) takes 1086 bytes, so the second preview belongs at 2440 + 1086 = 3526 or 0xdc6, and
// the raised offset reads 0xdc7.
TEST_F(DemFile, PairNotContiguous) {
  Write(32, {Bmp(4, 2), Bmp(4, 2)});
  IncrementByte(2432, 1);  // second pair's offset one past the first preview
  EXPECT_EQ(ParseError(), "index pair 1 (0xdc7, 1086) is not contiguous");
  Write(32, {Bmp(4, 2)});
  IncrementByte(2428, 1);  // size runs past the end of the file
  EXPECT_EQ(ParseError(), "index pair 0 (0x988, 1087) is not contiguous");
}

TEST_F(DemFile, PreviewShorterThanHeaders) {
  // These bytes would fail the bf_type check too, since they start with "BB"; the length check
  // comes first.
  Write(32, {std::string(100, 'B')});
  EXPECT_EQ(ParseError(), "preview0: shorter than BMP headers + palette");
}

// The second preview is the one damaged, at 3526 and up, with an intact first one before it. In
// the last case the height goes from 2 to 3, which asks for 12 pixel bytes where 8 are stored.
TEST_F(DemFile, PreviewFieldsTheWriterNeverEmits) {
  const size_t p1 = 2440 + Bmp(4, 2).size();
  struct Case {
    size_t offset;
    std::string want;
  } cases[] = {
      {p1 + 1, "preview1.bf_type = b'BN', writer emits b'BM'"},
      {p1 + 6, "preview1.bf_reserved1 = 1, writer emits 0"},
      {p1 + 10, "preview1.bf_off_bits = 1079, writer emits 1078"},
      {p1 + 26, "preview1.planes = 2, writer emits 1"},
      {p1 + 42, "preview1.y_pels_per_meter = 1, writer emits 0"},
      {p1 + 2, "preview1.bf_size 1087 != index size 1086"},
      {p1 + 54 + 4 * 7 + 3, "preview1.palette differs from FUN_004235b0 palette"},
      {p1 + 22, "preview1.pixels length does not match width/height/bit_count"},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh file, or the changes would add up and an earlier one would be
    // reported.
    Write(32, {Bmp(4, 2), Bmp(4, 2)});
    IncrementByte(c.offset, 1);
    EXPECT_EQ(ParseError(), c.want);
  }
}

// The file the writer produces from what the reader returned.
std::string Rebuild(const Parsed& p) {
  std::vector<std::vector<int64_t>> ids;
  std::vector<std::vector<std::string>> banks;
  for (int b = 0; b < 2; ++b) {
    ids.emplace_back(p.IDBlocks[b].begin(), p.IDBlocks[b].end());
    banks.emplace_back(p.Banks[b].begin(), p.Banks[b].end());
  }
  const bool separate = p.PreviewLayout == "separate-without-preview";
  auto record = BuildDEM(p.Header.PressCode, p.Header.Keys, p.Header.FileID, ids, banks, {}, separate, separate);
  EXPECT_TRUE(record.has_value());
  // The two layouts without a preview are complete here: the record alone, or the record with its
  // eight zero bytes.
  if (!record || p.PreviewLayout != "pairs") return record.value_or("");
  std::array<std::optional<std::string>, 2> bmp;
  for (int i = 0; i < 2; ++i) {
    if (!p.Previews[i]) continue;
    const Preview& pv = *p.Previews[i];
    // A bitmap that cannot be built becomes an empty string, and the caller's comparison then
    // fails.
    bmp[i] = BuildPreviewBMP(pv.Width, pv.Height, pv.Pixels, pv.BitsPerPixel).value_or("");
  }
  return *record + BuildPreviewIndex(bmp[0], bmp[1], false) + bmp[0].value_or("") + bmp[1].value_or("");
}

// Tries +1 and +0x80 on each byte, one change at a time. The result must be refused with
// DemFormatError or rebuild to the same bytes. Raising the last id digit from 5 to 6, for example,
// gives another header that the writer can produce.
TEST_F(DemFile, EveryAcceptedMutationRebuildsIdentically) {
  // A reader that accepted a byte the writer could not have written would
  // lose it here; a reader that reads out of bounds fails under the sanitizers.
  Write(16, {Bmp(3, 2), Bmp(1, 2, 24)});
  const std::string valid = file_;
  int accepted = 0;
  for (size_t at = 0; at < valid.size(); ++at) {
    for (int delta : {1, 0x80}) {
      file_ = valid;
      IncrementByte(at, delta);
      auto parsed = ParseDEM(file_);
      if (!parsed) {
        ASSERT_EQ(parsed.error().className(), "DemFormatError") << at;
        continue;
      }
      ++accepted;
      ASSERT_EQ(Rebuild(*parsed), file_) << "byte " << at << " + " << delta;
    }
  }
  // A reader that refused every change would otherwise pass the loop.
  EXPECT_GT(accepted, 0) << "key values, ids and pixels may take any byte";
  // The cuts leave nothing, the header, one byte less than the record, one byte less than an
  // 8-byte and a 16-byte index, and one byte less than the file. Length 2424 is absent because a
  // bare record is valid.
  for (size_t length : {size_t{0}, size_t{16}, size_t{2423}, size_t{2431}, size_t{2439}, valid.size() - 1}) {
    auto parsed = ParseDEM(valid.substr(0, length));
    ASSERT_FALSE(parsed.has_value()) << length;
    EXPECT_EQ(parsed.error().className(), "DemFormatError");
  }
}

// The order of the known types decides, not their order in the text: 1050 wins over 3302 on either
// side of it. Text without a known type gives 0.
TEST(DemPressCode, LastKnownTypeFoundWins) {
  struct Case {
    std::string type;
    int64_t want;
  } cases[] = {{"Ryobi 524HXX", 524}, {"3302 and 1050", 1050}, {"1050 and 3302", 1050}, {"520", 0}, {"", 0},
               {"3304", 3304}};
  for (const auto& c : cases) EXPECT_EQ(PressCodeForType(c.type), c.want) << c.type;
}

// Two surfaces with separate output give two files, each with one real source and a filler in
// second place; other settings give one file that names both. Turning front_first off swaps the
// sources but keeps the -Front, -Back order of the suffixes. In the back-only case the third pair
// stays front before back while the first two are reversed.
TEST(DemOutputPlan, FilesAndSourcesPerSurfaceSetting) {
  using A = std::array<std::string, 2>;
  struct Case {
    bool front, back, separate, front_first;
    std::vector<OutputFile> want;
  } cases[] = {
      {true, false, false, true, {{"", A{"front", "back"}, A{"front", "back"}, A{"front", "back"}}}},
      {true, false, true, true, {{"-Front", A{"front", "back"}, A{"front", "back"}, A{"front", "back"}}}},
      {true,
       true,
       true,
       true,
       {{"-Front", A{"front", "zero"}, A{"front", "fill"}, A{"front", ""}},
        {"-Back", A{"back", "zero"}, A{"back", "fill"}, A{"back", ""}}}},
      {true,
       true,
       true,
       false,
       {{"-Front", A{"back", "zero"}, A{"back", "fill"}, A{"back", ""}},
        {"-Back", A{"front", "zero"}, A{"front", "fill"}, A{"front", ""}}}},
      {true, true, false, false, {{"", A{"back", "front"}, A{"back", "front"}, A{"back", "front"}}}},
      {false, true, true, true, {{"-Back", A{"back", "front"}, A{"back", "front"}, A{"front", "back"}}}},
  };
  for (const auto& c : cases) {
    auto got = OutputPlan(c.front, c.back, c.separate, c.front_first);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Suffix, c.want[i].Suffix);
      EXPECT_EQ(got[i].IDs, c.want[i].IDs);
      EXPECT_EQ(got[i].Banks, c.want[i].Banks);
      EXPECT_EQ(got[i].Previews, c.want[i].Previews);
    }
  }
}

}  // namespace
}  // namespace inkhaven::dem
