// One Convert of the standard job (CMYK, 800 x 1040, 50.8 dpi, Binary) with
// the stages that make it up, `inkhaven convert --jobs 2` over 40 such files
// timed as a whole process, and the peak memory of converting a large job.
//
// The allocator is set up as the program's entry sets it (freed image
// buffers stay in the process); without that, most of a single Convert is
// the extractor fetching fresh pages for its image buffers.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ppf/ppf_writer.hpp"
#include "convert/convert.hpp"
#include "coverage/coverage.hpp"
#include "coverage/tiff_input.hpp"
#include "extract/extract.hpp"
#include "platform/platform.hpp"

extern char** environ;

namespace {
const bool kAllocatorAsInTheProgram = (inkhaven::platform::KeepFreedMemory(), true);

namespace convert = inkhaven::convert;
namespace fs = std::filesystem;

std::string StandardJob() {
  inkhaven::ppf::JobSpec spec;
  spec.width = 800;
  spec.height = 1040;
  return inkhaven::ppf::MakePPF(spec);
}

const convert::IvsConfig& Config() {
  static const convert::IvsConfig config = *convert::LoadEmbeddedConfig();
  return config;
}

convert::ConvertOptions Options() {
  convert::ConvertOptions o;
  o.FileID = 1;
  o.Seed = 12345;
  o.Config = &Config();
  o.PixelLimit = convert::kDefaultPixelLimit;
  return o;
}

// The whole driver with a configuration loaded once, as the application runs it.
void BM_Convert(benchmark::State& state) {
  const std::string ppf = StandardJob();
  for (auto _ : state) {
    auto r = convert::Convert(ppf, "job.ppf", Options());
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
}

// Loading the carried configuration, which a caller without one pays per call.
void BM_LoadEmbeddedConfig(benchmark::State& state) {
  for (auto _ : state) {
    auto c = convert::LoadEmbeddedConfig();
    if (!c) state.SkipWithError(c.error().message().c_str());
    benchmark::DoNotOptimize(c);
  }
}

// The extractor's share: parsing, decoding, dithering and the TIFF files.
void BM_ExtractStage(benchmark::State& state) {
  const std::string ppf = StandardJob();
  for (auto _ : state) {
    auto r = inkhaven::extract::Run(ppf, "D:\\PPF\\job.ppf", 12345, Config().Specials,
                                    {inkhaven::extract::WithPixelLimit(convert::kDefaultPixelLimit)});
    if (!r || !r->Converted) state.SkipWithError("not converted");
    benchmark::DoNotOptimize(r);
  }
}

// The ink-duct share: the four key computations over the bitmaps.
void BM_InkDuctStage(benchmark::State& state) {
  convert::ConvertOptions o = Options();
  o.KeepFiles = true;
  auto r = convert::Convert(StandardJob(), "job.ppf", o);
  if (!r) {
    state.SkipWithError(r.error().message().c_str());
    return;
  }
  auto hw = inkhaven::coverage::ReadUTF16Text(r->CmndHw);
  auto cfg = inkhaven::coverage::ReadUTF16Text(r->CmndCfg);
  for (auto _ : state) {
    for (const auto& run : r->Runs) {
      const std::string& tiff = r->Files.at("plotdata\\bitmaps\\" + run.TifName);
      auto input = inkhaven::coverage::ZorevarBilevelInput(tiff);
      auto settings = inkhaven::coverage::SettingsFromText(*hw, *cfg, run.TifName);
      auto keys =
          inkhaven::coverage::Compute(input->Pixels, input->Width, input->Height, input->XRes, input->YRes, *settings);
      if (!keys) state.SkipWithError(keys.error().message().c_str());
      benchmark::DoNotOptimize(keys);
    }
  }
}

// The inkhaven program beside this benchmark's build folder; empty, with the
// benchmark skipped, when it is not built.
fs::path InkhavenBinary(benchmark::State& state) {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  fs::path binary = ec ? fs::path() : self.parent_path().parent_path() / "shell" / "inkhaven";
  if (binary.empty() || !fs::exists(binary)) {
    state.SkipWithError("the inkhaven program is not built");
    return {};
  }
  return binary;
}

// Runs the program with `args` (argv[0] included), output to /dev/null, and
// waits for it; its usage in `usage`. False when it did not exit with 0.
bool RunQuietly(std::vector<std::string> args, rusage& usage) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) wait4(pid, &status, 0, &usage);
  posix_spawn_file_actions_destroy(&actions);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// `inkhaven convert --jobs 2` over 40 standard files, start to exit.
void BM_ConvertBatchProcess(benchmark::State& state) {
  const fs::path binary = InkhavenBinary(state);
  if (binary.empty()) return;
  const fs::path dir = fs::temp_directory_path() / ("inkhaven-convert-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir / "in");
  const std::string ppf = StandardJob();
  std::vector<std::string> args = {binary.string(), "convert", "--jobs", "2", "--seed", "1", "--out", ""};
  for (int i = 0; i < 40; ++i) {
    const fs::path p = dir / "in" / ("job" + std::to_string(i) + ".ppf");
    std::ofstream(p, std::ios::binary) << ppf;
    args.push_back(p.string());
  }
  int round = 0;
  for (auto _ : state) {
    const fs::path out = dir / ("out" + std::to_string(round++));
    fs::create_directories(out);
    args[7] = out.string();
    rusage usage{};
    const auto start = std::chrono::steady_clock::now();
    const bool ok = RunQuietly(args, usage);
    const auto stop = std::chrono::steady_clock::now();
    if (!ok) state.SkipWithError("inkhaven convert failed");
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  fs::remove_all(dir);
}

// Peak resident memory of `inkhaven convert` of one 4000 x 5200 CMYK job,
// the whole process, against the size of its PPF.
void BM_ConvertPeakProcess(benchmark::State& state) {
  const fs::path binary = InkhavenBinary(state);
  if (binary.empty()) return;
  const fs::path dir = fs::temp_directory_path() / ("inkhaven-convert-peak-" + std::to_string(::getpid()));
  fs::create_directories(dir / "out");
  inkhaven::ppf::JobSpec spec;
  spec.width = 4000;
  spec.height = 5200;
  const fs::path ppf = dir / "large.ppf";
  { std::ofstream(ppf, std::ios::binary) << inkhaven::ppf::MakePPF(spec); }
  const double ppf_bytes = static_cast<double>(fs::file_size(ppf));
  rusage usage{};
  for (auto _ : state) {
    if (!RunQuietly(
            {binary.string(), "convert", "--jobs", "1", "--seed", "1", "--out", (dir / "out").string(), ppf.string()},
            usage)) {
      state.SkipWithError("inkhaven convert failed");
    }
  }
  const double peak = static_cast<double>(usage.ru_maxrss) * 1024.0;
  state.counters["ppf_MB"] = ppf_bytes / 1e6;
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["peak_per_ppf"] = peak / ppf_bytes;
  fs::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_Convert)->Unit(benchmark::kMillisecond);
// The same with the CPU time of every thread (the dithering threads too): the
// work one Convert costs, whatever else runs on the machine.
BENCHMARK(BM_Convert)->Name("BM_Convert/all_threads_cpu")->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadEmbeddedConfig)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractStage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InkDuctStage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertBatchProcess)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertPeakProcess)->Iterations(1)->Unit(benchmark::kMillisecond);
