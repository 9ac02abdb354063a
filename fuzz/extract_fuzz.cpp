// Fuzz target: the extractor on arbitrary bytes. Every input must end in a
// result or an error value, never a crash, a hang or a read outside a buffer
// (build with the address and undefined-behaviour sanitizers).
//
// LLVMFuzzerTestOneInput is a libFuzzer entry: build it with a clang that
// compiles this code base (C++23 with std::expected) and -fsanitize=fuzzer,
// and run it for instance with -max_total_time=60 -max_len=65536. (GCC's
// coverage hooks are not ones current libFuzzer accepts.)
//
// Built with -DEXTRACT_FUZZ_STANDALONE it has a main of its own that needs
// no libFuzzer: it replays the files given and, with "-seconds=N", feeds
// random edits of small generated jobs of every kind for N seconds:
//   g++ -std=c++23 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined
//       -DEXTRACT_FUZZ_STANDALONE -Isrc fuzz/extract_fuzz.cpp libinkhaven_extract.a
//       libinkhaven_pycompat.a libinkhaven_common.a -lfmt -lcrypto -lz -lpng -o extract_fuzz
//   ./extract_fuzz -seconds=60
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "extract/extract.hpp"

namespace {
// Small enough that the fuzzer cannot make the extractor allocate much.
constexpr int64_t kPixelLimit = 1 << 16;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view ppf(reinterpret_cast<const char*>(data), size);
  auto r = inkhaven::extract::Run(ppf, "D:\\PPF\\FUZZ.ppf", 0, std::nullopt,
                                  {inkhaven::extract::WithPixelLimit(kPixelLimit)});
  if (r && r->Converted && r->Separations.empty()) __builtin_trap();  // a verdict without images
  return 0;
}

#ifdef EXTRACT_FUZZ_STANDALONE
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../tools/ppf/ppf_writer.hpp"

int main(int argc, char** argv) {
  double seconds = 0;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-seconds=", 9) == 0) {
      seconds = std::atof(argv[i] + 9);
    } else {
      files.emplace_back(argv[i]);
    }
  }
  for (const std::string& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string data = ss.str();
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
  if (seconds <= 0) return 0;

  // Seeds: small jobs of every kind, then random byte edits of them.
  std::vector<std::string> seeds;
  for (int enc = 0; enc < 3; ++enc) {
    for (int rle = 0; rle < 2; ++rle) {
      for (int nl = 0; nl < 3; ++nl) {
        inkhaven::ppf::JobSpec spec;
        spec.width = 16;
        spec.height = 8;
        spec.encoding = static_cast<inkhaven::ppf::Encoding>(enc);
        spec.runLength = rle != 0;
        spec.lineEnd = static_cast<inkhaven::ppf::LineEnd>(nl);
        spec.dataSize = (enc + nl) % 2 == 0;
        seeds.push_back(inkhaven::ppf::MakePPF(spec));
      }
    }
  }
  std::mt19937_64 rng(12345);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t runs = 0;
  static const char* kTokens[] = {"CIP3PreviewImage ",
                                  "def",
                                  "/CIP3",
                                  "\r",
                                  "\n",
                                  "\0",
                                  "~",
                                  ">",
                                  "z",
                                  "[",
                                  "]",
                                  "-",
                                  "4294967295",
                                  "0",
                                  " ",
                                  "CIP3EndSeparation",
                                  "CIP3BeginPreviewImage\n"};
  while (std::chrono::steady_clock::now() < until) {
    std::string data = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits && !data.empty(); ++e) {
      const size_t at = rng() % data.size();
      switch (rng() % 4) {
        case 0:
          data[at] = static_cast<char>(rng());
          break;
        case 1:
          data.erase(at, 1 + rng() % 16);
          break;
        case 2:
          data.insert(at, kTokens[rng() % std::size(kTokens)]);
          break;
        case 3:
          data.resize(at);
          break;
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    ++runs;
  }
  std::cout << "extract_fuzz: " << runs << " inputs, no failure" << std::endl;
  return 0;
}
#endif
