// Small CIP3 PPF jobs for tests, benchmarks and `inkhaven make-ppf`.
//
// MakePPF writes one sheet with one surface and one preview image set: any
// list of separation names, any size and resolution, 1- or 8-bit samples,
// Binary / ASCIIHex / ASCII85 encoding, optional RunLength compression, LF,
// CRLF or CR-only line ends, with or without data-size keys, any matrix.
// The samples are the file's (255 = no ink), either given or drawn as
// synthetic artwork from a seed: uniform noise (the default, which tests and
// benchmarks were written against) or a printed sheet. Header-only so that every test program,
// benchmark and the command line can use it without a library of its own.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace inkhaven::ppf {

enum class Encoding { Binary, ASCIIHex, ASCII85 };
enum class LineEnd { LF, CRLF, CR };
// Noise: runs of random values, every key near half coverage. Sheet: a page
// with margins, a headline, a photo, colour bars, text columns and a control
// strip, so that keys differ across the sheet and between colours.
enum class ArtStyle { Noise, Sheet };

struct JobSpec {
  std::string jobName = "JOB";
  bool back = false;       // CIP3BeginBack instead of CIP3BeginFront
  bool beginSheet = true;  // without it the sheet number stays 65535
  std::vector<std::string> names = {"Cyan", "Magenta", "Yellow", "Black"};
  // Images written; -1 = one per name.
  int images = -1;
  int64_t width = 8;
  int64_t height = 4;
  std::string xres = "50.8";
  std::string yres = "50.8";
  int bits = 8;
  Encoding encoding = Encoding::Binary;
  bool runLength = false;
  LineEnd lineEnd = LineEnd::LF;
  bool dataSize = false;  // a /CIP3PreviewImageDataSize key before each image
  // The matrix; empty = the usual [W 0 0 -H 0 H].
  std::vector<int64_t> matrix;
  // Samples of image i as stored in the file (8-bit: W*H bytes; 1-bit:
  // ceil(W/8) bytes per row). Images without given samples get artwork.
  std::vector<std::string> samples;
  uint32_t seed = 1;
  ArtStyle style = ArtStyle::Noise;
};

// ---------------------------------------------------------------------------
// Encoders

// Hex digit pairs in lines of `line_length` digits, ending with ">".
inline std::string EncodeASCIIHex(std::string_view data, std::string_view nl, size_t line_length = 64) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(data.size() * 2 + data.size() * 2 / line_length * nl.size() + 1);
  size_t on_line = 0;
  for (unsigned char c : data) {
    if (on_line == line_length) {
      out += nl;
      on_line = 0;
    }
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
    on_line += 2;
  }
  out.push_back('>');
  return out;
}

// Standard ASCII85 ("z" for a full zero group, a final partial group of n
// bytes as n + 1 characters), lines of `line_length`, ending with "~>".
inline std::string EncodeASCII85(std::string_view data, std::string_view nl, size_t line_length = 250) {
  std::string out;
  size_t on_line = 0;
  auto put = [&](std::string_view chars) {
    for (char c : chars) {
      if (on_line == line_length) {
        out += nl;
        on_line = 0;
      }
      out.push_back(c);
      ++on_line;
    }
  };
  for (size_t i = 0; i < data.size(); i += 4) {
    const size_t n = std::min<size_t>(4, data.size() - i);
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      v = v << 8 | (k < n ? static_cast<unsigned char>(data[i + k]) : 0u);
    }
    if (n == 4 && v == 0) {
      put("z");
      continue;
    }
    char group[5];
    for (int k = 4; k >= 0; --k) {
      group[k] = static_cast<char>('!' + v % 85);
      v /= 85;
    }
    put(std::string_view(group, n + 1));
  }
  put("~>");
  return out;
}

