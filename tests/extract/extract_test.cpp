/*
 * Runs the PPF extractor on job texts built in memory and checks its log, errors, output files and
 * per-separation records against exact values. A test changes the fixture's job description, seed
 * or options and then extracts; the fixture serializes the job at that moment and hands the bytes
 * to the extractor, so changes made after the call have no effect on that result. Expected pixels
 * are derived independently from the same artwork by inversion, dithering or the composite
 * formula. Problems in a job end in two ways: an abort still returns a result with the work done
 * so far, while a raised error returns none.
 */
#include "extract/extract.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "ppf/ppf_writer.hpp"
#include "extract/image.hpp"
#include "extract/tiff.hpp"
#include "extract_test_util.hpp"

namespace inkhaven::extract {
namespace {

class ExtractTest : public ::testing::Test {
 public:
  // A small CMYK job: 8 x 4, 8-bit binary, LF, sheet 0, front.
  ppf::JobSpec spec;
  // The job bytes are passed separately, so this path only supplies the stem of the output names
  // (JOB in FJOBC00.TIF) and the text of the verdict line that closes the log.
  std::string path = "D:\\PPF\\JOB.ppf";
  uint32_t seed = 0;
  // While this is empty the default table of special colours applies; a test that sets it replaces
  // the whole table, not single entries.
  std::optional<Specials> specials;
  std::vector<Option> opts;

  std::string Ppf() const { return ppf::MakePPF(spec); }

  // A failed run is recorded as a non-fatal failure and yields an empty Result, so the test goes
  // on. Callers therefore need an ASSERT on the number of separations or composites before they
  // index into them.
  Result Extract(std::string_view data) {
    auto r = extract::Run(data, path, seed, specials, opts);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : Result{};
  }
  Result Extract() { return Extract(Ppf()); }

  // The error a run ends with (fails the test when it succeeds).
  common::Error RunError(std::string_view data) {
    // Uses the same inputs as Extract, so options left over from an earlier step of a test also
    // decide which error comes first.
    auto r = extract::Run(data, path, seed, specials, opts);
    EXPECT_FALSE(r);
    return r ? common::Error("no error") : r.error();
  }

  // Changes the first match only: in a job with four images the others keep their text. When
  // nothing matches, the test fails and the text comes back unchanged.
  static std::string Replace(std::string s, std::string_view from, std::string_view to) {
    size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  }

  // PPF samples tell how much white is left, the extractor stores ink, so each byte becomes 255
  // minus itself: 255 (white) gives 0 and 0 gives 255. On packed 1-bit data this flips all eight
  // pixels of a byte at once.
  static std::string Ink(std::string_view samples) {
    std::string out(samples);
    for (char& c : out) c = static_cast<char>(255 - static_cast<uint8_t>(c));
    return out;
  }

  // Compares whole lines, so a line that merely contains the text does not count.
  static bool Logged(const Result& r, std::string_view line) {
    return std::find(r.Log.begin(), r.Log.end(), line) != r.Log.end();
  }

