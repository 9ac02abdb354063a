// Byte codecs: UTF-16, Windows-1252, Latin-1.
#include "pycompat/pycompat.hpp"

namespace inkhaven::pycompat {
namespace {

// `first` and `last` are inclusive byte offsets. When they are equal the message quotes the byte
// itself, so `first` must lie inside `data`; the range form never reads `data`.
Error DecodeError(std::string_view codec, std::string_view data, size_t first, size_t last, std::string_view reason) {
  if (first == last) {
    return NewErrorf(kUnicodeDecodeError, "'{}' codec can't decode byte 0x{:02x} in position {}: {}", codec,
                     static_cast<uint8_t>(data[first]), first, reason);
  }
  return NewErrorf(kUnicodeDecodeError, "'{}' codec can't decode bytes in position {}-{}: {}", codec, first, last,
                   reason);
}

// Windows-1252 bytes 0x80..0x9F; 0 marks the five bytes without a mapping.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

}  // namespace

Result<std::string> DecodeUTF16(std::string_view data) {
  const size_t n = data.size();
  // The cast keeps bytes from 0x80 up from turning negative where char is signed, which would
  // spoil both the mark tests and the shifts in `unit`.
  auto at = [&](size_t i) { return static_cast<uint8_t>(data[i]); };
  bool big = false;
  size_t p = 0;
  if (n >= 2 && at(0) == 0xFF && at(1) == 0xFE) {
    p = 2;
  } else if (n >= 2 && at(0) == 0xFE && at(1) == 0xFF) {
    big = true;
    p = 2;
  }
  const std::string_view codec = big ? "utf-16-be" : "utf-16-le";
  auto unit = [&](size_t i) -> uint32_t {
    return big ? (uint32_t{at(i)} << 8 | at(i + 1)) : (uint32_t{at(i + 1)} << 8 | at(i));
  };
  std::string out;
  out.reserve(n);
  // Runs only while a whole two-byte unit is left. An odd last byte ends the loop with p == n - 1
  // and is reported after it. Positions count from the start of `data`, byte-order mark included.
  while (p + 1 < n) {
    const uint32_t u = unit(p);
    if (u < 0xD800 || u > 0xDFFF) {
      AppendRune(out, static_cast<Rune>(u));
      p += 2;
      continue;
    }
    if (u >= 0xDC00) return Fail(DecodeError(codec, data, p, p + 1, "illegal encoding"));
    if (p + 3 >= n) return Fail(DecodeError(codec, data, p, n - 1, "unexpected end of data"));
    const uint32_t v = unit(p + 2);
    if (v < 0xDC00 || v > 0xDFFF) return Fail(DecodeError(codec, data, p, p + 1, "illegal UTF-16 surrogate"));
    // Each half of the pair carries ten bits. D83D DE00 gives 0x10000 + 0x3D * 0x400 + 0x200 =
    // U+1F600.
    AppendRune(out, static_cast<Rune>(0x10000 + (u - 0xD800) * 0x400 + (v - 0xDC00)));
    p += 4;
  }
  if (p != n) return Fail(DecodeError(codec, data, p, p, "truncated data"));
  return out;
}

Result<std::string> EncodeUTF16LE(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  auto put = [&](uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  // `index` counts code points while `i` counts bytes, because the error reports the position in
  // characters.
  size_t index = 0;
  for (size_t i = 0; i < text.size(); ++index) {
    const DecodedRune r = DecodeRune(text, i);
    i += r.len;
    const uint32_t cp = static_cast<uint32_t>(r.cp);
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      return Fail(NewErrorf(kUnicodeEncodeError,
                            "'utf-16-le' codec can't encode character '\\u{:04x}' in position {}: "
                            "surrogates not allowed",
                            cp, index));
    }
    if (cp < 0x10000) {
      put(cp);
    } else {
      put(0xD800 + ((cp - 0x10000) >> 10));
      // No subtraction is needed here, since the low ten bits of 0x10000 are zero. U+1F600 gives
      // D83D from the line above and DE00 from this one.
      put(0xDC00 + (cp & 0x3FF));
    }
  }
  return out;
}

Result<std::string> DecodeCP1252(std::string_view data) {
  std::string out;
  out.reserve(data.size() + data.size() / 2);
  for (size_t i = 0; i < data.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(data[i]);
    Rune cp = b;
    if (b >= 0x80 && b <= 0x9F) {
      // Only 0x80..0x9F go through the table; other bytes are their own code points. Byte 0x80
      // reads entry 0, U+20AC.
      cp = kCp1252High[b - 0x80];
      if (cp == 0) {
        return Fail(NewErrorf(kUnicodeDecodeError,
                              "'charmap' codec can't decode byte 0x{:02x} in position {}: character maps to "
                              "<undefined>",
                              b, i));
      }
    }
    AppendRune(out, cp);
  }
  return out;
}

std::string DecodeLatin1(std::string_view data) {
  std::string out;
  out.reserve(data.size() * 2);
  // Without the cast, byte 0xE9 would be negative where char is signed, and AppendRune would write
  // U+FFFD instead of U+00E9.
  for (char c : data) AppendRune(out, static_cast<uint8_t>(c));
  return out;
}

}  // namespace inkhaven::pycompat
