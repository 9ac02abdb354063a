// Run on the standard job (CMYK, 800 x 1040, 50.8 dpi, 8-bit, LF) in each
// encoding, and the peak memory of a 4000 x 5200 CMYK binary job.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "ppf/ppf_writer.hpp"
#include "extract/extract.hpp"

namespace {

using inkhaven::ppf::Encoding;

std::string StandardJob(Encoding enc, int64_t width = 800, int64_t height = 1040) {
  inkhaven::ppf::JobSpec spec;
  spec.width = width;
  spec.height = height;
  spec.encoding = enc;
  return inkhaven::ppf::MakePPF(spec);
}

void RunJob(benchmark::State& state, const std::string& ppf) {
  for (auto _ : state) {
    auto r =
        inkhaven::extract::Run(ppf, "D:\\PPF\\JOB.ppf", 1, std::nullopt, {inkhaven::extract::WithPixelLimit(67108864)});
    if (!r || !r->Converted) state.SkipWithError("not converted");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(ppf.size()));
}

void BM_RunBinary(benchmark::State& state) { RunJob(state, StandardJob(Encoding::Binary)); }
void BM_RunASCIIHex(benchmark::State& state) { RunJob(state, StandardJob(Encoding::ASCIIHex)); }
void BM_RunASCII85(benchmark::State& state) { RunJob(state, StandardJob(Encoding::ASCII85)); }

// Peak resident memory of the whole process (the PPF included) against the
// PPF's size; run once, first, so that the peak is this job's.
void BM_PeakMemoryLargeBinary(benchmark::State& state) {
  const std::string ppf = StandardJob(Encoding::Binary, 4000, 5200);
  for (auto _ : state) {
    auto r = inkhaven::extract::Run(ppf, "D:\\PPF\\JOB.ppf", 1);
    if (!r || !r->Converted) state.SkipWithError("not converted");
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double peak = static_cast<double>(usage.ru_maxrss) * 1024.0;
  state.counters["ppf_MB"] = static_cast<double>(ppf.size()) / 1e6;
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["peak_per_ppf"] = peak / static_cast<double>(ppf.size());
}

}  // namespace

BENCHMARK(BM_PeakMemoryLargeBinary)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunASCIIHex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunASCII85)->Unit(benchmark::kMillisecond);
