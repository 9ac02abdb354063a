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
#include <random>
#include <string>
#include <vector>

#include "edit_driver.hpp"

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
  return inkhaven::fuzz::RunEditDriver(
      {"dem_fuzz", 2024, 6, 64, Seeds,
       [](std::mt19937_64& rng) { return std::string(1 + rng() % 8, static_cast<char>(rng())); }},
      argc, argv);
}
#endif
