/*
 * Checks decoders that work in place: the output overwrites the front of the same buffer the
 * source is read from. The tests therefore compare the first bytes of the buffer, often including
 * source bytes that must still stand behind the output. Each decoder is tried alone first, then
 * through decode, which picks one by encoding number, writes log lines and refuses data whose end
 * marker is not among the bytes read.
 */
#include "extract/decoders.hpp"

#include <gtest/gtest.h>

#include "extract/legacy_crt.hpp"
#include "extract_test_util.hpp"

namespace inkhaven::extract {
namespace {

using test::Bytes;
using test::Hex;
using test::Raises;

// A buffer as the image operator makes it: the bytes read, logical length D.
vbuf Buffer(std::string_view data, int64_t D = 64) {
  // The logical length is never below the data size. With short data it lies beyond the bytes
  // read, which is the situation the decoders must cope with.
  return vbuf(std::string(data), std::max<int64_t>(D, data.size()));
}

struct HexCase {
  const char* name;
  std::string data;
  int64_t S;
  int64_t components;
  // The end byte 0x80 is included: "4142>" gives two data bytes and a count of 3. When the size
  // limit stops decoding first, as with "0123>" and S = 4, the count is 4 and no 0x80 is written.
  int64_t count;
  std::string front;  // the buffer's first bytes afterwards
};

TEST(DecodeASCIIHexTest, Examples) {
  const HexCase cases[] = {
      {"pairs", "4142>", 5, 1, 3, Bytes({0x41, 0x42, 0x80})},
      {"white space between the digits", "4 1>", 4, 1, 2, Bytes({0x41, 0x80})},
      {"a non-digit keeps the register", "G1>", 3, 1, 2, Bytes({0x11, 0x80})},
      {"registers start at the component count", "G>>", 3, 0, 2, Bytes({0x00, 0x80})},
      {"size limit leaves the source behind", "0123>", 4, 1, 4, Bytes({0x01, 0x31, 0x32, 0x33, 0x3E})},
      {"marker first", ">41", 3, 1, 1, Bytes({0x80, 0x34, 0x31})},
      {"lower case and line ends", "a\nb\r\nCd>", 8, 1, 3, Bytes({0xAB, 0xCD, 0x80})},
      {"size 0", "41>", 0, 1, 1, Bytes({0x80, 0x31, 0x3E})},
  };
  // A character that is no hex digit leaves the digit register as it was. The register starts at
  // the component count, so "G1>" gives 0x11 with one component.
  for (const HexCase& c : cases) {
    vbuf buf = Buffer(c.data);
    int64_t n = decodeASCIIHex(buf, c.S, c.components);
    EXPECT_EQ(n, c.count) << c.name;
    EXPECT_EQ(Hex(buf.slice(0, c.front.size())), Hex(c.front)) << c.name;
  }
}

TEST(DecodeASCIIHexTest, EmptyViewIsAnIndexError) {
  vbuf buf("", 0);
  auto err = Raises([&] { decodeASCIIHex(buf, 5, 1); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "IndexError: index out of range");
}

// The standard ASCII85 form of "Hello world!".
constexpr std::string_view kHello85 = "87cURD]j7BEbo80~>";

struct A85Case {
  const char* name;
  std::string data;
  int64_t S;
  // Counts source characters used before the marker, not bytes produced: 15 digits give the 12
  // bytes of "Hello world!", and a line feed inside a group raises the count to 16.
  int64_t count;
  std::string front;
};

TEST(DecodeASCII85Test, Examples) {
  const A85Case cases[] = {
      {"three full groups", std::string(kHello85), 17, 15, "Hello world!\x80"},
      {"z is four zero bytes", "z~>", 3, 1, Bytes({0, 0, 0, 0, 0x80})},
      {"marker at once", "~>", 2, 0, Bytes({0x80})},
      // "@/" is the two-character group of 'a'; its byte is rounded from the
      // partial value (96.97), not truncated.
      {"partial group rounds", "@/~>", 4, 2, "a\x80"},
      {"three-byte group", "@:E^~>", 6, 4, "abc\x80"},
      {"white space inside a group", "87c\nURD]j7BEbo80~>", 18, 16, "Hello world!\x80"},
      // The first group is complete within the limit; the rest stays.
      {"size limit", std::string(kHello85), 7, 7, "HellRD]"},
  };
  // In the size limit case "Hell" overwrites the first four source bytes, and "RD]" are the
  // untouched source bytes at positions 4 to 6.
  for (const A85Case& c : cases) {
    vbuf buf = Buffer(c.data);
    int64_t n = decodeASCII85(buf, c.S);
    EXPECT_EQ(n, c.count) << c.name;
    EXPECT_EQ(Hex(buf.slice(0, c.front.size())), Hex(c.front)) << c.name;
  }
}

TEST(DecodeASCII85Test, OutputPastTheLogicalLengthFailsAtTheMarker) {
  // The zero group grows the buffer to exactly its end; the marker after it
  // falls outside.
  vbuf buf("z~>", 3);
  auto err = Raises([&] { decodeASCII85(buf, 3); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "IndexError: bytearray index out of range");
  // Three source bytes turn into four zero bytes, so the marker would go to index 4, one past the
  // end.
  EXPECT_EQ(buf.len(), 4);
}

TEST(CopyTest, BinaryDataMovesToTheFrontUpToTheMarker) {
  vbuf buf = Buffer("\r\n\tABCDCIP3EndSeparation\nrest", 40);
  // The extent covers the 3 leading white-space bytes, 4 data bytes and the 17 characters of the
  // end marker. The copy below reports the data alone.
  EXPECT_EQ(copyScanExtent(buf, 40, 1), 3 + 4 + 17);
  EXPECT_EQ(copyUntilMarker(buf, 40, 1), 4);
  // The marker's first byte was copied but is not counted; the rest of the
  // source stays behind it.
  EXPECT_EQ(buf.slice(0, 7), "ABCDCCD");
}

TEST(CopyTest, WithoutMarkerOrWithOtherComponentsTheExtentIsS) {
  vbuf plain = Buffer("ABCDEFGH", 8);
  EXPECT_EQ(copyScanExtent(plain, 8, 1), 8);
  EXPECT_EQ(copyUntilMarker(plain, 8, 1), 5);  // stops at S - 3
  vbuf marked = Buffer("ABCIP3EndSeparationxyz", 22);
  // The data contains a complete marker, but with a component count of 0 it is not looked for.
  EXPECT_EQ(copyScanExtent(marked, 22, 0), 22);
  // A negative size is raised to 0.
  EXPECT_EQ(copyScanExtent(marked, -5, 0), 0);
  // A marker that ends beyond the bytes read does not count.
  vbuf cut = Buffer("ABCIP3EndSep", 40);
  EXPECT_EQ(copyScanExtent(cut, 40, 1), 40);
}

struct RunLengthCase {
  const char* name;
  std::string data;
  int64_t D;
  int64_t row;
  int64_t align;
  std::string front;
};

TEST(RunLengthDecodeTest, Examples) {
  const RunLengthCase cases[] = {
      {"literal then run", Bytes({0x02, 0x61, 0x62, 0x63, 0xFE, 0x7A, 0x80}), 64, 8, 1,
       Bytes({0x61, 0x62, 0x63, 0x7A, 0x7A, 0x7A})},
      {"leading line ends are skipped", "\r\n" + Bytes({0xFD, 0x41, 0x80}), 64, 8, 1, "AAAA"},
      // Row length 3, alignment 2: one byte dropped after every 3.
      {"pad of the remainder", Bytes({0x07, '1', '2', '3', 'p', '4', '5', '6', 'q', 0x80}), 64, 3, 2, "123456"},
      {"run that would pass D ends quietly", Bytes({0x01, 'a', 'b', 0xFB, 'c', 0x80}), 4, 8, 1, "ab"},
  };
  // A length byte n up to 127 announces n + 1 literal bytes, and one above 128 repeats the next
  // byte 257 - n times, so 0xFE gives three. In the last case two bytes are out and 0xFB asks for
  // six more; that passes D = 4, so none of the run is written.
  for (const RunLengthCase& c : cases) {
    vbuf buf = Buffer(c.data, 64);
    runLengthDecode(buf, static_cast<int64_t>(c.data.size()), c.D, c.row, c.align);
    EXPECT_EQ(Hex(buf.slice(0, c.front.size())), Hex(c.front)) << c.name;
    if (c.front.size() < c.data.size()) {
      // Past the output the source bytes are still there.
      EXPECT_EQ(buf.at(c.front.size()), static_cast<uint8_t>(c.data[c.front.size()])) << c.name;
    }
  }
}

TEST(RunLengthDecodeTest, PaddingOfLongRowsDropsTheRemainder) {
  // Row of 5 with alignment 4 drops 5 mod 4 = 1 byte after each row.
  std::string src = Bytes({0x0B}) + "ABCDE!FGHIJ?" + Bytes({0x80});
  // 0x0B announces 12 literal bytes, the two pad characters included. Padding is thus dropped from
  // the decoded stream, not from the packed source.
  vbuf buf = Buffer(src, 64);
  runLengthDecode(buf, static_cast<int64_t>(src.size()), 64, 5, 4);
  EXPECT_EQ(buf.slice(0, 10), "ABCDEFGHIJ");
}

TEST(RunLengthDecodeTest, Errors) {
  struct Case {
    const char* name;
    std::string data;
    int64_t align;
    const char* message;
  } cases[] = {
      {"alignment 0", Bytes({0x00, 'a', 0x80}), 0, "ByteAlign 0 divides by zero in FUN_0040c4e0"},
      {"no marker", "\r\n" + Bytes({0x00, 'a', 0xFF, 'b'}), 1, "RunLength data ends before the 0x80 marker"},
      {"only line ends", "\r\n\t", 1, "RunLength data ends before the 0x80 marker"},
  };
  // Each of these must surface as unsupported input and not as a plain index error. Leading line
  // ends are skipped before the search for data, so input made of nothing else also ends without a
  // marker.
  for (const Case& c : cases) {
    vbuf buf = Buffer(c.data, 64);
    auto err = Raises([&] { runLengthDecode(buf, static_cast<int64_t>(c.data.size()), 64, 8, c.align); });
    ASSERT_TRUE(err) << c.name;
    EXPECT_TRUE(IsUnsupportedInput(*err)) << c.name;
    EXPECT_EQ(err->message(), c.message) << c.name;
  }
}

TEST(DecodeTest, LogsAndCounts) {
  std::vector<std::string> log;
  vbuf hex = Buffer("4142>");
  EXPECT_EQ(decode(hex, "4142>", {1, 5, 1}, log), 3);
  // The log counts data bytes only, 2 here, while the returned 3 includes the 0x80.
  EXPECT_EQ(log, (std::vector<std::string>{"ASCIIHEXDECODE decoding", "Count of bytes = 2", "Found > marker"}));

  log.clear();
  vbuf limited = Buffer("0123>");
  EXPECT_EQ(decode(limited, "0123>", {1, 4, 1}, log), 4);
  EXPECT_EQ(log.back(), "Found > marker");  // also when the size limit stopped it

  log.clear();
  vbuf a85 = Buffer("z~>");
  EXPECT_EQ(decode(a85, "z~>", {2, 3, 1}, log), 1);
  EXPECT_EQ(log, std::vector<std::string>{"ASCII85DECODE decoding"});

  log.clear();
  std::string rle = Bytes({0xFE, 'x', 0x80}) + "\nCIP3EndSeparation\n";
  vbuf bin = Buffer(rle, 40);
  // The 4 are the source bytes before the end marker: three run-length bytes and the line feed.
  // The run is not counted in its expanded form.
  EXPECT_EQ(decode(bin, rle, {0, 39, 1}, log), 4);
  EXPECT_EQ(log, std::vector<std::string>{"No encoding"});
}

TEST(DecodeTest, RefusesDataWithoutItsEndInTheBytesRead) {
  struct Case {
    const char* name;
    int encoding;
    std::string data;
    int64_t D;
    const char* message;
  } cases[] = {
      {"hex", 1, "4142", 64, "ASCIIHex data without \">\" in the bytes read"},
      {"85", 2, "87cUR", 64, "ASCII85 data without \"~\" in the bytes read"},
      {"runlength", 0, Bytes({0xFE, 'x', 0x80}), 64,
       "RunLength image data without its end marker in the bytes read: the original would scan uninitialised "
       "heap memory"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    vbuf buf = Buffer(c.data, c.D);
    // The size passed is 63, far beyond the data. The missing end has to be noticed first, since
    // decoding would otherwise run on into bytes that were never read.
    auto err = Raises([&] { decode(buf, c.data, {c.encoding, c.D - 1, 1}, log); });
    ASSERT_TRUE(err) << c.name;
    EXPECT_TRUE(IsUnsupportedInput(*err)) << c.name;
    EXPECT_EQ(err->message(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace inkhaven::extract