// PostScript RunLength: runs of 2..128 equal bytes as (257 - n, byte),
// literals of 1..128 bytes as (n - 1, bytes...), then the end marker 128.
// The first header byte is never one of the white-space bytes the reader
// skips before image data (a literal that would start with one is split).
inline std::string EncodeRunLength(std::string_view data) {
  std::string out;
  size_t i = 0;
  auto white = [](unsigned char h) { return h == 9 || h == 10 || h == 12 || h == 13 || h == 32; };
  while (i < data.size()) {
    size_t run = 1;
    while (i + run < data.size() && run < 128 && data[i + run] == data[i]) ++run;
    if (run >= 2) {
      out.push_back(static_cast<char>(257 - run));
      out.push_back(data[i]);
      i += run;
      continue;
    }
    size_t lit = 1;
    while (i + lit < data.size() && lit < 128 && !(i + lit + 1 < data.size() && data[i + lit] == data[i + lit + 1])) {
      ++lit;
    }
    if (out.empty() && white(static_cast<unsigned char>(lit - 1))) lit = 1;
    out.push_back(static_cast<char>(lit - 1));
    out.append(data.substr(i, lit));
    i += lit;
  }
  out.push_back(static_cast<char>(128));
  return out;
}

// ---------------------------------------------------------------------------
// Artwork

// Bytes of one image of the job: blocks of constant value along each row
// (so that RunLength has runs), a different pattern per image and seed. The
// first byte is never white space, which the reader would skip.
inline std::string NoiseArtwork(const JobSpec& spec, int image) {
  const int64_t row_bytes = spec.bits == 1 ? (spec.width + 7) / 8 : spec.width;
  const int64_t h = spec.height > 0 ? spec.height : 0;
  const int64_t rb = row_bytes > 0 ? row_bytes : 0;
  std::string out(static_cast<size_t>(rb * h), '\0');
  uint32_t state = spec.seed * 2654435761u + static_cast<uint32_t>(image) * 40503u + 1u;
  auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  for (int64_t y = 0; y < h; ++y) {
    int64_t x = 0;
    while (x < rb) {
      const int64_t len = 1 + static_cast<int64_t>(next() % 24);
      const auto value = static_cast<char>(next() & 0xFF);
      for (int64_t k = 0; k < len && x < rb; ++k, ++x) out[static_cast<size_t>(y * rb + x)] = value;
    }
  }
  if (!out.empty()) {
    unsigned char c = static_cast<unsigned char>(out[0]);
    if (c == 9 || c == 10 || c == 12 || c == 13 || c == 32 || c == 0) out[0] = static_cast<char>(0x80);
  }
  return out;
}

namespace detail {

// Which ink a separation prints, as far as the sheet artwork cares.
enum class Ink { Cyan, Magenta, Yellow, Black, Spot };

inline Ink InkOf(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "cyan") return Ink::Cyan;
  if (lower == "magenta") return Ink::Magenta;
  if (lower == "yellow") return Ink::Yellow;
  if (lower == "black") return Ink::Black;
  return Ink::Spot;
}

// A number in [0, 1) that depends only on its arguments.
inline double Hash01(uint32_t a, uint32_t b, uint32_t c, uint32_t d = 0) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du ^ d * 0x27D4EB2Fu;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return static_cast<double>(h >> 8) / 16777216.0;
}

// Ink coverage 0..1 per pixel of one separation, painted region by region.
// Regions are given as fractions of the sheet so that any size gets the same
// page.
class Canvas {
 public:
  Canvas(int64_t width, int64_t height) : w_(width), h_(height), cov_(static_cast<size_t>(width * height), 0.0f) {}

  int64_t width() const { return w_; }
  int64_t height() const { return h_; }
  int64_t X(double u) const { return std::clamp<int64_t>(std::llround(u * static_cast<double>(w_)), 0, w_); }
  int64_t Y(double v) const { return std::clamp<int64_t>(std::llround(v * static_cast<double>(h_)), 0, h_); }
  float& at(int64_t x, int64_t y) { return cov_[static_cast<size_t>(y * w_ + x)]; }
  float at(int64_t x, int64_t y) const { return cov_[static_cast<size_t>(y * w_ + x)]; }

  // Pixels x0 <= x < x1, y0 <= y < y1, clipped to the sheet.
  void Fill(int64_t x0, int64_t y0, int64_t x1, int64_t y1, double value) {
    for (int64_t y = std::max<int64_t>(y0, 0); y < std::min(y1, h_); ++y) {
      for (int64_t x = std::max<int64_t>(x0, 0); x < std::min(x1, w_); ++x) at(x, y) = static_cast<float>(value);
    }
  }

 private:
  int64_t w_, h_;
  std::vector<float> cov_;
};

