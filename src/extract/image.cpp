// The image operator: locating, sizing, reading and decoding one separation
// image, orienting and inverting it, and storing its view and bitmap files;
// and the composite colour preview of a completed surface.
#include "extract/image.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "extract/decoders.hpp"
#include "extract/errors.hpp"
#include "extract/extractor.hpp"
#include "extract/tiff.hpp"
#include "extract/tiff_format.hpp"

namespace inkhaven::extract {
namespace {

constexpr int64_t kMaxBufferSize = 536870912;
// Images from this size on are dithered on a thread of their own when one is free.
constexpr int64_t kDitherLaterPixels = 1 << 16;
// Past "CIP3PreviewImage" (16 letters) and the white-space byte after it.
constexpr int64_t kOperatorLength = 17;

bool IsSkippedWhite(uint8_t c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

// Transforms may only touch pixels the buffer has.
void RequirePixels(const vbuf& buf, int64_t width, int64_t height) {
  if (width * height > buf.len()) {
    detail::RaiseUnsupported(
        fmt::format("re-orienting a {}x{} preview whose buffer holds only {} bytes: the 32-bit buffer size wrapped "
                    "around",
                    width, height, buf.len()));
  }
}

void flipRows(vbuf& buf, int64_t w, int64_t h) {
  if (w <= 0 || h < 2) return;
  RequirePixels(buf, w, h);
  buf.grow(w * h);
  std::string& d = buf.mutablePhysical();
  for (int64_t i = 0; i < h / 2; ++i) {
    std::swap_ranges(d.begin() + i * w, d.begin() + (i + 1) * w, d.begin() + (h - 1 - i) * w);
  }
}

void mirrorRows(vbuf& buf, int64_t w, int64_t h) {
  if (w <= 0 || h <= 0) return;
  RequirePixels(buf, w, h);
  buf.grow(w * h);
  std::string& d = buf.mutablePhysical();
  for (int64_t i = 0; i < h; ++i) std::reverse(d.begin() + i * w, d.begin() + (i + 1) * w);
}

// Source rows are W rows of H bytes; the result is H rows of W bytes.
void rotate(vbuf& buf, std::string_view code, int64_t w, int64_t h) {
  if (w * h <= 0 || w <= 0) return;
  RequirePixels(buf, w, h);
  buf.grow(w * h);
  std::string& d = buf.mutablePhysical();
  const std::string src = d.substr(0, static_cast<size_t>(w * h));
  for (int64_t i = 0; i < w; ++i) {
    const char* row = src.data() + i * h;
    for (int64_t j = 0; j < h; ++j) {
      int64_t at;
      if (code == "ccb0") {
        at = (j + 1) * w - 1 - i;
      } else if (code == "cd70") {
        at = j * w + i;
      } else if (code == "cb10") {
        at = (h - j) * w - 1 - i;
      } else {  // "cbf0"
        at = (h - 1 - j) * w + i;
      }
      d[static_cast<size_t>(at)] = row[j];
    }
  }
}

std::string_view LetterFor(std::string_view name) {
  if (detail::EqualFoldASCII(name, "Black")) return "K";
  if (detail::EqualFoldASCII(name, "Cyan")) return "C";
  if (detail::EqualFoldASCII(name, "Magenta")) return "M";
  if (detail::EqualFoldASCII(name, "Yellow")) return "Y";
  return {};
}

// buf.slice(0, n), leaving the buffer without its bytes.
std::string TakePixels(vbuf& buf, int64_t n) {
  n = std::clamp<int64_t>(n, 0, buf.len());
  std::string out = std::move(buf.mutablePhysical());
  out.resize(static_cast<size_t>(n), '\0');
  return out;
}

const std::array<int32_t, 32768>& Thresholds() {
  static const std::array<int32_t, 32768> table = [] {
    std::array<int32_t, 32768> t{};
    const double step = 254.0 / 32767.0;
    for (int i = 0; i < 32768; ++i) t[static_cast<size_t>(i)] = static_cast<int32_t>(i * step - 127.0);
    return t;
  }();
  return table;
}

}  // namespace

std::string orient(vbuf& buf, const std::array<int64_t, 4>& m, int64_t width, int64_t height) {
  const int64_t m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3];
  if (m0 > 0 && m3 > 0) {
    flipRows(buf, width, height);
    return "flip";
  }
  if (m0 < 0 && m3 < 0) {
    mirrorRows(buf, width, height);
    return "mirror";
  }
  if (m0 < 0 && m3 > 0) {
    flipRows(buf, width, height);
    mirrorRows(buf, width, height);
    return "flip+mirror";
  }
  if (m0 != 0) return "none";
  std::string code;
  if (m1 < 0 && m2 > 0) {
    code = "cb10";
  } else if (m1 > 0 && m2 > 0) {
    code = "cbf0";
  } else if (m1 < 0 && m2 < 0) {
    code = "ccb0";
  } else if (m1 > 0 && m2 < 0) {
    code = "cd70";
  } else {
    return "none";
  }
  rotate(buf, code, width, height);
  return code;
}

std::string_view RotationDescription(std::string_view code) {
  if (code == "cb10") return "fastBTslowRL";
  if (code == "cbf0") return "fastBTslowLR";
  if (code == "ccb0" || code == "cd70") return "fastTBslowRL";
  return {};
}

void invert(vbuf& buf, int64_t count) {
  if (count <= 0) return;
  const int64_t n = std::min(count, buf.len());
  buf.grow(n);
  // 255 - x is every bit of x flipped; eight bytes at a time.
  char* d = buf.mutablePhysical().data();
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, d + i, 8);
    w = ~w;
    std::memcpy(d + i, &w, 8);
  }
  for (; i < n; ++i) d[i] = static_cast<char>(~static_cast<uint8_t>(d[i]));
}

