#include "coverage/tiff_input.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coverage/refused.hpp"
#include "coverage/tiff_format.hpp"

namespace inkhaven::coverage {
namespace {

// Writes a one-directory TIFF: header, then the image bytes at offset 8,
// then the directory, then the values that do not fit in their entries.
class TiffBuilder {
 public:
  // Sets `tag` to integer values (or numerator, denominator pairs for the
  // rational types), replacing an earlier entry of the tag.
  void Set(int tag, uint16_t type, std::vector<int64_t> values) {
    // Entries are written in insertion order, not sorted by tag, so setting a tag again moves it
    // to the end of the directory.
    Remove(tag);
    Add(tag, type, std::move(values));
  }
  // Appends an entry even when the tag is already there.
  void Add(int tag, uint16_t type, std::vector<int64_t> values) {
    entries_.push_back({tag, type, std::move(values), {}});
  }
  void SetAscii(int tag, std::string bytes) {
    Remove(tag);
    entries_.push_back({tag, tiff::kAscii, {}, std::move(bytes)});
  }
  void Remove(int tag) {
    std::erase_if(entries_, [tag](const Entry& e) { return e.tag == tag; });
  }
  void SetBigEndian() { big_ = true; }

  std::string Build(std::string_view image) const {
    std::string out = big_ ? std::string("MM\0\x2A", 4) : std::string("II\x2A\0", 4);
    const size_t dir = tiff::kHeaderSize + image.size();
    Put(out, dir, 4);
    out.append(image);
    // Offsets count from the start of the file. The 104000-byte bitmap puts the directory at
    // 104008, and with its 11 entries the out-of-line values start at 104008 + 2 + 11 * 12 + 4 =
    // 104146.
    const size_t extra = dir + tiff::kCountSize + entries_.size() * tiff::kEntrySize + 4;
    std::string tail;
    Put(out, entries_.size(), 2);
    for (const Entry& e : entries_) {
      const bool rational = e.type == tiff::kRational || e.type == tiff::kSRational;
      // A type without a known size is written with 4-byte values, so that tests can still place
      // entries the reader does not know.
      const size_t size = tiff::InfoOf(e.type).size ? tiff::InfoOf(e.type).size : 4;
      std::string data = e.ascii;
      // A negative value keeps its low bytes in two's complement, so -2 as a two-byte type is FE
      // FF in a little-endian file. Each half of a rational takes 4 bytes.
      for (int64_t v : e.values) Put(data, static_cast<uint64_t>(v), rational ? 4 : size);
      const size_t count = e.type == tiff::kAscii ? e.ascii.size() : rational ? e.values.size() / 2 : e.values.size();
      Put(out, static_cast<uint64_t>(e.tag), 2);
      Put(out, e.type, 2);
      Put(out, count, 4);
      if (data.size() <= tiff::kInlineValueSize) {
        out.append(data);
        out.append(tiff::kInlineValueSize - data.size(), '\0');
      } else {
        Put(out, extra + tail.size(), 4);
        tail.append(data);
      }
    }
    Put(out, 0, 4);  // no next directory
    return out + tail;
  }

 private:
  // One of values and ascii is filled; Build writes both in turn and relies on the other being
  // empty.
  struct Entry {
    int tag;
    uint16_t type;
    std::vector<int64_t> values;
    std::string ascii;
  };
  void Put(std::string& out, uint64_t v, size_t size) const {
    for (size_t i = 0; i < size; ++i) {
      // Takes byte i from the top in big-endian order and from the bottom otherwise: 0x0102 in two
      // bytes comes out as 01 02 or 02 01.
      const size_t shift = big_ ? 8 * (size - 1 - i) : 8 * i;
      out.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
  }
  std::vector<Entry> entries_;
  bool big_ = false;
};

// The extractor's 800 x 1040 1-bit bitmap at 50.8 dpi.
class BitmapTiffTest : public ::testing::Test {
 protected:
  // 800 * 1040 / 8 = 104000 bytes. The first and last differ from the zeros between them, so a
  // strip read from the wrong place or cut short shows up.
  BitmapTiffTest() : image_(104000, '\0') {
    image_[0] = '\x5A';
    image_.back() = '\x7E';
    b_.Set(tiff::kImageWidth, tiff::kLong, {800});
    b_.Set(tiff::kImageLength, tiff::kLong, {1040});
    b_.Set(tiff::kBitsPerSample, tiff::kShort, {1});
    b_.Set(tiff::kCompression, tiff::kShort, {1});
    b_.Set(262, tiff::kShort, {0});
    b_.Set(tiff::kStripOffsets, tiff::kLong, {8});
    b_.Set(278, tiff::kLong, {1040});
    b_.Set(279, tiff::kLong, {104000});
    b_.Set(tiff::kXResolution, tiff::kRational, {508, 10});
    b_.Set(tiff::kYResolution, tiff::kRational, {508, 10});
    b_.Set(tiff::kResolutionUnit, tiff::kShort, {2});
  }