// Per-ink values of a process colour, the way a photo or a tint mixes them.
struct Mix {
  double c = 0, m = 0, y = 0, k = 0;
  double of(Ink ink) const {
    switch (ink) {
      case Ink::Cyan:
        return c;
      case Ink::Magenta:
        return m;
      case Ink::Yellow:
        return y;
      case Ink::Black:
        return k;
      case Ink::Spot:
        return 0;
    }
    return 0;
  }
};

// A landscape: a sky that shades from deep blue at the left to pale at the
// horizon, rolling fields, a low sun, a dark tree and a vignette.
inline void PaintPhoto(Canvas& cv, Ink ink, uint32_t seed, double u0, double v0, double u1, double v1) {
  constexpr double kPi = 3.14159265358979323846;
  const double p1 = Hash01(seed, 1, 0), p2 = Hash01(seed, 2, 0);
  const double sun_s = 0.55 + 0.3 * Hash01(seed, 3, 0), sun_t = 0.22 + 0.1 * Hash01(seed, 4, 0);
  const double tree_s = 0.12 + 0.25 * Hash01(seed, 5, 0);
  const int64_t x0 = cv.X(u0), x1 = cv.X(u1), y0 = cv.Y(v0), y1 = cv.Y(v1);
  if (x1 <= x0 || y1 <= y0) return;
  const double aspect = static_cast<double>(y1 - y0) / static_cast<double>(x1 - x0);
  for (int64_t y = y0; y < y1; ++y) {
    const double t = (static_cast<double>(y - y0) + 0.5) / static_cast<double>(y1 - y0);
    for (int64_t x = x0; x < x1; ++x) {
      const double s = (static_cast<double>(x - x0) + 0.5) / static_cast<double>(x1 - x0);
      const double horizon =
          0.5 + 0.07 * std::sin(2 * kPi * (1.1 * s + p1)) + 0.035 * std::sin(2 * kPi * (3.3 * s + p2));
      Mix mix;
      if (t < horizon) {
        const double a = t / horizon;  // 0 at the top, 1 at the horizon
        mix.c = (0.85 - 0.45 * s) * (1 - 0.7 * a);
        mix.m = 0.06 + 0.35 * a * a * a;
        mix.y = 0.03 + 0.45 * a * a * a * a;
        const double ds = s - sun_s, dt = (t - sun_t) * aspect;
        const double d = std::sqrt(ds * ds + dt * dt);
        if (d < 0.06) {
          mix = {0, 0.15, 0.55, 0};
        } else if (d < 0.2) {
          const double g = 1 - (d - 0.06) / 0.14;  // glow
          mix.c *= 1 - 0.8 * g;
          mix.y += 0.3 * g;
          mix.m += 0.12 * g;
        }
      } else {
        const double d = (t - horizon) / (1 - horizon);  // 0 at the horizon, 1 at the bottom
        const double rows = 0.5 + 0.5 * std::sin(2 * kPi * (6 * d * d + 2 * s + p2));
        mix.y = 0.85 - 0.2 * d;
        mix.c = 0.35 + 0.35 * d * rows;
        mix.m = 0.12 + 0.18 * (1 - rows) * (1 - s);
        mix.k = 0.08 + 0.6 * d * d;
      }
      // The tree: a trunk and a round crown standing on the fields.
      const double trunk_top = horizon - 0.12;
      if (std::abs(s - tree_s) < 0.012 && t > trunk_top && t < horizon + 0.08) mix = {0.5, 0.6, 0.7, 0.75};
      const double cs = s - tree_s, ct = (t - (trunk_top - 0.06)) * aspect;
      if (cs * cs + ct * ct < 0.085 * 0.085) mix = {0.8, 0.35, 0.9, 0.55 + 0.2 * Hash01(seed, 6, 0)};
      // Darker towards the edges, and some grain.
      const double r2 = 2 * ((s - 0.5) * (s - 0.5) + (t - 0.5) * (t - 0.5));
      mix.k += 0.2 * r2 * r2;
      const double grain = 0.06 * (Hash01(seed, static_cast<uint32_t>(x), static_cast<uint32_t>(y), 7) - 0.5);
      cv.at(x, y) = static_cast<float>(std::clamp(mix.of(ink) + grain, 0.0, 1.0));
    }
  }
}

