/*
 * Checks the snapshot record through its reset test, shape comparison, cloning and JSON form. Most
 * tests build their snapshots with one helper and then set the text fields they need. The JSON
 * tests go both ways: a snapshot is written, compared as exact text and read back, and
 * hand-written input is read directly.
 */
#include "records/reading.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"

namespace inkhaven::records {
namespace {

using common::Json;

// Time and the text fields keep their defaults, so a test sets them itself when they matter.
Snapshot WithKeys(std::vector<std::vector<int>> keys, std::vector<int> fr = {}) {
  Snapshot s;
  s.Keys = std::move(keys);
  s.FR = std::move(fr);
  return s;
}

TEST(SnapshotTest, IsReset) {
  struct Case {
    const char* name;
    std::vector<std::vector<int>> keys;
    bool want;
  };
  const Case cases[] = {
      {"all zero", {{0, 0, 0}, {0, 0, 0}}, true},
      {"one key open", {{0, 0}, {1, 0}}, false},
      {"no rows", {}, false},
      {"empty rows", {{}, {}}, true},
  };
  for (const auto& c : cases) {
    // Non-zero FR and a set Status show that the keys alone decide the result.
    Snapshot s = WithKeys(c.keys, {40, 50});
    s.Status = "ff";
    EXPECT_EQ(s.IsReset(), c.want) << c.name;
  }
}

TEST(SnapshotTest, SameShapeComparesLengthsNotValues) {
  Snapshot a = WithKeys({{1, 2}, {3, 4}}, {10, 20});
  EXPECT_TRUE(a.SameShape(WithKeys({{9, 9}, {9, 9}}, {0, 0})));
  EXPECT_FALSE(a.SameShape(WithKeys({{1, 2}, {3, 4}}, {10})));         // FR length only
  EXPECT_FALSE(a.SameShape(WithKeys({{1, 2}, {3, 4, 5}}, {10, 20})));  // one row longer
  EXPECT_FALSE(a.SameShape(WithKeys({{1, 2}}, {10, 20})));             // a unit fewer
}

TEST(SnapshotTest, CloneIsIndependent) {
  Snapshot a = WithKeys({{1, 2}, {3, 4}}, {10, 20});
  a.Status = "00";
  Snapshot b = a.Clone();
  // Writes inside a nested row, so a clone sharing its rows would turn the 3 in `a` into 77.
  b.Keys[1][0] = 77;
  b.FR[0] = 5;
  b.Status = "ff";
  EXPECT_EQ(a.Keys[1][0], 3);
  EXPECT_EQ(a.FR[0], 10);
  EXPECT_EQ(a.Status, "00");
}

TEST(SnapshotTest, JsonKeysInOrderAndOptionalTextsLeftOut) {
  Snapshot s = WithKeys({{12, 15}}, {20});
  s.Time = *common::ParseRFC3339("2024-03-15T14:25:31.5+01:00");
  s.Status = "0000";
  EXPECT_EQ(common::DumpJson(ToJson(s)),
            R"({"time":"2024-03-15T14:25:31.5+01:00","keys":[[12,15]],"fr":[20],"status":"0000"})");
  s.Alt = "ab";
  s.Modes = "cd";
  Json j = ToJson(s);
  EXPECT_EQ(
      common::DumpJson(j),
      R"({"time":"2024-03-15T14:25:31.5+01:00","keys":[[12,15]],"fr":[20],"status":"0000","alt":"ab","modes":"cd"})");
  auto back = SnapshotFromJson(j);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, s);
  // +01:00 is one hour, 3600 seconds; the offset must survive the round trip.
  EXPECT_EQ(back->Time.offsetSeconds, 3600);
}

TEST(SnapshotTest, JsonReadAcceptsNullListsAndRefusesWrongTypes) {
  auto s = SnapshotFromJson(*common::ParseJson(R"({"time":"2024-03-15T14:25:31Z","keys":null,"fr":null})"));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE(s->Keys.empty());
  EXPECT_TRUE(s->FR.empty());

  // Each text is valid JSON, so the refusal comes from SnapshotFromJson and not from the parser.
  for (const char* bad : {R"({"keys":[[1,"2"]]})", R"({"fr":[1.5]})", R"({"time":"yesterday"})", R"([1])"}) {
    EXPECT_FALSE(SnapshotFromJson(*common::ParseJson(bad))) << bad;
  }
}

}  // namespace
}  // namespace inkhaven::records