int32_t DitherThreshold(int r) { return Thresholds()[static_cast<size_t>(r & 0x7FFF)]; }

namespace {

// The least random number that sets the bit of each ink value. The
// thresholds never fall as the number grows, so `p + threshold(r) >= 128`
// holds exactly when r >= first[p]; 32768 (no number) for ink that never
// sets its bit. Kept less one, as signed 16-bit values, for the compare below.
const std::array<int16_t, 256>& FirstSettingLessOne() {
  static const std::array<int16_t, 256> table = [] {
    const auto& thr = Thresholds();
    std::array<int16_t, 256> t{};
    for (int p = 0; p < 256; ++p) {
      int r = 0;
      while (r < 32768 && p + thr[static_cast<size_t>(r)] < 128) ++r;
      t[static_cast<size_t>(p)] = static_cast<int16_t>(r - 1);
    }
    return t;
  }();
  return table;
}

// Each byte with its bits in the opposite order: the first pixel goes to the
// most significant bit.
constexpr std::array<uint8_t, 256> kReversedBits = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned r = 0;
    for (int k = 0; k < 8; ++k) r |= ((b >> k) & 1u) << (7 - k);
    t[b] = static_cast<uint8_t>(r);
  }
  return t;
}();

// `count` whole bytes of bits (8 * count pixels of `p` against the numbers `r`).
void ditherBytes(const uint8_t* p, const uint16_t* r, int64_t count, char* o) {
  const auto& first = FirstSettingLessOne();
  int64_t b = 0;
#if defined(__SSE2__)
  for (; b + 2 <= count; b += 2) {
    alignas(16) int16_t t[16];
    for (int k = 0; k < 16; ++k) t[k] = first[p[b * 8 + k]];
    const __m128i lo = _mm_cmpgt_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + b * 8)),
                                       _mm_load_si128(reinterpret_cast<const __m128i*>(t)));
    const __m128i hi = _mm_cmpgt_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + b * 8 + 8)),
                                       _mm_load_si128(reinterpret_cast<const __m128i*>(t + 8)));
    const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(lo, hi)));
    o[b] = static_cast<char>(kReversedBits[bits & 0xFFu]);
    o[b + 1] = static_cast<char>(kReversedBits[bits >> 8]);
  }
