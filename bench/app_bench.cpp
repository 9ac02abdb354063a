// The operator's two waits: preparing a dropped PPF and sending it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "ppf/ppf_writer.hpp"
#include "app/app.hpp"
#include "common/codec.hpp"
#include "common/files.hpp"
#include "platform/platform.hpp"

namespace {
// The allocator as the program's entry sets it up.
const bool kAllocatorAsInTheProgram = (inkhaven::platform::KeepFreedMemory(), true);

namespace fs = std::filesystem;
using namespace inkhaven;

// A settings file and data folder in a fresh temporary folder, removed at the end.
struct Scratch {
  fs::path dir;
  explicit Scratch(bool keepPPF = true) {
    std::string tmpl = (fs::temp_directory_path() / "inkhaven-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    common::Json s = {{"dataDir", (dir / "data").string()}, {"pollSeconds", 600}, {"keepPpf", keepPPF}};
    (void)common::WriteFileAtomic(dir / "settings.json", common::DumpJson(s, 2), "settings-");
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// The standard job: CMYK, 800 x 1040 pixels, Binary, as the page sends it.
void BM_PreparePPFData(benchmark::State& state) {
  Scratch scratch;
  auto app = app::newApp(nullptr, nullptr, scratch.dir / "settings.json");
  ppf::JobSpec spec;
  spec.width = 800;
  spec.height = 1040;
  std::string data = common::Base64Encode(ppf::MakePPF(spec));
  for (auto _ : state) {
    auto p = app->PreparePPFData("standard.ppf", data);
    if (!p) {
      state.SkipWithError(p.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(p->Units.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_PreparePPFData)->Unit(benchmark::kMillisecond);

// One send to the simulated press: job folder, stored PPF and DEM, the key
// frame with its check read, the switch of the active job. Argument 1 keeps
// the PPF (gzip at level 9 of the 3 MB job), 0 stores only its reference.
void BM_SendToMachine(benchmark::State& state) {
  Scratch scratch(state.range(0) != 0);
  auto app = app::newApp(nullptr, nullptr, scratch.dir / "settings.json");
  if (auto [st, err] = app->Connect("", true); err) {
    state.SkipWithError(err->message().c_str());
    return;
  }
  ppf::JobSpec spec;
  spec.width = 800;
  spec.height = 1040;
  auto prepared = app->PreparePPFData("standard.ppf", common::Base64Encode(ppf::MakePPF(spec)));
  if (!prepared) {
    state.SkipWithError(prepared.error().message().c_str());
    return;
  }
  auto kept = app->preparedByID(prepared->ID);
  std::string dem = (*kept)->demBytes, ppfBytes = (*kept)->ppf;
  for (auto _ : state) {
    state.PauseTiming();
    auto p = app->prepareFromDEM("standard.ppf", "", ppfBytes, app->currentSettings(), 1, 1, "STANDARD.DEM", dem, {});
    app::SendJobRequest req{p->ID, {}};
    for (const auto& u : p->Units) {
      // The simulated press has 16 keys; the standard job has as many.
      req.Keys.push_back(u.Planned);
    }
    state.ResumeTiming();
    auto sent = app->SendToMachine(req);
    if (!sent || sent->Status != "sent") {
      state.SkipWithError(sent ? sent->Message.c_str() : sent.error().message().c_str());
      break;
    }
  }
  app->shutdown();
}
BENCHMARK(BM_SendToMachine)->ArgName("keepPpf")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
