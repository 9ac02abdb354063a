#include "extract/stream.hpp"

#include <gtest/gtest.h>

#include "extract/legacy_crt.hpp"
#include "extract_test_util.hpp"

namespace inkhaven::extract {
namespace {

using test::Raises;

std::vector<Line> ReadAll(std::string_view data, int max_lines = 100) {
  ppfStream s = newStream(data);
  std::vector<Line> lines;
  for (int i = 0; i < max_lines; ++i) {
    Line l = readline(s);
    bool stop = l.end || !l.got;
    lines.push_back(std::move(l));
    if (stop) break;
  }
  return lines;
}

TEST(StreamTest, ModeIsDecidedByAnLfInTheFirst255Bytes) {
  EXPECT_TRUE(newStream(std::string(254, 'a') + "\n").lfMode);
  EXPECT_FALSE(newStream(std::string(255, 'a') + "\n").lfMode);
  EXPECT_FALSE(newStream("a\rb\r").lfMode);
  EXPECT_TRUE(newStream("a\r\nb").lfMode);
}

TEST(StreamTest, LfModeCutsLongLinesInto254BytePieces) {
  const std::string data = "a\n" + std::string(299, 'x') + "\nend";
  auto lines = ReadAll(data);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].text, "a\n");
  EXPECT_EQ(lines[1].text, std::string(254, 'x'));
  EXPECT_EQ(lines[2].text, std::string(45, 'x') + "\n");  // 46 bytes with its LF
  EXPECT_EQ(lines[3].text, "end");
  EXPECT_FALSE(lines[3].end);
  EXPECT_FALSE(lines[4].got);
  EXPECT_TRUE(lines[4].end);
}

TEST(StreamTest, CrModeTurnsCrIntoLfAndEndsOnAShortWindow) {
  // Three short lines: the window of the first already holds fewer than 255
  // bytes, so reading ends after it.
  auto lines = ReadAll("one\rtwo\rthree\r");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "one\n");
  EXPECT_TRUE(lines[0].end);

  // Long enough: the first line has a full window; the second begins
  // within the last 254 bytes and ends the reading.
  const std::string data = std::string(60, 'a') + "\r" + std::string(200, 'z') + "\rb\rc\r";
  ppfStream s = newStream(data);
  Line first = readline(s);
  EXPECT_EQ(first.text, std::string(60, 'a') + "\n");
  EXPECT_FALSE(first.end);
  Line second = readline(s);
  EXPECT_EQ(second.text, std::string(200, 'z') + "\n");
  EXPECT_TRUE(second.end);  // it began within the last 254 bytes
}

TEST(StreamTest, CrModeWindowWithoutCrIsRefused) {
  const std::string data = std::string(300, 'q') + "\r";
  ppfStream s = newStream(data);
  auto err = Raises([&] { readline(s); });
  ASSERT_TRUE(err);
  EXPECT_TRUE(IsUnsupportedInput(*err));
  EXPECT_EQ(err->message(), "CR-only PPF line without CR within 255 bytes: FUN_0040d760 would use stale buffer bytes");
}

TEST(StreamTest, ReadStopsAtTheEnd) {
  ppfStream s = newStream("abcdef");
  EXPECT_EQ(read(s, 4), "abcd");
  EXPECT_EQ(read(s, -1), "");
  EXPECT_EQ(read(s, 10), "ef");
  EXPECT_EQ(s.pos, 6);
  s.pos = 100;
  EXPECT_EQ(read(s, 1), "");
}

}  // namespace
}  // namespace inkhaven::extract