#endif
  for (; b < count; ++b) {
    unsigned byte = 0;
    for (int k = 0; k < 8; ++k) {
      const int64_t at = b * 8 + k;
      byte = (byte << 1) | (static_cast<int>(r[at]) > first[p[at]] ? 1u : 0u);
    }
    o[b] = static_cast<char>(byte);
  }
}

// Rows [y0, y1) of the W-wide ink values `px` (bytes past its end count as 0)
// into `out`, one number of `rng` per pixel in pixel order.
void ditherRows(std::string_view px, int64_t width, int64_t y0, int64_t y1, MsvcRand& rng, char* out) {
  const auto& thr = Thresholds();
  const int64_t whole = width / 8;
  const int64_t rest = width % 8;
  const int64_t row_bytes = whole + (rest ? 1 : 0);
  const auto phys = static_cast<int64_t>(px.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(px.data());
  std::vector<uint16_t> r(static_cast<size_t>(width));
  for (int64_t y = y0; y < y1; ++y) {
    rng.Fill(r.data(), r.size());
    const int64_t start = y * width;
    char* o = out + y * row_bytes;
    if (start + width <= phys) {
      const uint8_t* p = bytes + start;
      ditherBytes(p, r.data(), whole, o);
      if (rest) {
        const size_t at = static_cast<size_t>(whole * 8);
        o[whole] = static_cast<char>(p[at] + thr[r[at]] >= 128 ? 0x80 : 0);
      }
    } else {
      auto pixel = [&](int64_t i) -> int32_t { return i < phys ? bytes[i] : 0; };
      for (int64_t b = 0; b < row_bytes; ++b) {
        unsigned byte = 0;
        const int64_t bits = b < whole ? 8 : 1;  // of a partial byte only the first pixel counts
        for (int64_t k = 0; k < bits; ++k) {
          const size_t at = static_cast<size_t>(b * 8 + k);
          if (pixel(start + b * 8 + k) + thr[r[at]] >= 128) byte |= 0x80u >> k;
        }
        o[b] = static_cast<char>(byte);
      }
    }
  }
}

int64_t BitmapSize(int64_t width, int64_t height) { return (width / 8 + (width % 8 ? 1 : 0)) * height; }

}  // namespace

std::string ditherBuf(const vbuf& buf, int64_t width, int64_t height, MsvcRand& rng) {
  if (width <= 0 || height <= 0) return {};
  if (buf.len() < width * height) detail::RaiseModel("IndexError", "bytearray index out of range");
  std::string out(static_cast<size_t>(BitmapSize(width, height)), '\0');
  ditherRows(buf.physical(), width, 0, height, rng, out.data());
  return out;
}

std::string ditherPixels(std::string_view pixels, int64_t width, int64_t height, MsvcRand rng) {
  if (width <= 0 || height <= 0) return {};
  std::string out(static_cast<size_t>(BitmapSize(width, height)), '\0');
  ditherRows(pixels, width, 0, height, rng, out.data());
  return out;
}