// Lines of words: each letter is a few strokes in a cell, words are separated
// by one empty cell; with `paragraphs`, paragraphs are separated by an empty
// line and end with a short line.
inline void PaintText(Canvas& cv, uint32_t seed, uint32_t block, double u0, double v0, double u1, double v1,
                      double cell_u, double line_v, int stroke, double value, bool paragraphs = true) {
  const int64_t x0 = cv.X(u0), x1 = cv.X(u1), y0 = cv.Y(v0), y1 = cv.Y(v1);
  const int64_t cw = std::max<int64_t>(2, std::llround(cell_u * static_cast<double>(cv.width())));
  const int64_t lh = std::max<int64_t>(3, std::llround(line_v * static_cast<double>(cv.height())));
  const int64_t body_top = lh * 3 / 10, body_bottom = lh * 3 / 4, cap_top = lh / 10;
  uint32_t line = 0;
  for (int64_t top = y0; top + lh <= y1; top += lh, ++line) {
    const double fate = paragraphs ? Hash01(seed, block, line, 1) : 1.0;
    if (fate < 0.1) continue;  // paragraph break
    const bool last_of_paragraph = fate < 0.22;
    const int64_t end =
        last_of_paragraph ? x0 + static_cast<int64_t>((x1 - x0) * (0.3 + 0.5 * Hash01(seed, block, line, 2))) : x1;
    int64_t x = x0;
    uint32_t word = 0;
    while (x + cw <= end) {
      const int64_t letters = 2 + static_cast<int64_t>(9 * Hash01(seed, block, line, 100 + word));
      if (x + letters * cw > end && x > x0) break;  // the word goes to the next line
      for (int64_t l = 0; l < letters && x + cw <= end; ++l, x += cw) {
        const double shape = Hash01(seed, block, line * 1000 + word, static_cast<uint32_t>(l));
        const int64_t right = x + cw - 1 - std::max<int64_t>(1, stroke / 2);  // the gap between letters
        const int64_t top_y = top + (shape < 0.25 ? cap_top : body_top);      // a tall letter
        cv.Fill(x, top_y, x + stroke, top + body_bottom, value);              // left stroke
        if (shape >= 0.15) cv.Fill(right - stroke + 1, top + body_top, right + 1, top + body_bottom, value);
        if (shape >= 0.4) cv.Fill(x, top + body_top, right + 1, top + body_top + stroke, value);
        if (shape >= 0.6) cv.Fill(x, top + body_bottom - stroke, right + 1, top + body_bottom, value);
        if (shape >= 0.85)
          cv.Fill(x, top + (body_top + body_bottom) / 2, right + 1, top + (body_top + body_bottom) / 2 + stroke, value);
      }
      x += cw;  // the space
      ++word;
    }
  }
}

