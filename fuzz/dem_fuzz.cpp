// Fuzz target: the DEM reader on arbitrary bytes. Every input must end in a
// parsed file or a refusal, never a crash or a read outside the data
// (the tests check that accepted files rebuild to the same bytes).
//
// LLVMFuzzerTestOneInput is a libFuzzer entry. Built with
// -DDEM_FUZZ_STANDALONE it has its own main: it replays the files given and,
// with "-seconds=N", feeds random edits of DEM files made by the writer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dem/dem.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto parsed = inkhaven::dem::ParseDEM(bytes);
  (void)parsed;
  return 0;
}

#ifdef DEM_FUZZ_STANDALONE
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Valid files of both kinds: with and without previews.
std::vector<std::string> Seeds() {
  std::vector<std::string> seeds;
  for (int keys : {16, 32}) {
    for (bool previews : {false, true}) {
      std::vector<std::vector<int64_t>> ids = {std::vector<int64_t>(12, 0), std::vector<int64_t>(12, 0)};
      for (int i = 0; i < 4; ++i) ids[0][i] = i + 1;
      std::vector<std::vector<std::string>> banks(2);
      for (auto& side : banks) {
        for (int u = 0; u < 12; ++u) side.push_back(std::string(static_cast<size_t>(keys), static_cast<char>(u * 7)));
      }
      std::vector<std::string> pv;
      if (previews) {
        auto bmp = inkhaven::dem::BuildPreviewBMP(4, 3, std::string(4 * 3, '\x05'), 8);
        if (bmp) pv.push_back(*bmp);
      }
      auto dem = inkhaven::dem::BuildDEM(0, keys, 1234, ids, banks, pv, false, previews && !pv.empty());
      if (dem) seeds.push_back(*dem);
    }
  }
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-seconds=", 9) == 0) {
      seconds = std::atof(argv[i] + 9);
      continue;
    }
    std::ifstream in(argv[i], std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string data = ss.str();
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
  if (seconds <= 0) return 0;
  std::vector<std::string> seeds = Seeds();
  if (seeds.empty()) {
    std::cerr << "dem_fuzz: the writer made no seed file\n";
    return 1;
  }
  std::mt19937_64 rng(2024);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < until) {
    std::string data = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits && !data.empty(); ++e) {
      const size_t at = rng() % data.size();
      switch (rng() % 4) {
        case 0:
          data[at] = static_cast<char>(rng());
          break;
        case 1:
          data.erase(at, 1 + rng() % 64);
          break;
        case 2:
          data.insert(at, std::string(1 + rng() % 8, static_cast<char>(rng())));
          break;
        case 3:
          data.resize(at);
          break;
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    ++runs;
  }
  std::cout << "dem_fuzz: " << runs << " inputs, no failure" << std::endl;
  return 0;
}
#endif