namespace detail {

void extractor::ditherLater(size_t sep, std::string header, std::string pixels, int64_t width, int64_t height,
                            MsvcRand from) {
  finishBitmaps(static_cast<size_t>(ditherThreads - 1));
  pendingBitmap p;
  p.sep = sep;
  p.header = std::move(header);
  p.done =
      std::async(std::launch::async, [pixels = std::move(pixels), width, height, from, keep = keepPixels]() mutable {
        std::string bitmap = ditherPixels(pixels, width, height, from);
        if (!keep) std::string().swap(pixels);
        return std::pair{std::move(pixels), std::move(bitmap)};
      });
  pending.push_back(std::move(p));
}

void extractor::finishBitmaps(size_t busy) {
  size_t finished = 0;
  for (; pending.size() - finished > busy; ++finished) {
    pendingBitmap& p = pending[finished];
    auto [pixels, bitmap] = p.done.get();
    Separation& sep = seps[p.sep];
    if (keepPixels) sep.Pixels = std::move(pixels);
    sep.BitmapPixels = std::move(bitmap);
    sep.HasBitmap = true;
    std::string file = std::move(p.header);
    file += sep.BitmapPixels;
    store(sep.BitmapPath, std::move(file));
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(finished));
}

void checkPixels(const extractor& ex, int64_t width, int64_t height) {
  if (ex.pixelLimit > 0 && width > 0 && height > 0 && width * height > ex.pixelLimit) {
    RaiseModel("MemoryError",
               fmt::format("preview of {} x {} pixels exceeds the limit of {} pixels", width, height, ex.pixelLimit));
  }
}

void image(extractor& ex, int64_t offset, int64_t p) {
  state& st = ex.st;
  const int64_t W = st.width;
  const int64_t H = st.height;
  const int64_t q = p + offset;

  // 1. Count the image.
  ex.say("CIP3PreviewImage found");
  st.images += 1;
  if (st.images > 12) {
    ex.abort("Too many images in PPF file.");
    return;
  }

  // 2-3. Skip the white space before the data in a 16-bit counter.
  const std::string_view data = ex.stream.data;
  const auto size = static_cast<int64_t>(data.size());
  int16_t w = 0;
  uint8_t first = 0;
  for (int64_t at = q + kOperatorLength;; ++at) {
    if (at < 0 || at >= size) {
      RaiseUnsupported("end of file inside the whitespace skip: the original loops forever (0x404bcd)");
    }
    uint8_t c = static_cast<uint8_t>(data[static_cast<size_t>(at)]);
    if (!IsSkippedWhite(c)) {
      first = c;
      break;
    }
    w = static_cast<int16_t>(static_cast<uint16_t>(w) + 1u);
  }
  ex.stream.pos = q + kOperatorLength + w;

  // 4. Size the buffer as the legacy program did, in wrapping 32-bit ints.
  const auto W32 = static_cast<uint32_t>(W);
  const auto H32 = static_cast<uint32_t>(H);
  const auto R32 = static_cast<uint32_t>((W + 7) / 8);
  const auto P = static_cast<int32_t>(W32 * H32);
  const auto base = static_cast<int32_t>(H32 * R32 * 8u);
  const auto twice = static_cast<int32_t>(H32 * R32 * 16u);
  int32_t D32;
  if (st.compression == 0 && st.encoding == 1) {
    D32 = static_cast<int32_t>((static_cast<uint32_t>(P / 80) + static_cast<uint32_t>(twice)) * 2u);
  } else if (st.compression == 0 && st.encoding == 2) {
    D32 = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(static_cast<uint32_t>(base) * 5u) / 4) +
                               static_cast<uint32_t>(P / 80));
  } else if (st.compression == 1) {
    D32 = twice;
  } else {
    D32 = base;
  }
  int64_t D = D32;
  if (st.dataSize > D) D = st.dataSize + 1;

  // 5-6.
  ex.say(fmt::format("Number of bytes to allocate {}", D));
  if (D <= 0 || D > kMaxBufferSize) RaiseUnsupported(fmt::format("image buffer size {}", D));
  if (st.dataSize < 0) st.dataSize = D - 1;

  // 7-8. Read the data into the buffer.
  const std::string_view got = read(ex.stream, st.dataSize + 1);
  const auto count = static_cast<int64_t>(got.size());
  ex.say(fmt::format("{} bytes read", count));
  if (count == 0) {
    ex.abort("Error reading the image data");
    return;
  }
  vbuf buf{std::string(got), std::max(D, count)};

  // 9. Decode.
  int64_t n;
  if (st.encoding != 0 || st.compression != 0) {
    n = decode(buf, got, DecodeParams{st.encoding, st.dataSize, st.components}, ex.log);
    if (n <= 0) {
      ex.abort("Decode routine failed. Malloc failed");
      return;
    }
  } else {
    const int64_t need = st.bits == 1 ? (W >> 3) * H : P;
    if (count < need) {
      RaiseUnsupported(fmt::format(
          "truncated PPF: image {} needs {} bytes, only {} present; the original would use uninitialised heap memory",
          st.images, need, count));
    }
    n = P;
  }

  // 10. Lines are read again after the decoded count (not after w).
  ex.stream.pos = q + kOperatorLength + n;

  // 11-12. Name, letter and file name.
  if (st.sepIndex > 11) RaiseUnsupported("separation index beyond the 12-entry name array");
  Separation sep;
  sep.Name = st.names[static_cast<size_t>(st.sepIndex)];
  std::string_view letter = LetterFor(sep.Name);
  if (letter.empty()) {
    sep.Letter = std::to_string(st.specialNo);
    st.specialNo = (st.specialNo + 1) % 65536;
  } else {
    sep.Letter = std::string(letter);
  }
  sep.FileName = fmt::format("{}{}{}{:02d}.TIF", st.surface, st.stem, sep.Letter, st.sheet);

  // 13. RunLength data expands now.
  if (st.compression == 1) {
    ex.say("RUNLENGTHDECODE compression");
    runLengthDecode(buf, n, D, st.matrix[0] != 0 ? W : H, st.byteAlign);
  }

  // 14-16. Orientation.
  const std::string code = orient(buf, st.matrix, W, H);
  if (std::string_view d = RotationDescription(code); !d.empty()) ex.say(std::string(d));
  if (st.matrix[0] == 0 && code == "none" && first == 0x00) {
    ex.abort("Swap routine failed. Malloc failed");
    return;
  }
  if (st.bits == 1 && code != "none") {
    RaiseUnsupported("1-bit preview with a re-orienting matrix: the byte transforms move uninitialised buffer bytes");
  }

  // 17-18.
  checkPixels(ex, W, H);
  invert(buf, P);

  // 19. The record.
  sep.Surface = st.surface;
  sep.Sheet = st.sheet;
  sep.Index = st.sepIndex;
  sep.Width = W;
  sep.Height = H;
  sep.XRes = static_cast<double>(st.xres.Num) / static_cast<double>(st.xres.Den);
  sep.YRes = static_cast<double>(st.yres.Num) / static_cast<double>(st.yres.Den);
  sep.XResRational = st.xres;
  sep.YResRational = st.yres;
  sep.Photometric = 0;
  sep.Bits = st.bits;
  sep.Matrix = st.matrix;
  sep.Orientation = code;
  sep.Encoding = st.encoding;
  sep.Compression = st.compression;
  sep.DataOffset = q + kOperatorLength + w;
  sep.BufferSize = D;
  sep.BytesRead = count;

  // 20-21. The files.
  bool ditherLater = false;
  if (st.bits == 8) {
    // A large image is dithered on another thread while the next one is
    // read: the numbers it takes are jumped over here, so every image gets
    // the same numbers as in one pass. A small one is dithered right away.
    ditherLater = ex.wantBitmaps && W > 0 && H > 0 && W * H >= kDitherLaterPixels && ex.ditherThreads > 0;
    if (ex.wantBitmaps && !ditherLater) {
      sep.BitmapPixels = ditherBuf(buf, W, H, ex.rng);
      sep.HasBitmap = true;
    }
    if (ditherLater && buf.len() < W * H) RaiseModel("IndexError", "bytearray index out of range");
    sep.Pixels = TakePixels(buf, W * H);
    sep.HasPixels = ex.keepPixels;
    sep.ViewPath = "plotdata\\view\\" + sep.FileName;
    std::string file = GrayTIFFHeader(W, H, 8, st.xres.Num, st.xres.Den, st.yres.Num, st.yres.Den);
    file += sep.Pixels;
    ex.store(sep.ViewPath, std::move(file));
  } else if (st.bits == 1) {
    sep.BitmapPixels = buf.slice(0, (W / 8) * H);
    sep.HasBitmap = true;
  } else {
    RaiseUnsupported(fmt::format(
        "BitsPerComp {}: the original writes a byte count taken from an unrelated stack slot (0x4056f1)", st.bits));
  }
  sep.BitmapPath = "plotdata\\bitmaps\\" + sep.FileName;
  // A bitmap file of the same name still being dithered must land first, so
  // that the later image's bytes win as they would in one pass.
  if (sep.HasBitmap || ditherLater) {
    for (const auto& p : ex.pending) {
      if (ex.seps[p.sep].BitmapPath == sep.BitmapPath) {
        ex.finishBitmaps();
        break;
      }
    }
  }
  if (ditherLater) {
    std::string header = GrayTIFFHeader(W, H, 1, st.xres.Num, st.xres.Den, st.yres.Num, st.yres.Den);
    ex.store(sep.BitmapPath, "");  // its place among the files; the bytes follow when dithered
    MsvcRand from = ex.rng;
    ex.rng.Discard(static_cast<uint64_t>(W * H));
    ex.ditherLater(ex.seps.size(), std::move(header), std::move(sep.Pixels), W, H, from);
    sep.Pixels.clear();
  } else if (sep.HasBitmap) {
    std::string file = GrayTIFFHeader(W, H, 1, st.xres.Num, st.xres.Den, st.yres.Num, st.yres.Den);
    file += sep.BitmapPixels;
    ex.store(sep.BitmapPath, std::move(file));
  }

  if (!ex.keepPixels) std::string().swap(sep.Pixels);

  // 22. The buffer is no longer needed; free it before the composite.
  std::string().swap(buf.mutablePhysical());
  ex.seps.push_back(std::move(sep));
  st.sepIndex = (st.sepIndex + 1) % 65536;
  if (st.sepIndex == st.nameCount) composite(ex, W, H);
}