// The coverage of one separation on the sheet.
inline Canvas PaintSheet(int64_t width, int64_t height, Ink ink, uint32_t seed) {
  Canvas cv(width, height);
  // The masthead: a solid magenta banner (the spot colour's, for a spot
  // separation) with the headline knocked out, and a cyan disc in a white
  // ring for a logo.
  if (ink == Ink::Magenta || ink == Ink::Spot) {
    cv.Fill(cv.X(0.05), cv.Y(0.045), cv.X(0.95), cv.Y(0.12), 1.0);
    PaintText(cv, seed, 1, 0.07, 0.05, 0.7, 0.115, 0.022, 0.065, 3, 0.0, false);
  }
  {
    const int64_t x0 = cv.X(0.8), x1 = cv.X(0.93), y0 = cv.Y(0.05), y1 = cv.Y(0.115);
    const double cx = (x0 + x1) / 2.0, cy = (y0 + y1) / 2.0, r = (y1 - y0) / 2.0;
    for (int64_t y = y0; y < y1; ++y) {
      for (int64_t x = x0; x < x1; ++x) {
        const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        if (d2 >= r * r) continue;
        cv.at(x, y) = static_cast<float>(ink == Ink::Cyan && d2 < 0.5 * r * r ? 1.0 : 0.0);
      }
    }
  }
  if (ink != Ink::Spot) PaintPhoto(cv, ink, seed, 0.07, 0.14, 0.62, 0.57);
  // Colour bars right of the photo: a solid of each ink above a tint wedge.
  {
    static constexpr Ink kBars[] = {Ink::Cyan, Ink::Magenta, Ink::Yellow, Ink::Black};
    for (int b = 0; b < 4; ++b) {
      const bool mine = kBars[b] == ink || (ink == Ink::Spot && b == 3);
      if (!mine) continue;
      const double u0 = 0.66 + 0.07 * b, u1 = u0 + 0.06;
      cv.Fill(cv.X(u0), cv.Y(0.14), cv.X(u1), cv.Y(0.40), 1.0);
      for (int step = 0; step < 8; ++step) {
        const double v0 = 0.40 + 0.021 * step;
        cv.Fill(cv.X(u0), cv.Y(v0), cv.X(u1), cv.Y(v0 + 0.021), 0.875 - 0.125 * step);
      }
    }
  }
  // Three text columns; the right one sits on a light cyan panel and each
  // column opens with a magenta subhead.
  if (ink == Ink::Cyan) cv.Fill(cv.X(0.655), cv.Y(0.605), cv.X(0.935), cv.Y(0.78), 0.2);
  static constexpr double kColumns[][2] = {{0.07, 0.335}, {0.355, 0.62}, {0.665, 0.925}};
  for (uint32_t c = 0; c < 3; ++c) {
    const double u0 = kColumns[c][0], u1 = kColumns[c][1];
    if (ink == Ink::Magenta)
      PaintText(cv, seed, 10 + c, u0, 0.61, u1 * 0.6 + u0 * 0.4, 0.635, 0.011, 0.024, 2, 1.0, false);
    if (ink == Ink::Black) PaintText(cv, seed, 20 + c, u0, 0.645, u1, 0.875, 0.0075, 0.016, 1, 1.0);
  }
  // A black footer band with a line of knocked-out text.
  if (ink == Ink::Black) {
    cv.Fill(cv.X(0.05), cv.Y(0.89), cv.X(0.95), cv.Y(0.94), 1.0);
    PaintText(cv, seed, 30, 0.07, 0.9, 0.93, 0.93, 0.011, 0.028, 2, 0.0, false);
  }
  // The control strip along the tail edge: solids and half tints of each ink.
  {
    const int64_t y0 = cv.Y(0.965), y1 = cv.Y(0.985);
    const int64_t patch = std::max<int64_t>(1, cv.X(0.02));
    static constexpr Ink kOrder[] = {Ink::Black, Ink::Cyan, Ink::Magenta, Ink::Yellow};
    int64_t i = 0;
    for (int64_t x = cv.X(0.05); x + patch <= cv.X(0.95); x += patch, ++i) {
      const Ink patch_ink = kOrder[i % 4];
      if (patch_ink == ink || (ink == Ink::Spot && patch_ink == Ink::Black)) {
        cv.Fill(x, y0, x + patch, y1, (i / 4) % 2 ? 0.5 : 1.0);
      }
    }
  }
  return cv;
}

}  // namespace detail

// The separation of image `image` on a printed sheet (see ArtStyle), as file
// samples: 8-bit 255 - coverage, or 1-bit by an ordered dither (1 = no ink).
inline std::string SheetArtwork(const JobSpec& spec, int image) {
  const int64_t w = spec.width > 0 ? spec.width : 0, h = spec.height > 0 ? spec.height : 0;
  const std::string_view name =
      static_cast<size_t>(image) < spec.names.size() ? std::string_view(spec.names[static_cast<size_t>(image)]) : "";
  const detail::Canvas cv = detail::PaintSheet(w, h, detail::InkOf(name), spec.seed);
  if (spec.bits == 1) {
    static constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    const int64_t rb = (w + 7) / 8;
    std::string out(static_cast<size_t>(rb * h), '\0');
    for (int64_t y = 0; y < h; ++y) {
      for (int64_t x = 0; x < rb * 8; ++x) {
        const bool ink = x < w && cv.at(x, y) * 16 > kBayer[y % 4][x % 4] + 0.5f;
        if (!ink) out[static_cast<size_t>(y * rb + x / 8)] |= static_cast<char>(0x80 >> (x % 8));
      }
    }
    return out;
  }
  std::string out(static_cast<size_t>(w * h), '\0');
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      out[static_cast<size_t>(y * w + x)] = static_cast<char>(255 - std::lround(255.0f * cv.at(x, y)));
    }
  }
  return out;
}