  // Blue, green, red of a composite preview pixel.
  static std::tuple<int, int, int> Bgr(const Result& r, const std::string& name, int64_t x, int64_t y, int64_t width) {
    // A composite that was not written makes at() throw, which gtest reports as a failure of the
    // test.
    const std::string& f = r.Files.at("plotdata\\preview\\" + name);
    // Pixels follow the 1024-byte header, three bytes each and without row padding. For x 5, y 3
    // and width 8 the offset is 1024 + (3 * 8 + 5) * 3 = 1111.
    size_t at = 1024 + static_cast<size_t>((y * width + x) * 3);
    return {static_cast<uint8_t>(f[at]), static_cast<uint8_t>(f[at + 1]), static_cast<uint8_t>(f[at + 2])};
  }
};

// Pins the complete output of an ordinary job, order included. The size 800 x 1040 gives 832000
// bytes for each 8-bit plane.
TEST_F(ExtractTest, StandardJobLogFilesAndHeaders) {
  spec.width = 800;
  spec.height = 1040;
  Result r = Extract();
  EXPECT_TRUE(r.Converted);
  EXPECT_EQ(r.Error, "");
  std::vector<std::string> want = {
      "CIP3BeginSheet found",
      "/CIP3AdmJobName found",
      "CIP3BeginFront found",
      "CIP3BeginPreviewImage found",
      "/CIP3AdmSeparationNames found",
      "Colour 0 = Cyan",
      "Colour 1 = Magenta",
      "Colour 2 = Yellow",
      "Colour 3 = Black",
      "/CIP3PreviewImageWidth found (800)",
      "/CIP3PreviewImageHeight found (1040)",
      "/CIP3PreviewImageBitsPerComp found",
      "Bits per colour component 8",
      "/CIP3PreviewImageComponents found (1)",
      "/CIP3PreviewImageMatrix found",
      "/CIP3PreviewImageResolution found (50.80 50.80)",
      "/CIP3PreviewImageEncoding found",
      "Binary encoded data",
      "/CIP3PreviewImageCompression found",
      "No compression",
  };
  // Each of the four images adds the same three lines, because the definitions before them are
  // logged once for the whole job.
  for (int i = 0; i < 4; ++i) {
    want.insert(want.end(), {"CIP3PreviewImage found", "Number of bytes to allocate 832000", "832000 bytes read"});
  }
  want.insert(want.end(), {"CIP3EndSheet found", "D:\\PPF\\JOB.ppf was converted"});
  // Compares the whole vector, so an extra, missing or reordered line fails as well.
  EXPECT_EQ(r.Log, want);

  // The order is part of the contract: view before bitmap for each separation, then the composite
  // and its View copy, which carry the name of the last separation, and CIP3Data at the end.
  EXPECT_EQ(r.FileOrder,
            (std::vector<std::string>{
                "plotdata\\view\\FJOBC00.TIF", "plotdata\\bitmaps\\FJOBC00.TIF", "plotdata\\view\\FJOBM00.TIF",
                "plotdata\\bitmaps\\FJOBM00.TIF", "plotdata\\view\\FJOBY00.TIF", "plotdata\\bitmaps\\FJOBY00.TIF",
                "plotdata\\view\\FJOBK00.TIF", "plotdata\\bitmaps\\FJOBK00.TIF", "plotdata\\preview\\FJOBK00.TIF",
                "plotdata\\preview\\ViewFJOBK00.TIF", "plotdata\\CIP3Data"}));
  const std::string& view = r.Files.at("plotdata\\view\\FJOBC00.TIF");
  ASSERT_EQ(view.size(), 1024u + 832000u);
  EXPECT_EQ(view.substr(0, 1024), GrayTIFFHeader(800, 1040, 8, 5080, 100, 5080, 100));
  const std::string& bitmap = r.Files.at("plotdata\\bitmaps\\FJOBC00.TIF");
  // One bit per pixel makes 800 / 8 = 100 bytes a row, times 1040 rows.
  ASSERT_EQ(bitmap.size(), 1024u + 104000u);
  EXPECT_EQ(bitmap.substr(0, 1024), GrayTIFFHeader(800, 1040, 1, 5080, 100, 5080, 100));
  EXPECT_EQ(r.Files.at("plotdata\\CIP3Data"), "CIP3RES\t50.8000\t50.8000\nCIP3COMPRESSION\t0\n");

  ASSERT_EQ(r.Separations.size(), 4u);
  const Separation& c = r.Separations[0];
  EXPECT_EQ(std::tie(c.Name, c.Letter, c.Surface, c.FileName, c.Orientation),
            std::tie("Cyan", "C", "F", "FJOBC00.TIF", "none"));
  EXPECT_EQ(c.Sheet, 0);
  EXPECT_EQ(c.BufferSize, 832000);
  EXPECT_EQ(c.BytesRead, 832000);
  EXPECT_EQ(c.XRes, 50.8);
  // The resolution is kept a second time as a fraction over 100, 50.8 * 100 = 5080, which is also
  // what the TIFF headers above are built from.
  EXPECT_EQ(c.XResRational, (Rational{5080, 100}));
  // Only the first four of the six matrix numbers are kept; the two offsets are dropped.
  EXPECT_EQ(c.Matrix, (std::array<int64_t, 4>{800, 0, 0, -1040}));
  EXPECT_EQ(c.ViewPath, "plotdata\\view\\FJOBC00.TIF");
  EXPECT_EQ(c.BitmapPath, "plotdata\\bitmaps\\FJOBC00.TIF");
  ASSERT_EQ(r.Composites.size(), 1u);
  EXPECT_EQ(r.Composites[0].Name, "FJOBK00.TIF");
}

TEST_F(ExtractTest, PixelsAreInkValuesAndBitmapsDrawFromOneGenerator) {
  seed = 12345;
  Result r = Extract();
  ASSERT_EQ(r.Separations.size(), 4u);
  // One generator serves all four planes and must stay outside the loop. The planes have to be
  // dithered in job order, since each one starts from the state the previous one left behind.
  MsvcRand rng{seed};
  for (int i = 0; i < 4; ++i) {
    const Separation& s = r.Separations[static_cast<size_t>(i)];
    const std::string ink = Ink(ppf::Artwork(spec, i));
    EXPECT_EQ(s.Pixels, ink) << s.Name;
    EXPECT_EQ(r.Files.at(s.ViewPath).substr(1024), ink) << s.Name;
    // The generator's state carries over from one separation to the next.
    vbuf buf(ink, static_cast<int64_t>(ink.size()));
    EXPECT_EQ(s.BitmapPixels, ditherBuf(buf, spec.width, spec.height, rng)) << s.Name;
    EXPECT_EQ(r.Files.at(s.BitmapPath).substr(1024), s.BitmapPixels) << s.Name;
  }
}

// Images dithered on other threads get the numbers one pass would give them:
// the same files in the same order, also when images write the same file
// names (the later one's bytes win).
TEST_F(ExtractTest, DitheringOnOtherThreadsOrWithoutPixelsGivesTheSameFiles) {
  spec.width = 320;
  spec.height = 210;
  // The second list names Cyan three times, so three images write the same file names, and it ends
  // with a colour outside the four process inks.
  for (auto names : {std::vector<std::string>{"Cyan", "Magenta", "Yellow", "Black"},
                     std::vector<std::string>{"Cyan", "Cyan", "Black", "Cyan", "PANTONE 123"}}) {
    spec.names = names;
    for (uint32_t s : {0u, 99u}) {
      seed = s;
      // The run with zero dither threads is the reference that every other setting is compared
      // with.
      opts = {WithDitherThreads(0)};
      Result one = Extract();
      ASSERT_EQ(one.Separations.size(), names.size());
      for (int threads : {1, 3}) {
        opts = {WithDitherThreads(threads)};
        Result many = Extract();
        EXPECT_EQ(many.FileOrder, one.FileOrder);
        // Wrapped in EXPECT_TRUE so that a mismatch prints the short message and not the binary
        // contents of all files.
        EXPECT_TRUE(many.Files == one.Files) << names.size() << " names, seed " << s << ", " << threads << " threads";
        ASSERT_EQ(many.Separations.size(), one.Separations.size());
        for (size_t i = 0; i < one.Separations.size(); ++i) {
          EXPECT_EQ(many.Separations[i].BitmapPixels, one.Separations[i].BitmapPixels) << i;
          EXPECT_EQ(many.Separations[i].Pixels, one.Separations[i].Pixels) << i;
          EXPECT_TRUE(many.Separations[i].HasBitmap) << i;
        }
      }
      // Without pixels in the records: the same files and bitmaps, whether
      // each image is dithered on the spot or elsewhere.
      for (int threads : {0, 1}) {
        // WithoutPixels changes only the returned records: the files must stay identical, while
        // Pixels is empty and HasPixels turns false.
        opts = {WithDitherThreads(threads), WithoutPixels()};
        Result lean = Extract();
        EXPECT_TRUE(lean.Files == one.Files) << threads << " threads";
        // Without the View copies: every other file the same.
        opts = {WithDitherThreads(threads), WithoutPixels(), WithoutViewPreviews()};
        Result leaner = Extract();
        auto others = one.Files;
        std::erase_if(others, [](const auto& f) { return f.first.starts_with("plotdata\\preview\\View"); });
        // Proves that the reference held View files at all; without them the next comparison would
        // show nothing about leaving them out.
        EXPECT_LT(others.size(), one.Files.size());
        EXPECT_TRUE(leaner.Files == others) << threads << " threads";
        ASSERT_EQ(lean.Separations.size(), one.Separations.size());
        for (size_t i = 0; i < one.Separations.size(); ++i) {
          EXPECT_EQ(lean.Separations[i].BitmapPixels, one.Separations[i].BitmapPixels) << i;
          EXPECT_TRUE(lean.Separations[i].Pixels.empty()) << i;
          EXPECT_FALSE(lean.Separations[i].HasPixels) << i;
          EXPECT_TRUE(one.Separations[i].HasPixels) << i;
        }
      }
    }
  }
}

// Of the 2 x 3 x 2 x 3 x 2 = 72 combinations 12 are skipped, six by each of the two conditions
// below, which leaves 60 runs. The width of 256 fills whole bytes at one bit per pixel, 32 a row.
TEST_F(ExtractTest, EveryEncodingCompressionLineEndAndBitDepthGivesTheSamePixels) {
  spec.width = 256;
  spec.height = 64;
  for (int bits : {8, 1}) {
    for (auto enc : {ppf::Encoding::Binary, ppf::Encoding::ASCIIHex, ppf::Encoding::ASCII85}) {
      for (bool rle : {false, true}) {
        for (auto nl : {ppf::LineEnd::LF, ppf::LineEnd::CRLF, ppf::LineEnd::CR}) {
          for (bool size : {false, true}) {
            // Binary RunLength data with an exact data size loses its last
            // three bytes, as in the legacy program (see the decoder tests);
            // uncompressed 1-bit binary data has a test of its own.
            if (enc == ppf::Encoding::Binary && rle && size) continue;
            if (enc == ppf::Encoding::Binary && !rle && bits == 1) continue;
            spec.bits = bits;
            spec.encoding = enc;
            spec.runLength = rle;
            spec.lineEnd = nl;
            spec.dataSize = size;
            const std::string what =
                ::testing::PrintToString(std::make_tuple(bits, static_cast<int>(enc), rle, static_cast<int>(nl), size));
            Result r = Extract();
            EXPECT_TRUE(r.Converted) << what << " " << r.Error;
            ASSERT_EQ(r.Separations.size(), 4u) << what;
            for (int i = 0; i < 4; ++i) {
              const Separation& s = r.Separations[static_cast<size_t>(i)];
              const std::string ink = Ink(ppf::Artwork(spec, i));
              // An 8-bit image is checked through Pixels. A 1-bit image has its ink in packed form
              // already, so it is checked through BitmapPixels and no dithering is involved.
              EXPECT_EQ(bits == 8 ? s.Pixels : s.BitmapPixels, ink) << what << " " << s.Name;
            }
          }
        }
      }
    }
  }
}

TEST_F(ExtractTest, UncompressedOneBitImageMovesTheReadPositionByWidthTimesHeight) {
  // The legacy program resumed reading W x H bytes after the data start,
  // far past the W/8 x H bytes of a 1-bit image: the later images are lost.
  spec.width = 256;
  // W x H is 256 * 64 = 16384 bytes, but each image holds only 2048 and all four together 8192, so
  // the jump passes over the remaining images.
  spec.height = 64;
  spec.bits = 1;
  Result r = Extract();
  // Losing the later images is not an abort: the run still counts as converted, with one
  // separation instead of four.
  EXPECT_TRUE(r.Converted);
  ASSERT_EQ(r.Separations.size(), 1u);
  EXPECT_EQ(r.Separations[0].BitmapPixels, Ink(ppf::Artwork(spec, 0)));
  // A 1-bit image brings no 8-bit pixels, hence no file in the view folder, only the bitmap.
  EXPECT_FALSE(r.Separations[0].HasPixels);
  EXPECT_EQ(r.Files.count("plotdata\\view\\FJOBC00.TIF"), 0u);
  EXPECT_TRUE(r.Composites.empty());
}

TEST_F(ExtractTest, CompositeOfWhiteAndFullCyan) {
  // Left half no ink anywhere; right half full cyan alone.
  std::string cyan(32, '\xFF'), white(32, '\xFF');
  // Sets columns 4 to 7 of every row to 0, which is full ink because samples count the white that
  // is left.
  for (int y = 0; y < 4; ++y) {
    for (int x = 4; x < 8; ++x) cyan[static_cast<size_t>(y * 8 + x)] = 0;
  }
  spec.samples = {cyan, white, white, white};
  Result r = Extract();
  ASSERT_EQ(r.Composites.size(), 1u);
  // With all samples at 255 the weights of each channel add up to 255, so every channel is (255 *
  // 255 * 255) >> 16 = 253. Paper white is therefore 253 and not 255.
  EXPECT_EQ(Bgr(r, "FJOBK00.TIF", 0, 0, 8), std::make_tuple(253, 253, 253));
  // Full cyan drops the cyan term: blue is ((73 + 136) * 255 * 255) >> 16 = 207, green (164 *
  // 65025) >> 16 = 162 and red (29 * 65025) >> 16 = 28.
  EXPECT_EQ(Bgr(r, "FJOBK00.TIF", 5, 3, 8), std::make_tuple(207, 162, 28));
}

TEST_F(ExtractTest, CompositeIsTheWeightedWhitesOfEveryPixel) {
  // Widths around the 16 pixels the row is computed in at once, every sample
  // value in some plane, extremes included.
  for (int64_t width : {1, 15, 16, 17, 37}) {
    spec.width = width;
    spec.height = 3;
    const size_t n = static_cast<size_t>(width * spec.height);
    spec.samples.assign(4, std::string(n, '\0'));
    uint32_t x = 12345;
    for (size_t s = 0; s < 4; ++s) {
      for (size_t i = 0; i < n; ++i) {
        // A fixed linear congruential sequence, so a failure can be repeated exactly. The unsigned
        // arithmetic wraps modulo 2^32 by definition.
        x = x * 1103515245u + 12345u;
        // Every fifth sample follows a ramp shifted by 64 from plane to plane; the others take
        // bits 16 to 23 of the sequence.
        spec.samples[s][i] = static_cast<char>(i % 5 == 0 ? (s * 64 + i) & 255 : (x >> 16) & 255);
      }
    }
    // Makes the first pixel white in all planes, the largest sum the formula can meet: 16581375,
    // which is 253 after the shift.
    spec.samples[0][0] = spec.samples[1][0] = spec.samples[2][0] = spec.samples[3][0] = '\xFF';
    Result r = Extract();
    ASSERT_EQ(r.Composites.size(), 1u) << width;
    for (int64_t y = 0; y < spec.height; ++y) {
      for (int64_t px = 0; px < width; ++px) {
        const size_t i = static_cast<size_t>(y * width + px);
        // Samples are the white left by each ink (names are C, M, Y, K in order).
        const int c = static_cast<uint8_t>(spec.samples[0][i]), m = static_cast<uint8_t>(spec.samples[1][i]),
                  yy = static_cast<uint8_t>(spec.samples[2][i]), k = static_cast<uint8_t>(spec.samples[3][i]);
        // Black multiplies the weighted sum of the other three, so k = 0 gives 0 in all channels.
        // The order is blue, green, red, as Bgr returns it, and no clamp is needed since the
        // result never exceeds 253.
        const auto want =
            std::make_tuple(((46 * c + 73 * m + 136 * yy) * k) >> 16, ((91 * c + 149 * m + 15 * yy) * k) >> 16,
                            ((226 * c + 17 * m + 12 * yy) * k) >> 16);
        // ASSERT stops at the first wrong pixel; an EXPECT here could flood the output with one
        // failure per pixel.
        ASSERT_EQ(Bgr(r, "FJOBK00.TIF", px, y, width), want) << width << " x " << px << " y " << y;
      }
    }
  }
}

TEST_F(ExtractTest, SpecialPlanesSubtractTheirTableColour) {
  spec.names = {"Cyan", "Magenta", "Yellow", "Black", "Orange"};
  const std::string white(32, '\xFF');
  // The four process planes are white and only the special has full ink, so whatever is missing
  // from 253 comes from the table colour.
  spec.samples = {white, white, white, white, std::string(32, '\0')};
  Result r = Extract();
  ASSERT_EQ(r.Composites.size(), 1u);
  EXPECT_EQ(r.Composites[0].Specials, 1);
  // A special has its number where a process ink has its letter: F, JOB, 1, sheet 00.
  EXPECT_EQ(r.Separations[4].FileName, "FJOB100.TIF");
  // Default entry 1 is (255, 127, 191): red, green, blue losses.
  EXPECT_EQ(Bgr(r, "FJOBK00.TIF", 0, 0, 8), std::make_tuple(253 - 191, 253 - 127, 0));

  // Index 0 serves the first special, the one with number 1 in its file name. Its losses are red,
  // green, blue while Bgr returns blue first: 253 - 30, 253 - 20, 253 - 10. In the default case
  // above, red would be 253 - 255 and is held at 0.
  specials = kDefaultSpecials;
  (*specials)[0] = {10, 20, 30};
  Result custom = Extract();
  EXPECT_EQ(Bgr(custom, "FJOBK00.TIF", 0, 0, 8), std::make_tuple(223, 233, 243));
}

TEST_F(ExtractTest, CompositeWaitsForEveryNamedSeparation) {
  spec.names = {"Cyan", "Magenta", "Yellow", "Black", "Orange"};
  EXPECT_EQ(Extract().Composites.size(), 1u);
  spec.names.push_back("Green");
  // Six names but only five images: the fifth image completed the composite when five names were
  // declared, and now it must not.
  spec.images = 5;
  Result r = Extract();
  EXPECT_TRUE(r.Converted);
  EXPECT_EQ(r.Separations.size(), 5u);
  EXPECT_TRUE(r.Composites.empty());
}

TEST_F(ExtractTest, ViewCopyByResolution) {
  spec.width = 8;
  spec.height = 6;
  Result low = Extract();  // 50.8 dpi: factor 1, the header of the preview
  const std::string& preview = low.Files.at("plotdata\\preview\\FJOBK00.TIF");
  const std::string& view = low.Files.at("plotdata\\preview\\ViewFJOBK00.TIF");
  // The header still declares all 6 rows, although the data compared next starts at row 1 and so
  // holds 5.
  EXPECT_EQ(view.substr(0, 1024), preview.substr(0, 1024));
  // Row 0 never enters the View.
  EXPECT_EQ(view.substr(1024), preview.substr(1024 + 8 * 3));

  // At 400 dpi the View takes every fourth pixel and declares 100 dpi, written as 10000/100.
  spec.xres = spec.yres = "400";
  spec.height = 10;
  Result high = Extract();  // factor 4: 2 x (10/4 - 10%4 = 0) declared, rows 4 and 8
  const std::string& p = high.Files.at("plotdata\\preview\\FJOBK00.TIF");
  const std::string& v = high.Files.at("plotdata\\preview\\ViewFJOBK00.TIF");
  EXPECT_EQ(v.substr(0, 1024), RGBTIFFHeader(2, 0, 10000, 100, 10000, 100));
  // Takes coordinates of the full preview, which is 8 pixels wide, and returns the three bytes of
  // that pixel.
  auto px = [&](int x, int y) { return p.substr(1024 + static_cast<size_t>((y * 8 + x) * 3), 3); };
  // Columns 0 and 4 give the declared width of 2. Row 0 is left out here too, so the sampled rows
  // are 4 and 8.
  EXPECT_EQ(v.substr(1024), px(0, 4) + px(4, 4) + px(0, 8) + px(4, 8));
}

// The name is built from surface, stem, ink and sheet. A back side gives B, a dot inside the stem
// becomes an underscore, and a job without CIP3BeginSheet shows sheet 65535 instead of 00.
TEST_F(ExtractTest, FileNamesFollowSheetSurfaceAndStem) {
  spec.beginSheet = false;
  spec.back = true;
  path = "C:/jobs/My.Job.ppf";
  Result r = Extract();
  ASSERT_FALSE(r.Separations.empty());
  EXPECT_EQ(r.Separations[0].FileName, "BMy_JobC65535.TIF");
  EXPECT_EQ(r.Composites.at(0).Name, "BMy_JobK65535.TIF");
}

// The stem runs from the last slash or backslash to the last dot, with earlier dots turned into
// underscores. A dot that directly follows the separator does not end it, so ".ppf" gives "_ppf".
// A path without any separator loses its first code point.
TEST(StemFromPathTest, Examples) {
  struct Case {
    const char* path;
    const char* stem;
  } cases[] = {
      {"D:\\PPF\\JOB.ppf", "JOB"},
      {"D:\\PPF\\My.Job.ppf", "My_Job"},
      {"D:\\PPF\\.ppf", "_ppf"},
      {"D:/PPF/a.b", "a"},
      {"\\X.ppf", "X"},
      {"JOB.ppf", "OB"},
      {"\xC3\xA9JOB.ppf", "JOB"},  // the first code point, not the first byte
      {"D:\\PPF\\noext", "noext"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(StemFromPath(c.path), c.stem) << c.path;
}

// An abort is a normal return: Converted is false, Error holds the reason, and separations
// finished before it remain in the result.
TEST_F(ExtractTest, AbortsKeepWhatCameBefore) {
  struct Case {
    const char* name;
    std::function<std::string(ExtractTest&)> ppf;
    const char* error;
    size_t separations;
  } cases[] = {
      {"thirteen images",
       [](ExtractTest& t) {
         // Twelve names stay within the limit for names, so it is the thirteenth image that stops
         // the run, after twelve complete separations.
         t.spec.names = {"Cyan", "Magenta", "Yellow", "Black", "a", "b", "c", "d", "e", "f", "g", "h"};
         t.spec.images = 13;
         return t.Ppf();
       },
       "Too many images in PPF file.", 12},
      {"thirteen names",
       [](ExtractTest& t) {
         // Here the name list itself is too long, so the run stops before any image is read.
         t.spec.names = std::vector<std::string>(13, "n");
         return t.Ppf();
       },
       "Too many colours defined", 0},
      {"three components",
       [](ExtractTest& t) {
         return Replace(t.Ppf(), "/CIP3PreviewImageComponents 1 def", "/CIP3PreviewImageComponents 3 def");
       },
       "Composite previews are not allowed", 0},
      {"DCT", [](ExtractTest& t) { return Replace(t.Ppf(), "/None", "/DCTDecode"); },
       "DCTDecode compression not supported", 0},
      {"CCITT", [](ExtractTest& t) { return Replace(t.Ppf(), "/None", "/ccittfaxdecode"); },
       "CCITTFaxDecode compression not supported", 0},
      {"ASCII85 data that ends at once",
       [](ExtractTest& t) {
         t.spec.encoding = ppf::Encoding::ASCII85;
         t.spec.samples = {"", ""};
         return t.Ppf();
       },
       "Decode routine failed. Malloc failed", 0},
      {"unrotated zero matrix and a NUL first byte",
       [](ExtractTest& t) {
         t.spec.matrix = {0, 0, 0, 0, 0, 0};
         t.spec.samples = {std::string(32, '\0')};
         return t.Ppf();
       },
       "Swap routine failed. Malloc failed", 0},
      {"white-space count wrapped before the start",
       [](ExtractTest& t) {
         // 40000 exceeds the 32767 of a signed 16-bit count and becomes 40000 - 65536 = -25536,
         // which places the data before the start of the file.
         return Replace(t.Ppf(), "CIP3PreviewImage\n", "CIP3PreviewImage\n" + std::string(40000, ' '));
       },
       "Error reading the image data", 0},
      {"no image", [](ExtractTest&) { return std::string("%!PS\nCIP3BeginSheet\nCIP3EndSheet\n"); },
       "no CIP3PreviewImage found", 0},
  };
  for (const Case& c : cases) {
    // The case functions modify the fixture's spec, so it has to be reset or one case would carry
    // its settings into the next.
    spec = ppf::JobSpec{};
    Result r = Extract(c.ppf(*this));
    EXPECT_FALSE(r.Converted) << c.name;
    EXPECT_EQ(r.Error, c.error) << c.name;
    EXPECT_EQ(r.Separations.size(), c.separations) << c.name;
    EXPECT_EQ(r.Log.back(), path + " not converted") << c.name;
    // Every abort but the last is logged.
    EXPECT_EQ(Logged(r, c.error), std::string_view(c.error) != "no CIP3PreviewImage found") << c.name;
    // CIP3Data is written even when no image was found.
    EXPECT_TRUE(r.Files.count("plotdata\\CIP3Data")) << c.name;
  }
}

// These inputs return an error and no Result at all, so neither a log nor partial files can be
// checked.
TEST_F(ExtractTest, RaisedErrorsEndTheRunWithoutResult) {
  const std::string base = Ppf();
  spec.encoding = ppf::Encoding::ASCIIHex;
  const std::string hex = Ppf();
  // Back to binary before run-length is switched on; otherwise the third text would be hex encoded
  // as well.
  spec.encoding = ppf::Encoding::Binary;
  spec.runLength = true;
  const std::string rle = Ppf();
  // The image has 8 * 4 = 32 pixels, so a limit of 31 is exceeded by exactly one.
  opts = {WithPixelLimit(31)};
  common::Error limit = RunError(base);
  EXPECT_EQ(ModelErrorKind(limit), "MemoryError");
  EXPECT_EQ(limit.message(), "MemoryError: preview of 8 x 4 pixels exceeds the limit of 31 pixels");
  // Without this the pixel limit would stay in force for the cases below and could replace the
  // errors they expect.
  opts.clear();

  // The offset 17 is the length of "CIP3PreviewImage" plus its line end, so the cuts fall relative
  // to the first data byte; the truncated case keeps 20 of the 32 bytes. Including the line end in
  // the search keeps it from matching keys such as /CIP3PreviewImageWidth.
  struct Case {
    const char* name;
    std::string ppf;
    const char* message;
  } cases[] = {
      {"truncated binary image", base.substr(0, base.find("CIP3PreviewImage\n") + 17 + 20),
       "truncated PPF: image 1 needs 32 bytes, only 20 present; the original would use uninitialised heap memory"},
      {"end of file in the white-space skip", base.substr(0, base.find("CIP3PreviewImage\n") + 17) + "  \n",
       "end of file inside the whitespace skip: the original loops forever (0x404bcd)"},
      {"zero width", Replace(base, "ImageWidth 8 def", "ImageWidth 0 def"), "image buffer size 0"},
      {"4 bits", Replace(base, "BitsPerComp 8 def", "BitsPerComp 4 def"),
       "BitsPerComp 4: the original writes a byte count taken from an unrelated stack slot (0x4056f1)"},
      {"1-bit flipped",
       Replace(Replace(base, "BitsPerComp 8 def", "BitsPerComp 1 def"), "[8 0 0 -4 0 4]", "[8 0 0 4 0 0]"),
       "1-bit preview with a re-orienting matrix: the byte transforms move uninitialised buffer bytes"},
      {"definition without def", "%!PS\n/CIP3AdmJobName (x)\nmore\n",
       "\"/CIP3\" definition without \"def\" at end of file: FUN_00402740 loops forever"},
      {"overlong number", Replace(base, "ImageWidth 8 def", "ImageWidth 000000000000000000008 def"),
       "numeric token of 21 chars overflows the 20-byte conversion buffer of FUN_004255ef"},
      {"ASCIIHex without its end", Replace(hex, ">", ""), "ASCIIHex data without \">\" in the bytes read"},
      {"ByteAlign 0",
       Replace(rle, "/CIP3PreviewImageCompression", "/CIP3PreviewImageByteAlign 0 def\n/CIP3PreviewImageCompression"),
       "ByteAlign 0 divides by zero in FUN_0040c4e0"},
  };
  // Messages are compared in full, and every case must also be classed as unsupported input,
  // unlike the internal failure tested at the end.
  for (const Case& c : cases) {
    common::Error err = RunError(c.ppf);
    EXPECT_EQ(err.message(), c.message) << c.name;
    EXPECT_TRUE(IsUnsupportedInput(err)) << c.name;
  }
}

// The parser on texts without images: the log and CIP3Data show what it did.
class ParserTest : public ExtractTest {
 public:
  // Runs the whole extractor on the text. Without an image the run ends as not converted, and that
  // reason is not logged, so dropping the last line leaves just what the parser wrote.
  std::vector<std::string> LogOf(std::string_view text) {
    Result r = Extract(text);
    std::vector<std::string> log = r.Log;
    if (!log.empty()) log.pop_back();  // the verdict
    // Each call overwrites the field, so it has to be checked before the next LogOf. The index
    // operator yields an empty string when the file does not exist.
    cip3data = r.Files["plotdata\\CIP3Data"];
    return log;
  }
  std::string cip3data;
};

using Lines = std::vector<std::string>;

TEST_F(ParserTest, DefinitionsJoinLinesUpToTheirDef) {
  EXPECT_EQ(LogOf("%!\n/CIP3PreviewImageWidth\n\t12\ndef\nCIP3BeginFront\n"),
            (Lines{"/CIP3PreviewImageWidth found (12)", "CIP3BeginFront found"}));
  // "def" only before "/CIP3": the next line is swallowed unhandled.
  EXPECT_EQ(LogOf("%!\ndef /CIP3AdmJobName (x)\nCIP3BeginSheet\nCIP3BeginBack\n"), (Lines{"CIP3BeginBack found"}));
  // A "def" split between two 254-byte pieces of a long line is found two
  // bytes back.
  const std::string long_line = "/CIP3PreviewImageHeight 7" + std::string(227, ' ') + "def\n";
  // The key and its value take 25 bytes, and 227 spaces bring that to 252. The first 254-byte
  // piece thus ends in "de" and the "f" opens the second.
  EXPECT_EQ(LogOf("%!\n" + long_line), (Lines{"/CIP3PreviewImageHeight found (7)"}));
}

// The text with the NUL is given an explicit length of 35 bytes, because a string built from the
// bare literal would end at the NUL and never contain the lines behind it.
TEST_F(ParserTest, LinesAndKeysAsTheLegacyReaderSawThem) {
  // A NUL hides the rest of its line.
  EXPECT_EQ(LogOf(std::string("%!\nxx\0CIP3BeginSheet\nCIP3BeginBack\n", 35)), (Lines{"CIP3BeginBack found"}));
  // Keys are found anywhere, the first of the table wins.
  EXPECT_EQ(LogOf("%!\n/CIP3AdmJobName (CIP3BeginSheet) def\n"), (Lines{"CIP3BeginSheet found"}));
  // CIP3EndSheet ends the reading.
  EXPECT_EQ(LogOf("%!\nCIP3EndSheet\nCIP3BeginBack\n"), (Lines{"CIP3EndSheet found"}));
  // CR-only: of the short lines at the end only the first is read.
  EXPECT_EQ(LogOf("%!\rCIP3BeginBack\rCIP3BeginFront\r"), (Lines{}));
  // Only the length of the first line differs from the case above, and it decides whether
  // CIP3BeginBack is seen. CIP3BeginFront is read in neither.
  EXPECT_EQ(LogOf(std::string(240, '%') + "\rCIP3BeginBack\rCIP3BeginFront\r"), (Lines{"CIP3BeginBack found"}));
}

TEST_F(ParserTest, NamesAndComponents) {
  // A parenthesis opened without a closing one still counts as a colour, with an empty name.
  EXPECT_EQ(LogOf("%!\n/CIP3AdmSeparationNames [(Cyan) (Spot 1) (] def\n"),
            (Lines{"/CIP3AdmSeparationNames found", "Colour 0 = Cyan", "Colour 1 = Spot 1", "Colour 2 = "}));
  Lines many = LogOf("%!\n/CIP3AdmSeparationNames [(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)(m)] def\n");
  // One line for the key, twelve colours and the error; the thirteenth name is not logged as a
  // colour.
  EXPECT_EQ(many.size(), 1u + 12u + 1u);
  EXPECT_EQ(many.back(), "Too many colours defined");
  // Only the low 16 bits of the count remain: 65537 - 65536 = 1, so the value passes as a single
  // component.
  EXPECT_EQ(LogOf("%!\n/CIP3PreviewImageComponents 65537 def\n"), (Lines{"/CIP3PreviewImageComponents found (1)"}));
}

TEST_F(ParserTest, DataSizeIsScaledOnlyAfterAnEncoding) {
  // ASCII85 stores 4 bytes as 5 characters, so the size is scaled by 5/4: 1000 becomes 1250.
  EXPECT_EQ(LogOf("%!\n/CIP3PreviewImageEncoding /ASCII85Decode def\n/CIP3PreviewImageDataSize 1000 def\n"),
            (Lines{"/CIP3PreviewImageEncoding found", "ASCII85Decode encoded data", "/CIP3PreviewImageDataSize found",
                   "Data Size 1250"}));
  // In the reverse order the size has already been taken as it stands, and an encoding that
  // follows does not change it.
  EXPECT_EQ(LogOf("%!\n/CIP3PreviewImageDataSize 1000 def\n/CIP3PreviewImageEncoding /asciihexdecode def\n"),
            (Lines{"/CIP3PreviewImageDataSize found", "Data Size 1000", "/CIP3PreviewImageEncoding found",
                   "ASCIIHexDecode encoded data"}));
  // 32-bit wrap-around of the scaling: 500000000 x 5 wraps negative.
  Lines wrapped = LogOf("%!\n/CIP3PreviewImageEncoding /ASCII85Decode def\n/CIP3PreviewImageDataSize 500000000 def\n");
  // 500000000 * 5 = 2500000000, which wraps to 2500000000 - 4294967296 = -1794967296; a quarter of
  // that is -448741824. Multiplying comes before dividing, or no wrap would occur.
  EXPECT_EQ(wrapped.back(), "Data Size -448741824");
}

TEST_F(ParserTest, ResolutionAndCompressionWriteCIP3DataOnce) {
  Lines log = LogOf(
      "%!\n/CIP3PreviewImageResolution [50.8 50.8] def\n/CIP3PreviewImageCompression /None def\n"
      "/CIP3PreviewImageResolution [300 300] def\n/CIP3PreviewImageCompression /Other def\n");
  EXPECT_EQ(log, (Lines{"/CIP3PreviewImageResolution found (50.80 50.80)", "/CIP3PreviewImageCompression found",
                        "No compression", "/CIP3PreviewImageResolution found (300.00 300.00)",
                        "/CIP3PreviewImageCompression found", "Don't know how the data is compressed"}));
  // The second pair of definitions is logged like the first but leaves the file as it was.
  EXPECT_EQ(cip3data, "CIP3RES\t50.8000\t50.8000\nCIP3COMPRESSION\t0\n");
  // Without "]" the resolutions are 0; 100 x y keeps its low 32 bits and is
  // printed through the float nearest 0.01.
  EXPECT_EQ(LogOf("%!\n/CIP3PreviewImageResolution [72 72 def\n"),
            (Lines{"/CIP3PreviewImageResolution found (0.00 0.00)"}));
  // 1e9 * 100 = 1e11 keeps 1215752192 in its low 32 bits. Times an exact 0.01 that would print
  // 12157521.92; the float nearest 0.01 is slightly smaller and gives 12157521.65.
  EXPECT_EQ(LogOf("%!\n/CIP3PreviewImageResolution [1 1e9] def\n"),
            (Lines{"/CIP3PreviewImageResolution found (1.00 12157521.65)"}));
  EXPECT_EQ(LogOf("%!\n/CIP3PreviewImageEncoding /Hex def\n"),
            (Lines{"/CIP3PreviewImageEncoding found", "Don't know how the data is encoded"}));
  // Refers to the call just above: an encoding alone writes neither a resolution nor a compression
  // line.
  EXPECT_EQ(cip3data, "");
}

TEST_F(ExtractTest, DataAfterALineEndAndSpacesStartsBehindThem) {
  // The operator is followed by CR: 17 bytes take "CIP3PreviewImage" and the
  // CR, the LF and two spaces are skipped and counted.
  spec.names = {"Cyan"};
  std::string data = Replace(Ppf(), "CIP3PreviewImage\n", "CIP3PreviewImage\r\n  ");
  Result r = Extract(data);
  ASSERT_EQ(r.Separations.size(), 1u);
  const size_t q = data.find("CIP3PreviewImage\r");
  // The three skipped bytes are the LF and the two spaces; the recorded offset is that of the
  // first sample, counted from the start of the file.
  EXPECT_EQ(r.Separations[0].DataOffset, static_cast<int64_t>(q + 17 + 3));
  EXPECT_EQ(r.Separations[0].Pixels, Ink(ppf::Artwork(spec, 0)));
}

TEST_F(ExtractTest, RotatedPreviewIsLoggedAndRecorded) {
  spec.names = {"Black"};
  // The non-zero numbers stand off the diagonal, which swaps the axes, unlike the upright default
  // [8 0 0 -4 0 4].
  spec.matrix = {0, 4, 8, 0, 0, 0};
  Result r = Extract();
  ASSERT_EQ(r.Separations.size(), 1u);
  EXPECT_EQ(r.Separations[0].Orientation, "cbf0");
  EXPECT_TRUE(Logged(r, "fastBTslowLR"));
  vbuf want(Ink(ppf::Artwork(spec, 0)), 32);
  // Inversion comes after the transform; both commute, so compare directly.
  orient(want, {0, 4, 8, 0}, 8, 4);
  EXPECT_EQ(r.Separations[0].Pixels, want.slice(0, 32));
}

TEST_F(ExtractTest, FailuresInsideTheExtractorAreReportedNotCrashed) {
  // A negative height that passes the 32-bit size check moves the read
  // position before the start of the file.
  spec.names = {"Black"};
  // With width 1 the product of the sides equals the height, -2^29 + 1. Times 8 bits per sample
  // that is 8 modulo 2^32, a small positive number, while the unwrapped product remains negative.
  std::string data = Replace(Replace(Ppf(), "ImageWidth 8 def", "ImageWidth 1 def"), "ImageHeight 4 def",
                             "ImageHeight -536870911 def");
  common::Error err = RunError(data);
  // rfind with position 0 tests for a prefix; the text behind it depends on the failure and is
  // left open.
  EXPECT_EQ(err.message().rfind("extract: internal error (port bug): ", 0), 0u) << err.message();
  // Such a failure must stay distinct from the two expected kinds, so that callers do not take it
  // for a verdict on the input.
  EXPECT_FALSE(IsUnsupportedInput(err));
  EXPECT_FALSE(IsModelError(err));
}

}  // namespace
}  // namespace inkhaven::extract