namespace {

// One preview row (blue, green, red per pixel) from the four process planes
// alone: each channel is (sum of weighted whites) * white of black >> 16. Each
// weighted sum stays below 65536, so 16-bit lanes hold it exactly and the
// high half of the 16 x 16-bit product is the shift. `row` has room for two
// bytes past the last pixel.
void processRow(const uint8_t* K, const uint8_t* C, const uint8_t* M, const uint8_t* Y, int64_t W, char* row) {
  int64_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i white = _mm_set1_epi16(255);
  auto channel = [](__m128i c, __m128i m, __m128i y, __m128i k, int wc, int wm, int wy) {
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(c, _mm_set1_epi16(static_cast<int16_t>(wc))),
                                                    _mm_mullo_epi16(m, _mm_set1_epi16(static_cast<int16_t>(wm)))),
                                      _mm_mullo_epi16(y, _mm_set1_epi16(static_cast<int16_t>(wy))));
    return _mm_mulhi_epu16(sum, k);
  };
  for (; i + 16 <= W; i += 16) {
    const __m128i k8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(K + i));
    const __m128i c8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(C + i));
    const __m128i m8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(M + i));
    const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Y + i));
    __m128i out[3][2];
    for (int half = 0; half < 2; ++half) {
      auto whites = [&](__m128i v) {
        return _mm_sub_epi16(white, half == 0 ? _mm_unpacklo_epi8(v, zero) : _mm_unpackhi_epi8(v, zero));
      };
      const __m128i c = whites(c8), m = whites(m8), y = whites(y8), k = whites(k8);
      out[0][half] = channel(c, m, y, k, 46, 73, 136);
      out[1][half] = channel(c, m, y, k, 91, 149, 15);
      out[2][half] = channel(c, m, y, k, 226, 17, 12);
    }
    const __m128i b = _mm_packus_epi16(out[0][0], out[0][1]);
    const __m128i g = _mm_packus_epi16(out[1][0], out[1][1]);
    const __m128i r = _mm_packus_epi16(out[2][0], out[2][1]);
    const __m128i bg_lo = _mm_unpacklo_epi8(b, g), bg_hi = _mm_unpackhi_epi8(b, g);
    const __m128i r_lo = _mm_unpacklo_epi8(r, zero), r_hi = _mm_unpackhi_epi8(r, zero);
    // Four pixels as 0RGB words, then two pixels (six bytes) per 64-bit half,
    // each half stored as eight bytes whose last two the next store replaces.
    const __m128i words[4] = {_mm_unpacklo_epi16(bg_lo, r_lo), _mm_unpackhi_epi16(bg_lo, r_lo),
                              _mm_unpacklo_epi16(bg_hi, r_hi), _mm_unpackhi_epi16(bg_hi, r_hi)};
    const __m128i even = _mm_set1_epi64x(0x0000000000FFFFFF);
    const __m128i odd = _mm_set1_epi64x(0x0000FFFFFF000000);
    char* o = row + i * 3;
    for (const __m128i& w : words) {
      const __m128i two = _mm_or_si128(_mm_and_si128(w, even), _mm_and_si128(_mm_srli_epi64(w, 8), odd));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), two);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 6), _mm_srli_si128(two, 8));
      o += 12;
    }
  }