// Bytes of image `image` of the job in the job's style. Never starts with a
// white-space byte, which the reader would skip.
inline std::string Artwork(const JobSpec& spec, int image) {
  std::string out = spec.style == ArtStyle::Sheet ? SheetArtwork(spec, image) : NoiseArtwork(spec, image);
  if (!out.empty()) {
    unsigned char c = static_cast<unsigned char>(out[0]);
    if (c == 9 || c == 10 || c == 12 || c == 13 || c == 32 || c == 0) out[0] = static_cast<char>(0x80);
  }
  return out;
}

// ---------------------------------------------------------------------------
// The job

inline std::string_view LineEndText(LineEnd e) {
  switch (e) {
    case LineEnd::LF:
      return "\n";
    case LineEnd::CRLF:
      return "\r\n";
    case LineEnd::CR:
      return "\r";
  }
  return "\n";
}

// The encoded data of one image as it stands after the operator.
inline std::string EncodeImage(const JobSpec& spec, std::string_view samples) {
  const std::string_view nl = LineEndText(spec.lineEnd);
  std::string data = spec.runLength ? EncodeRunLength(samples) : std::string(samples);
  switch (spec.encoding) {
    case Encoding::Binary:
      return data;
    case Encoding::ASCIIHex:
      return EncodeASCIIHex(data, nl);
    case Encoding::ASCII85:
      return EncodeASCII85(data, nl);
  }
  return data;
}

inline std::string MakePPF(const JobSpec& spec) {
  const std::string nl(LineEndText(spec.lineEnd));
  std::string out;
  auto line = [&](std::string_view text) {
    out += text;
    out += nl;
  };
  line("%!PS-Adobe-3.0");
  line("%%CIP3-File Version 3.0");
  if (spec.beginSheet) line("CIP3BeginSheet");
  line(fmt::format("/CIP3AdmJobName ({}) def", spec.jobName));
  line(spec.back ? "CIP3BeginBack" : "CIP3BeginFront");
  line("CIP3BeginPreviewImage");
  std::string names = "/CIP3AdmSeparationNames [";
  for (size_t i = 0; i < spec.names.size(); ++i) names += fmt::format("{}({})", i ? " " : "", spec.names[i]);
  line(names + "] def");
  line(fmt::format("/CIP3PreviewImageWidth {} def", spec.width));
  line(fmt::format("/CIP3PreviewImageHeight {} def", spec.height));
  line(fmt::format("/CIP3PreviewImageBitsPerComp {} def", spec.bits));
  line("/CIP3PreviewImageComponents 1 def");
  std::vector<int64_t> m = spec.matrix;
  if (m.empty()) m = {spec.width, 0, 0, -spec.height, 0, spec.height};
  std::string matrix = "/CIP3PreviewImageMatrix [";
  for (size_t i = 0; i < m.size(); ++i) matrix += fmt::format("{}{}", i ? " " : "", m[i]);
  line(matrix + "] def");
  line(fmt::format("/CIP3PreviewImageResolution [{} {}] def", spec.xres, spec.yres));
  static constexpr std::string_view kEncodings[] = {"/Binary", "/ASCIIHexDecode", "/ASCII85Decode"};
  line(fmt::format("/CIP3PreviewImageEncoding {} def", kEncodings[static_cast<int>(spec.encoding)]));
  line(fmt::format("/CIP3PreviewImageCompression {} def", spec.runLength ? "/RunLengthDecode" : "/None"));
  const int images = spec.images >= 0 ? spec.images : static_cast<int>(spec.names.size());
  for (int i = 0; i < images; ++i) {
    const std::string samples =
        static_cast<size_t>(i) < spec.samples.size() ? spec.samples[static_cast<size_t>(i)] : Artwork(spec, i);
    const std::string data = EncodeImage(spec, samples);
    line("CIP3BeginSeparation");
    if (spec.dataSize) line(fmt::format("/CIP3PreviewImageDataSize {} def", data.size()));
    line("CIP3PreviewImage");
    out += data;
    out += nl;
    line("CIP3EndSeparation");
  }
  line("CIP3EndPreviewImage");
  line(spec.back ? "CIP3EndBack" : "CIP3EndFront");
  line("CIP3EndSheet");
  line("%%CIP3EndOfFile");
  return out;
}

}  // namespace inkhaven::ppf