  common::Result<BilevelInput> Read() {
    file_ = b_.Build(image_);
    return ZorevarBilevelInput(file_);
  }
  // The error of reading the file, which must fail.
  common::Error ReadError() {
    auto r = Read();
    EXPECT_FALSE(r.has_value());
    // If the read succeeds, an error with its own text is returned, so the caller's comparison
    // fails instead of touching an error that does not exist.
    return r ? common::Error("read succeeded") : r.error();
  }

  TiffBuilder b_;
  std::string image_;
  std::string file_;
};

TEST_F(BitmapTiffTest, ReadsTheExtractorBitmap) {
  auto in = Read();
  ASSERT_TRUE(in.has_value()) << in.error().message();
  EXPECT_EQ(in->Width, 800);
  EXPECT_EQ(in->Height, 1040);
  ASSERT_EQ(in->Pixels.size(), 104000u);
  EXPECT_EQ(in->Pixels.front(), 0x5A);
  EXPECT_EQ(in->Pixels.back(), 0x7E);
  EXPECT_EQ(in->Pixels.data(), reinterpret_cast<const uint8_t*>(file_.data()) + 8);  // a view
  EXPECT_EQ(in->XRes, (Rational{508, 10}));
  EXPECT_EQ(in->YRes, (Rational{508, 10}));
}

TEST_F(BitmapTiffTest, BigEndianFile) {
  b_.SetBigEndian();
  auto in = Read();
  ASSERT_TRUE(in.has_value()) << in.error().message();
  EXPECT_EQ(in->Width, 800);
  EXPECT_EQ(in->XRes, (Rational{508, 10}));
}

TEST_F(BitmapTiffTest, CentimetreResolution) {
  b_.Set(tiff::kResolutionUnit, tiff::kShort, {3});
  b_.Set(tiff::kXResolution, tiff::kRational, {20, 1});
  b_.Set(tiff::kYResolution, tiff::kRational, {50, 1});
  auto in = Read();
  ASSERT_TRUE(in.has_value()) << in.error().message();
  // Per centimetre becomes per inch by * 254 / 100. 20 gives 5080/100, left unreduced, while 50
  // gives 12700/100, which divides evenly and becomes 127/1.
  EXPECT_EQ(in->XRes, (Rational{5080, 100}));
  EXPECT_EQ(in->YRes, (Rational{127, 1}));
}

TEST_F(BitmapTiffTest, AsciiResolutionReadsItsBytes) {
  b_.SetAscii(tiff::kXResolution, "2\x01");  // numerator '2' (50), denominator 1
  auto in = Read();
  ASSERT_TRUE(in.has_value()) << in.error().message();
  EXPECT_EQ(in->XRes, (Rational{50, 1}));
}

TEST_F(BitmapTiffTest, Refusals) {
  struct Case {
    const char* name;
    std::function<void(TiffBuilder&)> change;
    std::string message;
  };
  // A missing tag and one without values are told apart: removing the strip offsets reports a
  // lack, while an empty list falls under the several-strips refusal. The offset 1000000 lies past
  // the end of the file, which leaves 0 bytes to read.
  const Case cases[] = {
      {"compression 5", [](TiffBuilder& b) { b.Set(tiff::kCompression, tiff::kShort, {5}); },
       "bitmaps TIFF is 1-bit, compression 5; only 1-bit uncompressed input is modelled"},
      {"rational bits",
       [](TiffBuilder& b) {
         b.Set(tiff::kBitsPerSample, tiff::kRational, {1, 1});
       },
       "bitmaps TIFF is (1, 1)-bit, compression 1; only 1-bit uncompressed input is modelled"},
      {"two strips",
       [](TiffBuilder& b) {
         b.Set(tiff::kStripOffsets, tiff::kLong, {8, 8});
       },
       "bitmaps TIFF with several strips or FillOrder 2 is not modelled"},
      {"no strip value", [](TiffBuilder& b) { b.Set(tiff::kStripOffsets, tiff::kLong, {}); },
       "bitmaps TIFF with several strips or FillOrder 2 is not modelled"},
      {"fill order 2", [](TiffBuilder& b) { b.Set(tiff::kFillOrder, tiff::kShort, {2}); },
       "bitmaps TIFF with several strips or FillOrder 2 is not modelled"},
      {"unit 1", [](TiffBuilder& b) { b.Set(tiff::kResolutionUnit, tiff::kShort, {1}); },
       "bitmaps TIFF resolution unit 1 is not modelled"},
      {"x denominator 0",
       [](TiffBuilder& b) {
         b.Set(tiff::kXResolution, tiff::kRational, {508, 0});
       },
       "bitmaps TIFF has a zero resolution denominator (ZorEvar 0x427c0b error)"},
      // With a zero x denominator the y value is never looked at.
      {"x zero, y integer",
       [](TiffBuilder& b) {
         b.Set(tiff::kXResolution, tiff::kRational, {508, 0});
         b.Set(tiff::kYResolution, tiff::kLong, {50});
       },
       "bitmaps TIFF has a zero resolution denominator (ZorEvar 0x427c0b error)"},
      {"y denominator 0",
       [](TiffBuilder& b) {
         b.Set(tiff::kYResolution, tiff::kRational, {508, 0});
       },
       "bitmaps TIFF has a zero resolution denominator (ZorEvar 0x427c0b error)"},
      {"no resolution", [](TiffBuilder& b) { b.Remove(tiff::kYResolution); },
       "bitmaps TIFF lacks width, height, strip offset or resolution"},
      {"no strip offsets", [](TiffBuilder& b) { b.Remove(tiff::kStripOffsets); },
       "bitmaps TIFF lacks width, height, strip offset or resolution"},
      {"strip beyond the end", [](TiffBuilder& b) { b.Set(tiff::kStripOffsets, tiff::kLong, {1000000}); },
       "bitmaps TIFF strip has 0 bytes, ZorEvar reads 104000; a short read is not modelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder saved = b_;
    c.change(b_);
    const common::Error err = ReadError();
    EXPECT_TRUE(IsRefused(err));
    EXPECT_EQ(err.message(), c.message);
    b_ = saved;
  }
}

TEST_F(BitmapTiffTest, LegacyTypeErrors) {
  struct Case {
    const char* name;
    std::function<void(TiffBuilder&)> change;
    const char* cls;
    const char* message;
  };
  const Case cases[] = {
      {"integer x resolution", [](TiffBuilder& b) { b.Set(tiff::kXResolution, tiff::kLong, {50}); }, "TypeError",
       "'int' object is not subscriptable"},
      {"one-byte ascii resolution", [](TiffBuilder& b) { b.SetAscii(tiff::kXResolution, "5"); }, "IndexError",
       "index out of range"},
      {"rational width",
       [](TiffBuilder& b) {
         b.Set(tiff::kImageWidth, tiff::kRational, {800, 1});
       },
       "TypeError", "can only concatenate tuple (not \"int\") to tuple"},
      {"ascii length", [](TiffBuilder& b) { b.SetAscii(tiff::kImageLength, "1040"); }, "TypeError",
       "can't concat int to bytes"},
      {"bits tag without values", [](TiffBuilder& b) { b.Set(tiff::kBitsPerSample, tiff::kShort, {}); }, "IndexError",
       "list index out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder saved = b_;
    c.change(b_);
    const common::Error err = ReadError();
    EXPECT_EQ(err.className(), c.cls);
    EXPECT_EQ(err.message(), c.message);
    b_ = saved;
  }
}

// Damaged files, one fault each.
class TiffTagsTest : public BitmapTiffTest {
 protected:
  common::Error TagsError(const std::string& data) {
    auto r = ReadTiffTags(data);
    EXPECT_FALSE(r.has_value());
    if (r) return common::Error("read succeeded");
    EXPECT_TRUE(IsRefused(r.error()));
    return r.error();
  }
  std::string Good() { return b_.Build(image_); }
};

TEST_F(TiffTagsTest, HeaderMissing) {
  EXPECT_EQ(TagsError("II").message(), "TIFF header missing");
  // The rest of the file is good; behind the little-endian mark II the bytes 00 2A read as 0x2A00
  // in place of 42.
  EXPECT_EQ(TagsError(std::string("II\0\x2A", 4) + Good().substr(4)).message(), "TIFF header missing");
}

TEST_F(TiffTagsTest, DirectoryTruncated) {
  // Mark and number are right but just two of the four offset bytes are there, and that counts as
  // a truncated directory, not a missing header.
  EXPECT_EQ(TagsError(std::string("II\x2A\0\x08\0", 6)).message(), "TIFF directory is truncated");
  std::string past = Good();
  // Byte 7 is the highest byte of the little-endian offset, so the offset rises above two billion.
  past[7] = '\x7F';  // directory offset far beyond the end
  EXPECT_EQ(TagsError(past).message(), "TIFF directory is truncated");
}

TEST_F(TiffTagsTest, EntryCutOffByTheEnd) {
  const std::string good = Good();
  const size_t dir = 8 + image_.size();
  EXPECT_EQ(TagsError(good.substr(0, dir + 2 + 3 * 12 + 5)).message(), "TIFF directory is truncated");
}

TEST_F(TiffTagsTest, TagPointsOutsideTheFile) {
  // The resolutions are the only values stored out of line, at the end.
  const std::string good = Good();
  EXPECT_EQ(TagsError(good.substr(0, good.size() - 1)).message(), "TIFF tag 283 points outside the file");
}

TEST_F(TiffTagsTest, UnknownTypesAreSkippedAndLaterEntriesReplace) {
  // Add is used since Set would remove the good entry, and the test needs both in the directory.
  b_.Add(tiff::kImageWidth, 13, {16});              // unknown type: ignored
  b_.Add(tiff::kImageLength, tiff::kSShort, {-2});  // same tag again: replaces
  b_.Add(tiff::kFillOrder, tiff::kSByte, {-1});
  auto tags = ReadTiffTags(Good());
  ASSERT_TRUE(tags.has_value()) << tags.error().message();
  EXPECT_EQ(tags->at(tiff::kImageWidth).at(0).Int, 800);
  // -2 has to come back from two bytes and -1 below from one, not as 65534 and 255.
  EXPECT_EQ(tags->at(tiff::kImageLength).at(0).Int, -2);
  EXPECT_EQ(tags->at(tiff::kFillOrder).at(0).Int, -1);
  EXPECT_EQ(tags->at(tiff::kXResolution).at(0).String(), "(508, 10)");
}

TEST(TiffResolutionRationalTest, CentimetresInThirtyTwoBits) {
  struct Case {
    int64_t num, den, unit;
    Rational want;
  };
  // In the last row 16909320 * 254 = 4294967280, which is 2^32 - 16 and so -16 in signed 32 bits;
  // 7 * 100 gives the 700.
  const Case cases[] = {
      {20, 1, 3, {5080, 100}},      {50, 1, 3, {127, 1}},
      {508, 10, 2, {508, 10}},      {20, 1, 1, {20, 1}},  // other units pass unchanged
      {16909320, 7, 3, {-16, 700}},                       // 16909320 * 254 wraps to -16
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TiffResolutionRational(c.num, c.den, c.unit), c.want) << c.num << "/" << c.den;
  }
}

TEST(PySliceBoundsTest, PythonBounds) {
  struct Case {
    int64_t start, end;
    std::pair<int64_t, int64_t> want;
  };
  // The length is 10. A negative bound has 10 added, so -3 is 7, while -20 is still negative and
  // becomes 0; larger bounds stop at 10. An end before the start is raised to it, giving an empty
  // slice and not a negative length.
  const Case cases[] = {
      {2, 5, {2, 5}}, {-3, 20, {7, 10}}, {-20, 3, {0, 3}}, {5, 2, {5, 5}}, {12, 15, {10, 10}},
  };
  for (const Case& c : cases) EXPECT_EQ(pySliceBounds(c.start, c.end, 10), c.want);
}

using Rgb = std::array<uint8_t, 3>;

// A 4 x 2 RGB preview.
class PreviewTiffTest : public ::testing::Test {
 protected:
  PreviewTiffTest() {
    // Byte i holds i + 1, so a pixel shows its own place: row 1, column 2 starts at (4 + 2) * 3 =
    // 18 and reads 19, 20, 21.
    for (int i = 0; i < 24; ++i) image_.push_back(static_cast<char>(i + 1));
    b_.Set(tiff::kImageWidth, tiff::kShort, {4});
    b_.Set(tiff::kImageLength, tiff::kShort, {2});
    // Three shorts need 6 bytes, so they land behind the directory and are the last bytes of the
    // file.
    b_.Set(tiff::kBitsPerSample, tiff::kShort, {8, 8, 8});
    b_.Set(tiff::kStripOffsets, tiff::kLong, {8});
    b_.Set(tiff::kSamplesPerPixel, tiff::kShort, {3});
  }
  common::Result<CompositePreviewTiff> Open() {
    file_ = b_.Build(image_);
    return NewCompositePreviewTiff(file_);
  }
  TiffBuilder b_;
  std::string image_;
  std::string file_;
};

TEST_F(PreviewTiffTest, ReadsPixels) {
  auto p = Open();
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(p->Width(), 4);
  EXPECT_EQ(p->Height(), 2);
  EXPECT_EQ(p->Offset(), 8);
  EXPECT_EQ(*p->PixelAt(0, 0), (Rgb{1, 2, 3}));
  EXPECT_EQ(*p->PixelAt(1, 2), (Rgb{19, 20, 21}));
}

TEST_F(PreviewTiffTest, RowMinusOneReadsFromTheEndOfTheFile) {
  auto p = Open();
  ASSERT_TRUE(p.has_value());
  // 8 + (-4) * 3 = -4: the fourth-last byte of the file and the two after it.
  const auto n = file_.size();
  // The file ends with the three bit depths, 08 00 08 00 08 00, so the pixel read here is 8, 0, 8.
  EXPECT_EQ(*p->PixelAt(-1, 0), (Rgb{static_cast<uint8_t>(file_[n - 4]), static_cast<uint8_t>(file_[n - 3]),
                                     static_cast<uint8_t>(file_[n - 2])}));
}

TEST_F(PreviewTiffTest, PixelKeepsTheFirstFailure) {
  auto p = Open();
  ASSERT_TRUE(p.has_value());
  EXPECT_FALSE(p->Err().has_value());
  EXPECT_EQ(p->Pixel(0, 1000000), (Rgb{0, 0, 0}));
  EXPECT_EQ(p->Pixel(-1000000, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(p->Pixel(0, 1), (Rgb{4, 5, 6}));
  ASSERT_TRUE(p->Err().has_value());
  EXPECT_EQ(p->Err()->className(), "IndexError");
  EXPECT_EQ(p->Err()->message(), "index out of range");
}

TEST_F(PreviewTiffTest, SamplerTakesTheBytesInFileOrder) {
  b_.Set(tiff::kImageWidth, tiff::kShort, {1});
  b_.Set(tiff::kImageLength, tiff::kShort, {1});
  auto p = Open();
  ASSERT_TRUE(p.has_value());
  auto dib = thumbnail::SampleDIB(*p, 0, 300, 24);
  ASSERT_TRUE(dib.has_value()) << dib.error().message();
  // One pixel is 3 bytes, and a DIB row is padded to a multiple of 4, hence the final zero. The
  // length is given so that this zero is part of the string.
  EXPECT_EQ(dib->Pixels, std::string("\x01\x02\x03\x00", 4));
}

TEST_F(PreviewTiffTest, Refusals) {
  struct Case {
    const char* name;
    std::function<void(TiffBuilder&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"one sample", [](TiffBuilder& b) { b.Set(tiff::kSamplesPerPixel, tiff::kShort, {1}); },
       "preview TIFF has 1 samples per pixel; only 3 is modelled"},
      {"samples missing", [](TiffBuilder& b) { b.Remove(tiff::kSamplesPerPixel); },
       "preview TIFF has 1 samples per pixel; only 3 is modelled"},
      {"no strip", [](TiffBuilder& b) { b.Remove(tiff::kStripOffsets); },
       "preview TIFF lacks width, height or strip offset"},
      {"too tall", [](TiffBuilder& b) { b.Set(tiff::kImageLength, tiff::kShort, {100}); },
       "preview TIFF is shorter than its header says"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder saved = b_;
    c.change(b_);
    auto p = Open();
    ASSERT_FALSE(p.has_value());
    EXPECT_TRUE(IsRefused(p.error()));
    EXPECT_EQ(p.error().message(), c.message);
    b_ = saved;
  }
  b_.Set(tiff::kStripOffsets, tiff::kRational, {8, 1});
  auto p = Open();
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().className(), "TypeError");
}

}  // namespace
}  // namespace inkhaven::coverage
