/*
 * Checks that an encoded summary index decodes to the same entries, and that altered bytes are
 * refused. FullEntry supplies the richly filled entry for both tests. The first test sends it
 * through encode and decode beside two entries without a summary, while the second damages a fresh
 * copy of one encoded file per case. Where a case must get past the length and checksum, its
 * damage ends with FixChecksum.
 */
#include "jobs/summary_index.hpp"

#include <functional>

#include <gtest/gtest.h>

namespace inkhaven::jobs {
namespace {

// The text must parse, because the result is dereferenced unchecked.
common::Time At(const char* rfc3339) { return *common::ParseRFC3339(rfc3339); }

// A summary with every field the index keeps set to something unusual.
IndexEntry FullEntry() {
  Job job;
  job.ID = "20240315-142530_Spring flyer 4_4";
  job.Name = "Spring flyer 4/4 \xC3\xA9\n\"quoted\"";
  job.Created = At("2024-03-15T14:25:30.123456789+01:00");
  job.Simulation = true;
  job.Port = "/dev/ttyUSB0";
  job.PPF = FileRef{"a.ppf", "C:\\jobs\\a.ppf", 3'300'000, std::string(64, 'a'), "input.ppf.gz"};
  job.DEM = FileRef{"a.dem", "", 9001, std::string(64, 'b'), "a.dem"};
  // Too large for 32 bits, so a narrowed field would show up in the comparison.
  job.FileID = 9'000'000'001;
  job.Seed = -42;
  job.Zones = 32;
  job.Units = {{1, "Bk", {0, 99, 50}, {}, {}, {}, {0, 255, -1}}, {3, "", {}, {}, {}, {}, {}}};
  job.LearningApplied = true;
  job.Status = records::JobStatus::FromText("an unknown status");
  job.Message = "NAK";
  job.SentAt = At("2024-03-15T14:26:00Z");
  job.ExportNote = "exported";
  job.Final = Final{At("1999-12-31T23:59:59-05:00"), {{1, 2}, {}, {-3}}, {20, 25}, "verify", 2, 7};
  job.ClosedAt = At("2024-03-16T08:00:00+02:00");
  // The first number has all 64 bits set and one later value is negative, so lost high bits or a
  // lost sign would break equality.
  FileStamp stamp{0xFFFFFFFFFFFFFFFFull, 123456789, 4096, -1'000'000'000, 1'700'000'000'123'456'789, false, true};
  return IndexEntry{job.ID, stamp, std::make_shared<const Job>(job)};
}

std::string JsonOf(const Job& job) { return common::DumpJson(ToJson(job)); }

TEST(SummaryIndexTest, EntriesComeBackAsTheyWent) {
  const IndexEntry full = FullEntry();
  const IndexEntry noJobFile{"empty folder", std::nullopt, nullptr};
  const IndexEntry damaged{"damaged", FileStamp{1, 2, 3, 4, 5, true, false}, nullptr};
  auto back = DecodeSummaryIndex(EncodeSummaryIndex({full, noJobFile, damaged}));
  ASSERT_TRUE(back) << back.error().message();
  ASSERT_EQ(back->size(), 3u);
  const IndexEntry& got = (*back)[0];
  EXPECT_EQ(got.Folder, full.Folder);
  EXPECT_EQ(got.Stamp, full.Stamp);
  ASSERT_NE(got.Summary, nullptr);
  EXPECT_EQ(*got.Summary, *full.Summary);
  // Times keep their offsets, which Job's comparison does not look at.
  EXPECT_EQ(JsonOf(*got.Summary), JsonOf(*full.Summary));
  EXPECT_EQ((*back)[1].Folder, "empty folder");
  EXPECT_FALSE((*back)[1].Stamp);
  EXPECT_EQ((*back)[1].Summary, nullptr);
  EXPECT_EQ((*back)[2].Stamp, damaged.Stamp);
  EXPECT_EQ((*back)[2].Summary, nullptr);
  // An index of no entries is still a valid file, unlike the zero-length one refused below.
  auto none = DecodeSummaryIndex(EncodeSummaryIndex({}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// Puts the length and checksum right after the body was changed, so that a
// test reaches the checks behind them.
void FixChecksum(std::string& file) {
  // The file must reach at least to the end of the header, or substr throws. The view stays valid
  // because only header bytes are overwritten.
  const std::string_view body = std::string_view(file).substr(kSummaryIndexHeader);
  const uint64_t length = body.size();
  const uint32_t crc = SummaryIndexChecksum(body);
  // Low byte first: a length of 300 puts 0x2C in byte 8 and 0x01 in byte 9.
  for (int i = 0; i < 8; ++i) file[8 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  for (int i = 0; i < 4; ++i) file[16 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
}

TEST(SummaryIndexTest, DamageIsRefused) {
  const std::string good = EncodeSummaryIndex({FullEntry(), FullEntry()});
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  };
  const Case cases[] = {
      {"empty file", [](std::string& f) { f.clear(); }},
      {"another version", [](std::string& f) { f[7] = '2'; }},
      {"not an index", [](std::string& f) { f = "{\"active\":\"\"}"; }},
      {"cut short", [](std::string& f) { f.resize(f.size() - 1); }},
      {"a byte more", [](std::string& f) { f += '\0'; }},
      {"a flipped bit", [](std::string& f) { f[f.size() / 2] ^= 0x10; }},
      {"a count larger than the entries, checksum right",
       [](std::string& f) {
         // The body starts with the entry count, here 2, so 3 promises one entry too many.
         f[kSummaryIndexHeader] = 3;
         FixChecksum(f);
       }},
      {"an entry cut short, checksum right",
       [](std::string& f) {
         f.resize(f.size() - 5);
         FixChecksum(f);
       }},
      {"bytes after the last entry, checksum right",
       [](std::string& f) {
         f += "xyz";
         FixChecksum(f);
       }},
      {"a text longer than the file, checksum right",
       [](std::string& f) {
         // 0xFF replaces the length 32 and runs on into the name's first character, '2' (50): 127
         // + 50 * 128 = 6527.
         f[kSummaryIndexHeader + 1] = static_cast<char>(0xFF);  // the first name's length: some 6,500 bytes
         FixChecksum(f);
       }},
  };
  for (const auto& c : cases) {
    std::string file = good;
    c.damage(file);
    EXPECT_FALSE(DecodeSummaryIndex(file)) << c.what;
  }
  // Shows that the refusals come from the damage, not from the file they started with.
  EXPECT_TRUE(DecodeSummaryIndex(good));
}

}  // namespace
}  // namespace inkhaven::jobs
