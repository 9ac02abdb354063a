// The test decodes with stb_image, a decoder independent of the encoder on
// either system.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include "common/files.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/codec.hpp"
#include "common/json.hpp"
#include "support/test_support.hpp"

namespace inkhaven::common {
namespace {

using inkhaven::test::Slurp;
using inkhaven::test::Spit;
using inkhaven::test::TempDir;

// Counts the regular files directly in the folder; each test result adds 0 or 1, and subfolders
// are neither counted nor entered.
size_t CountFiles(const fs::path& dir) {
  size_t n = 0;
  for (auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

TEST(WriteFileAtomic, ReplacesWholeAndLeavesNoTemporary) {
  TempDir dir;
  fs::path p = dir / "settings.json";
  Spit(p, "old");
  ASSERT_TRUE(WriteFileAtomic(p, "new contents", "settings-"));
  EXPECT_EQ(Slurp(p), "new contents");
  EXPECT_EQ(CountFiles(dir.path()), 1u);
}

TEST(WriteFileAtomic, FailureKeepsOldFileAndRemovesTemporary) {
  TempDir dir;
  fs::path target = dir / "target";
  fs::create_directories(target / "inside");  // renaming a file over a non-empty folder fails
  auto r = WriteFileAtomic(target, "x", "t-");
  ASSERT_FALSE(r);
  EXPECT_TRUE(fs::is_directory(target));
  // The target is a folder and does not count, so zero means the temporary file is gone.
  EXPECT_EQ(CountFiles(dir.path()), 0u);
}

TEST(WriteFileAtomic, ConcurrentWritersNeverTearTheFile) {
  TempDir dir;
  fs::path p = dir / "f";
  // The two texts differ in letter and in length, so a mixed or shortened file equals neither.
  std::string a(200000, 'a'), b(100000, 'b');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Threads 1 and 3 write the long text, threads 0 and 2 the short one.
        auto r = WriteFileAtomic(p, t % 2 ? a : b);
        ASSERT_TRUE(r) << r.error().message();
      }
    });
  }
  std::atomic<bool> torn{false};
  for (int i = 0; i < 200; ++i) {
    std::string got = Slurp(p);
    // An empty read is let through because reading may begin before a writer has put the file in
    // place. A torn read is only noted here: leaving the test before the join would destroy
    // running threads and end the program.
    if (!got.empty() && got != a && got != b) torn = true;
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(torn);
  EXPECT_EQ(CountFiles(dir.path()), 1u);
}

TEST(ReadFile, MissingFileIsRecognisable) {
  TempDir dir;
  auto r = ReadFile(dir / "nope");
  ASSERT_FALSE(r);
  // Callers can tell a missing file from other read errors without searching the message.
  EXPECT_TRUE(IsNotExist(r.error()));
  EXPECT_NE(r.error().message().find("nope"), std::string::npos);
}

TEST(AppendFile, AppendsLines) {
  TempDir dir;
  // The first call also creates the file.
  ASSERT_TRUE(AppendFile(dir / "log", "one\n"));
  ASSERT_TRUE(AppendFile(dir / "log", "two\n"));
  EXPECT_EQ(Slurp(dir / "log"), "one\ntwo\n");
}

TEST(Codec, Sha256AndBase64KnownValues) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Seven bytes are two groups of three and one left over, hence the two padding signs.
  EXPECT_EQ(Base64Encode("hello!?"), "aGVsbG8hPw==");
  EXPECT_EQ(Base64Encode(""), "");
}

TEST(Codec, GzipCarriesTheFileNameAndRoundTrips) {
  std::string data(10000, 'x');
  auto gz = Gzip(data, 9, "input.ppf");
  ASSERT_TRUE(gz);
  // The fixed gzip header takes 10 bytes, and "input.ppf" with its closing zero another 10; the
  // reads below need both.
  ASSERT_GT(gz->size(), 10u + 10);
  EXPECT_EQ(static_cast<uint8_t>((*gz)[0]), 0x1f);
  EXPECT_EQ(static_cast<uint8_t>((*gz)[3]) & 0x08, 0x08) << "FNAME flag";
  // The explicit length keeps the closing zero in the comparison.
  EXPECT_EQ(std::string(gz->data() + 10, 10), std::string("input.ppf\0", 10));
  auto back = Gunzip(*gz);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, data);
  EXPECT_FALSE(Gunzip("not gzip"));
}

TEST(Codec, PngDecodesToTheSamePixels) {
  std::vector<uint8_t> px(5 * 3 * 4);
  // The values wrap at 256, but the odd step makes all 60 bytes different, so swapped rows or
  // channels would show.
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 37 + 11);
  auto png = EncodePNG(px, 5, 3);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
  int width = 0, height = 0, channels = 0;
  // The last argument asks for four channels whatever the file holds, to match the source pixels.
  stbi_uc* decoded = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png->data()), static_cast<int>(png->size()),
                                           &width, &height, &channels, 4);
  ASSERT_NE(decoded, nullptr) << stbi_failure_reason();
  std::vector<uint8_t> back(decoded, decoded + 5 * 3 * 4);
  stbi_image_free(decoded);
  EXPECT_EQ(width, 5);
  EXPECT_EQ(height, 3);
  EXPECT_EQ(back, px);
  // A 3 by 3 picture needs 36 bytes, not 60, so the mismatch is refused; an empty picture is
  // refused too.
  EXPECT_FALSE(EncodePNG(px, 3, 3));
  EXPECT_FALSE(EncodePNG({}, 0, 0));
}

TEST(Json, IntegralNumbersHaveNoFraction) {
  Json j = Json::object();
  j["a"] = JsonNumber(5.0);
  j["b"] = JsonNumber(2.5);
  j["c"] = nullptr;
  EXPECT_EQ(DumpJson(j), R"({"a":5,"b":2.5,"c":null})");
  // A key holding null reads the same as a key that is absent.
  EXPECT_EQ(Member(j, "c"), nullptr);
  EXPECT_EQ(Member(j, "z"), nullptr);
  ASSERT_NE(Member(j, "a"), nullptr);
  EXPECT_FALSE(ParseJson("{bad"));
}

}  // namespace
}  // namespace inkhaven::common