#endif
  for (; i < W; ++i) {
    const int32_t c = 255 - C[i], m = 255 - M[i], y = 255 - Y[i], kk = 255 - K[i];
    row[i * 3] = static_cast<char>(((46 * c + 73 * m + 136 * y) * kk) >> 16);
    row[i * 3 + 1] = static_cast<char>(((91 * c + 149 * m + 15 * y) * kk) >> 16);
    row[i * 3 + 2] = static_cast<char>(((226 * c + 17 * m + 12 * y) * kk) >> 16);
  }
}

}  // namespace

void composite(extractor& ex, int64_t W, int64_t H) {
  const state& st = ex.st;
  const std::string s = fmt::format("{:02d}", st.sheet);
  const std::string prefix = st.surface + st.stem;
  if (W < 0) RaiseModel("ValueError", "negative count");

  // The ink planes are the view files written so far.
  auto plane = [&](std::string_view letter) -> std::optional<std::string_view> {
    auto it = ex.files.find("plotdata\\view\\" + prefix + std::string(letter) + s + ".TIF");
    if (it == ex.files.end()) return std::nullopt;
    std::string_view bytes = it->second;
    return bytes.size() > tiff::kDataOffset ? bytes.substr(tiff::kDataOffset) : std::string_view{};
  };
  std::array<std::optional<std::string_view>, 4> process = {plane("K"), plane("C"), plane("M"), plane("Y")};
  std::vector<std::string_view> specials;
  for (int j = 1; j <= 8; ++j) {
    auto sp = plane(std::to_string(j));
    if (!sp) break;
    specials.push_back(*sp);
  }
  const std::string name = prefix + "K" + s + ".TIF";
  checkPixels(ex, W, H);
  // Only a wrapped 32-bit buffer size lets an image this large through; the
  // legacy program could not have allocated its preview.
  if (W > 0 && H > 0 && W * H > kMaxBufferSize) {
    RaiseUnsupported(
        fmt::format("composite preview of {}x{} pixels: the original's 32-bit preview size wraps around", W, H));
  }

  std::string preview = RGBTIFFHeader(W, H, st.xres.Num, st.xres.Den, st.yres.Num, st.yres.Den);
  if (st.xres.Den == 0) throw std::runtime_error("x resolution with denominator 0");
  const int64_t u = st.xres.Num / st.xres.Den;
  int64_t f = 1;
  int64_t view_width = W;
  std::string view;
  if (u >= 200) {
    f = u / 100;
    view_width = FloorDiv(W, f);
    const int64_t view_height = FloorDiv(H, f) - FloorMod(H, f);
    view = RGBTIFFHeader(view_width, view_height, 10000, 100, 10000, 100);
  } else {
    view = preview;
  }
  // Room for every row at once (the size is bounded above), instead of
  // growing by copies row by row.
  if (W > 0 && H > 0) {
    preview.reserve(preview.size() + static_cast<size_t>(W) * 3 * static_cast<size_t>(H));
    if (ex.wantViewPreviews && view_width > 0) {
      view.reserve(view.size() + static_cast<size_t>(view_width) * 3 * static_cast<size_t>(H / f + 1));
    }
  }

  if (W > 0 && H > 0) {
    preview.reserve(preview.size() + static_cast<size_t>(W * H * 3));
    if (ex.wantViewPreviews) view.reserve(view.size() + static_cast<size_t>((H / f) * view_width * 3));
    const std::string zeros(static_cast<size_t>(W), '\0');
    std::vector<std::string> scratch(4 + specials.size(), std::string(static_cast<size_t>(W), '\0'));
    // The row k of a plane; missing planes and missing bytes read as 0.
    auto rowOf = [&](std::optional<std::string_view> pl, int64_t k, std::string& tmp) -> const uint8_t* {
      if (!pl) return reinterpret_cast<const uint8_t*>(zeros.data());
      const auto have = static_cast<int64_t>(pl->size());
      const int64_t start = k * W;
      if (start + W <= have) return reinterpret_cast<const uint8_t*>(pl->data() + start);
      std::fill(tmp.begin(), tmp.end(), '\0');
      if (start < have) std::copy(pl->begin() + start, pl->end(), tmp.begin());
      return reinterpret_cast<const uint8_t*>(tmp.data());
    };
    // Two spare bytes at the end for the process row's stores.
    std::string row(static_cast<size_t>(W * 3 + 2), '\0');
    const std::string_view pixels(row.data(), static_cast<size_t>(W * 3));
    std::vector<const uint8_t*> sp_rows(specials.size());
    for (int64_t k = 0; k < H; ++k) {
      const uint8_t* K = rowOf(process[0], k, scratch[0]);
      const uint8_t* C = rowOf(process[1], k, scratch[1]);
      const uint8_t* M = rowOf(process[2], k, scratch[2]);
      const uint8_t* Y = rowOf(process[3], k, scratch[3]);
      for (size_t j = 0; j < specials.size(); ++j) sp_rows[j] = rowOf(specials[j], k, scratch[4 + j]);
      if (specials.empty()) processRow(K, C, M, Y, W, row.data());
      for (int64_t i = 0; i < W && !specials.empty(); ++i) {
        const int32_t c = 255 - C[i], m = 255 - M[i], y = 255 - Y[i], kk = 255 - K[i];
        int32_t b = ((46 * c + 73 * m + 136 * y) * kk) >> 16;
        int32_t g = ((91 * c + 149 * m + 15 * y) * kk) >> 16;
        int32_t r = ((226 * c + 17 * m + 12 * y) * kk) >> 16;
        for (size_t j = 0; j < specials.size(); ++j) {
          const int32_t S = sp_rows[j][i];
          const auto& e = ex.specials[j];
          r -= e[0] * S / 255;
          g -= e[1] * S / 255;
          b -= e[2] * S / 255;
        }
        row[static_cast<size_t>(i * 3)] = static_cast<char>(std::max(b, 0));
        row[static_cast<size_t>(i * 3 + 1)] = static_cast<char>(std::max(g, 0));
        row[static_cast<size_t>(i * 3 + 2)] = static_cast<char>(std::max(r, 0));
      }
      preview += pixels;
      // Row 0 never enters the View.
      if (k > 0 && k % f == 0 && ex.wantViewPreviews) {
        if (f == 1) {
          view += pixels;
        } else {
          for (int64_t x = 0; x < view_width; ++x) view.append(pixels.substr(static_cast<size_t>(x * f * 3), 3));
        }
      }
    }
  }

  ex.store("plotdata\\preview\\" + name, std::move(preview));
  if (ex.wantViewPreviews) ex.store("plotdata\\preview\\View" + name, std::move(view));
  ex.composites.push_back(Composite{name, W, H, static_cast<int>(specials.size())});
}

}  // namespace detail
}  // namespace inkhaven::extract
