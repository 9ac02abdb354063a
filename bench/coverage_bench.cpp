// Ink coverage of one extractor bitmap (800 x 1040 pixels at 50.8 dpi) with
// the carried ink-duct settings: the work of one ink-duct run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "coverage/coverage.hpp"

namespace {

using namespace inkhaven::coverage;

constexpr std::string_view kHw = "-rotate 90\r\n-platesize 400.00 510.00\r\n-gap tl 30.00 0.00\r\n-autocentre vh\r\n";
constexpr std::string_view kCfg =
    "IDG_OUTPUT_FORMAT\tRYOBI\r\nPRESS_TYPE\t520\r\nGRAPH_MIN_VALUE\t0\r\nGRAPH_MAX_VALUE\t100\r\n"
    "PLATE_LEADING_EDGE\t30.00\r\nPLATE_TRAILING_EDGE\t20.00\r\nPLATE_LEFT_MARGIN\t2.50\r\n"
    "PLATE_RIGHT_MARGIN\t2.50\r\nNORMAL_KEY_WIDTH\t31.50\r\nLEFTMOST_KEY_WIDTH\t31.50\r\n"
    "RIGHTMOST_KEY_WIDTH\t31.50\r\nKEY_1_IS_LEFTMOST_KEY\tFALSE\r\nTOTAL_NUMBER_OF_KEYS\t16\r\n"
    "RESIDUAL_INK_LEVEL\t0.0\r\n";

void BM_ComputeExtractorBitmap(benchmark::State& state) {
  auto settings = SettingsFromText(kHw, kCfg, "FJOBC00.TIF");
  if (!settings) {
    state.SkipWithError(settings.error().message().c_str());
    return;
  }
  // A pseudo-random half-tone so that every byte value turns up.
  std::vector<uint8_t> pixels(100 * 1040);
  uint32_t x = 12345;
  for (auto& b : pixels) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24);
  }
  const Rational res{508, 10};
  for (auto _ : state) {
    auto r = Compute(pixels, 800, 1040, res, res, *settings);
    if (!r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(r->KeyBytes.data());
  }
}
BENCHMARK(BM_ComputeExtractorBitmap)->Unit(benchmark::kMicrosecond);

}  // namespace
