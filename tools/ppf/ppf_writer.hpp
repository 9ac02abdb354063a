// Small CIP3 PPF jobs for tests, benchmarks and `inkhaven make-ppf`.
//
// MakePPF writes one sheet with one surface and one preview image set: any
// list of separation names, any size and resolution, 1- or 8-bit samples,
// Binary / ASCIIHex / ASCII85 encoding, optional RunLength compression, LF,
// CRLF or CR-only line ends, with or without data-size keys, any matrix.
// The samples are the file's (255 = no ink), either given or drawn as
// synthetic artwork from a seed. Header-only so that every test program,
// benchmark and the command line can use it without a library of its own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace inkhaven::ppf {

enum class Encoding { Binary, ASCIIHex, ASCII85 };
enum class LineEnd { LF, CRLF, CR };

struct JobSpec {
  std::string jobName = "JOB";
  bool back = false;        // CIP3BeginBack instead of CIP3BeginFront
  bool beginSheet = true;   // without it the sheet number stays 65535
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
    while (i + lit < data.size() && lit < 128 &&
           !(i + lit + 1 < data.size() && data[i + lit] == data[i + lit + 1])) {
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
inline std::string Artwork(const JobSpec& spec, int image) {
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

// ---------------------------------------------------------------------------
// The job

inline std::string_view LineEndText(LineEnd e) {
  switch (e) {
    case LineEnd::LF: return "\n";
    case LineEnd::CRLF: return "\r\n";
    case LineEnd::CR: return "\r";
  }
  return "\n";
}

// The encoded data of one image as it stands after the operator.
inline std::string EncodeImage(const JobSpec& spec, std::string_view samples) {
  const std::string_view nl = LineEndText(spec.lineEnd);
  std::string data = spec.runLength ? EncodeRunLength(samples) : std::string(samples);
  switch (spec.encoding) {
    case Encoding::Binary: return data;
    case Encoding::ASCIIHex: return EncodeASCIIHex(data, nl);
    case Encoding::ASCII85: return EncodeASCII85(data, nl);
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
