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
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "../tools/ppf/ppf_writer.hpp"
#include "edit_driver.hpp"

namespace {

// Small jobs of every kind.
std::vector<std::string> Seeds() {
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
  return seeds;
}

// Pieces of the format, so that edits reach past the first checks.
std::string Token(std::mt19937_64& rng) {
  static const char* const kTokens[] = {"CIP3PreviewImage ",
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
  return kTokens[rng() % std::size(kTokens)];
}

}  // namespace

int main(int argc, char** argv) {
  return inkhaven::fuzz::RunEditDriver({"extract_fuzz", 12345, 8, 16, Seeds, Token}, argc, argv);
}
#endif
