/*
 * Decodes preview image data inside one buffer. The decoders take a snapshot first, then keep
 * separate read and write positions, so output written at the front cannot disturb source bytes
 * still to be read. Run-length data needs two steps: decode only moves the packed bytes to the
 * front through copyUntilMarker, and runLengthDecode, which decode does not call, expands them.
 * Limits are tested against consumed source bytes, so a returned count may be an input position
 * and not an output length.
 */
#include "extract/decoders.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "extract/errors.hpp"
#include "extract/legacy_crt.hpp"

namespace inkhaven::extract {
namespace {

constexpr std::string_view kEndSeparation = "CIP3EndSeparation";

// White space of the ASCIIHex and ASCII85 decoders.
bool IsDecoderWhite(uint8_t c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
// Line ends skipped before binary and RunLength data.
bool IsLineEnd(uint8_t c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Returns -1 for a non-digit, which lets the hex decoder keep its previous nibble.
int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Space is not a line end here, so a leading 0x20 byte counts as data.
int64_t SkipLineEnds(const snapshot& view) {
  int64_t j = 0;
  while (j < view.len() && IsLineEnd(view[j])) ++j;
  return j;
}

}  // namespace

int64_t decode(vbuf& buf, std::string_view bytes_read, const DecodeParams& p, std::vector<std::string>& log) {
  if (p.encoding == 1) {
    log.push_back("ASCIIHEXDECODE decoding");
    // Checked before decoding starts, so the buffer is still unchanged when this raises.
    if (bytes_read.find('>') == std::string_view::npos) {
      detail::RaiseUnsupported("ASCIIHex data without \">\" in the bytes read");
    }
    int64_t n = decodeASCIIHex(buf, p.dataSize, p.components);
    // On reaching ">", n includes the 0x80 byte, so three decoded bytes give n = 4 and a logged
    // count of 3.
    log.push_back(fmt::format("Count of bytes = {}", n - 1));
    log.push_back("Found > marker");
    return n;
  }
  if (p.encoding == 2) {
    log.push_back("ASCII85DECODE decoding");
    if (bytes_read.find('~') == std::string_view::npos) {
      detail::RaiseUnsupported("ASCII85 data without \"~\" in the bytes read");
    }
    return decodeASCII85(buf, p.dataSize);
  }
  log.push_back("No encoding");
  // Must be measured before copyUntilMarker overwrites the front of the buffer.
  int64_t extent = copyScanExtent(buf, p.dataSize, p.components);
  if (static_cast<int64_t>(bytes_read.size()) < extent) {
    detail::RaiseUnsupported(
        "RunLength image data without its end marker in the bytes read: the original would scan "
        "uninitialised heap memory");
  }
  return copyUntilMarker(buf, p.dataSize, p.components);
}

int64_t decodeASCIIHex(vbuf& buf, int64_t S, int64_t components) {
  // The legacy nibble registers were never initialised; they held the low
  // byte of the component count.
  int hi = static_cast<int>(components & 0xFF);
  int lo = hi;
  if (S <= 0) {
    buf.setItem(0, 0x80);
    return 1;
  }
  snapshot view(buf, S);
  if (view.len() == 0) detail::RaiseModel("IndexError", "index out of range");
  if (view[0] == '>') {
    buf.setItem(0, 0x80);
    return 1;
  }
  int64_t s = 0;
  int64_t d = 0;
  const auto* src = reinterpret_cast<const uint8_t*>(view.bytes().data());
  // Stops two short so that src[s + 2] stays within both the copied bytes and S.
  const int64_t fast_end = std::min<int64_t>(view.copied(), S) - 2;
  for (;;) {
    // Fast path for the common case, with the same effect as the steps
    // below: two digits followed by a byte that is neither white nor ">".
    while (s < fast_end) {
      const int h = HexValue(src[s]);
      const int l = HexValue(src[s + 1]);
      const uint8_t next = src[s + 2];
      // Leaves before hi, lo or the positions change, so the slower steps start again from the
      // same byte.
      if (h < 0 || l < 0 || IsDecoderWhite(next) || next == '>') break;
      hi = h;
      lo = l;
      buf.setItem(d, static_cast<uint8_t>((hi << 4) | lo));
      d += 1;
      s += 2;
    }
    uint8_t c = view[s];
    if (IsDecoderWhite(c)) {
      if (s + 1 >= S) return s + 1;
      s += 1;
    } else {
      // A non-digit leaves hi as it was: "41G2" gives 0x41 and then 0x42, the 4 being reused.
      if (int v = HexValue(c); v >= 0) hi = v;
      if (s + 1 >= S) return s + 1;
      // t steps over white space between the two digits of a pair, testing S before each further
      // read.
      int64_t t = s;
      uint8_t c2;
      for (;;) {
        c2 = view[t + 1];
        if (t + 2 >= S) return t + 2;
        if (!IsDecoderWhite(c2)) break;
        t += 1;
      }
      if (int v = HexValue(c2); v >= 0) lo = v;
      s = t + 2;
      // Skips white space after the pair so that the ">" test below sees the next significant
      // byte.
      while (IsDecoderWhite(view[s])) {
        s += 1;
        if (s >= S) return s;
      }
      buf.setItem(d, static_cast<uint8_t>(((hi << 4) | lo) & 0xFF));
      d += 1;
    }
    if (view[s] == '>') {
      buf.setItem(d, 0x80);
      return d + 1;
    }
  }
}

int64_t decodeASCII85(vbuf& buf, int64_t S) {
  snapshot view(buf, S, 8);
  uint8_t c0 = view.copied() == 0 ? 0 : view[0];
  int64_t s = 0;
  int64_t d = 0;
  struct Weight {
    uint32_t weight, offset;
  };
  // The weights are powers of 85 for the last three digits of a group, and each offset is 33 times
  // its weight, removing the "!" base: 85 * 33 = 2805.
  static constexpr Weight kWeights[3] = {{7225, 238425}, {85, 2805}, {1, 33}};
  for (;;) {
    if (c0 == '~') {
      buf.setItem(d, 0x80);
      return s;
    }
    uint8_t r = view[s];
    if (IsDecoderWhite(r)) {
      if (s + 1 >= S) return s + 1;
      s += 1;
    } else if (r == 'z') {
      // "z" is shorthand for a group of four zero bytes and uses up one source byte.
      buf.assign(d, d + 4, std::string_view("\0\0\0\0", 4));
      d += 4;
      if (s + 1 >= S) return s + 1;
      s += 1;
    } else {
      for (;;) {
        if (s + 1 >= S) return s + 1;
        if (!IsDecoderWhite(view[s + 1])) break;
        s += 1;
      }
      uint8_t c = view[s + 1];
      uint32_t v;
      int chars;
      int64_t count;
      int64_t t;
      if (c != '~') {
        // Combines the first two digits, weighted 85^4 and 85^3, and subtracts 33 times both
        // weights in one constant. The arithmetic is unsigned 32-bit and wraps on overflow.
        v = uint32_t{r} * 52200625u + uint32_t{c} * 614125u - 1742886750u;
        // chars is one less than the number of digits read, which is also the number of bytes a
        // partial group yields; a full group of five reaches 4.
        chars = 1;
        count = s + 2;
        t = s + 2;
        while (count < S && IsDecoderWhite(view[t])) {
          count += 1;
          t += 1;
        }
        if (count >= S) return count;
      } else {
        v = uint32_t{r} * 52200625u - 1722620625u;
        chars = 0;
        count = s + 1;
        t = s + 1;
      }
      for (const Weight& w : kWeights) {
        // t does not move past "~", so the remaining weights are skipped too and the outer loop
        // then finds the "~" at s.
        if (view[t] == '~') continue;
        uint32_t g = view[t];
        count += 1;
        if (count >= S) return count;
        v += w.weight * g - w.offset;
        for (;;) {
          if (!IsDecoderWhite(view[t + 1])) {
            t += 1;
            chars += 1;
            break;
          }
          count += 1;
          if (count >= S) return count;
          t += 1;
        }
      }
      // A partial group's last byte is rounded from what is left of v.
      uint8_t out[4] = {0, 0, 0, 0};
      if (v > 0xFFFFFFu) {
        // With two digits (chars = 1) and v = 0x01800000, this is 1.5 + 0.5, giving 2; a fuller
        // group takes the plain high byte.
        out[0] = static_cast<uint8_t>(chars < 2 ? ftol(v * 0x1p-24 + 0.5) : (v >> 24));
        v &= 0xFFFFFFu;
      }
      if (v > 0xFFFFu) {
        out[1] = static_cast<uint8_t>(chars < 3 ? ftol(v * 0x1p-16 + 0.5) : (v >> 16));
        v &= 0xFFFFu;
      }
      if (v > 0xFFu) {
        out[2] = static_cast<uint8_t>(chars < 4 ? ftol(v * 0x1p-8 + 0.5) : (v >> 8));
        v &= 0xFFu;
      }
      out[3] = static_cast<uint8_t>(v);
      // A lone digit before "~" has chars = 0 but still writes one byte. Bytes of out beyond k are
      // computed but not written.
      int k = chars <= 1 ? 1 : chars;
      buf.assign(d, d + k, std::string_view(reinterpret_cast<const char*>(out), static_cast<size_t>(k)));
      d += k;
      s = t;
    }
    c0 = view[s];
  }
}

int64_t copyScanExtent(const vbuf& buf, int64_t S, int64_t components) {
  snapshot view(buf, S);
  int64_t j = SkipLineEnds(view);
  if (components == 1) {
    const std::string& copy = view.bytes();
    // The marker must start before S - 3 and lie wholly within the copy.
    size_t p = copy.find(kEndSeparation, static_cast<size_t>(j));
    // S - 3 is the same bound as the loop in copyUntilMarker, so both accept the same markers. A
    // marker at 100 gives 117, as it is 17 bytes long.
    if (p != std::string::npos && static_cast<int64_t>(p) < S - 3) {
      return static_cast<int64_t>(p) + static_cast<int64_t>(kEndSeparation.size());
    }
  }
  // A negative S becomes 0, so the size test in decode cannot fail on it.
  return S < 0 ? 0 : S;
}

int64_t copyUntilMarker(vbuf& buf, int64_t S, int64_t components) {
  snapshot view(buf, S);
  int64_t j = SkipLineEnds(view);
  int64_t k = 0;
  // Without a marker the last three bytes before S are not moved: S = 10 with no leading line ends
  // moves 7.
  while (j < S - 3) {
    uint8_t b = view[j];
    buf.setItem(k, b);
    // The marker's "C" has already been written at k, but k is not advanced, so it is not counted.
    // Testing for "C" first avoids a full comparison at every byte.
    if (components == 1 && b == 'C' && view.hasAt(j, kEndSeparation)) return k;
    j += 1;
    k += 1;
  }
  return k;
}

void runLengthDecode(vbuf& buf, int64_t n, int64_t D, int64_t row_length, int64_t alignment) {
  if (alignment == 0) detail::RaiseUnsupported("ByteAlign 0 divides by zero in FUN_0040c4e0");
  snapshot view(buf, n);
  int64_t j = SkipLineEnds(view);
  auto head = [&]() -> uint8_t {
    if (j >= view.len()) detail::RaiseUnsupported("RunLength data ends before the 0x80 marker");
    return view[j];
  };
  uint8_t h = head();
  // The legacy code dropped the remainder, not the distance to the next
  // multiple of the alignment, and kept it in a 16-bit register.
  const int64_t pad = static_cast<int16_t>(row_length % alignment);
  int64_t out = 0;
  // k counts source bytes from the first header, while j also includes the skipped line ends, so
  // those do not count towards n.
  int64_t k = 0;
  int64_t row_bytes = 0;
  int64_t pad_count = 0;
  // Emits one byte; `fetch` is called only when the byte is written.
  auto emit = [&](auto fetch) {
    if (row_bytes < row_length) {
      buf.setItem(out, fetch());
      out += 1;
      row_bytes += 1;
      return;
    }
    pad_count += 1;
    if (pad_count >= pad) {
      pad_count = 0;
      row_bytes = 0;
    }
    if (pad == 0) {
      buf.setItem(out, fetch());
      out += 1;
      row_bytes += 1;
    }
  };
  for (;;) {
    if (h == 128) return;
    if (h > 128) {
      // A header of 254 repeats the next byte 3 times.
      const int64_t run = 257 - h;
      // The whole run must fit within D before any of it is written, even if some of its bytes
      // would be dropped as padding.
      if (out + run > D || k + 1 >= n) return;
      uint8_t x = view[j + 1];
      for (int64_t i = 0; i < run; ++i) emit([x] { return x; });
      if (k + 2 >= n) return;
      k += 2;
      j += 2;
    } else {
      // A header h below 128 introduces h + 1 literal bytes, so 2 means three.
      if (out + h + 1 > D) return;
      for (int64_t i = 0; i <= h; ++i) {
        // Tested for each byte, so a literal run cut short by n still writes the bytes before the
        // cut.
        if (k + i + 1 >= n) return;
        emit([&view, &j, i] { return view[j + 1 + i]; });
      }
      if (k + h + 2 >= n) return;
      k += h + 2;
      j += h + 2;
    }
    h = head();
  }
}

}  // namespace inkhaven::extract
