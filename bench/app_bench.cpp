// The operator's two waits: preparing a dropped PPF and sending it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "ppf/ppf_writer.hpp"
#include "app/app.hpp"
#include "common/codec.hpp"
#include "common/files.hpp"
#include "platform/platform.hpp"
#include "protocol/simulator.hpp"
#include "protocol/wire.hpp"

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

// The simulated press, noting when the key frame is written to it.
class KeyFrameClock : public serialport::Port {
 public:
  using Clock = std::chrono::steady_clock;
  explicit KeyFrameClock(std::shared_ptr<serialport::Port> inner) : inner_(std::move(inner)) {}
  common::Result<void> Close() override { return inner_->Close(); }
  serialport::IoResult Read(std::span<uint8_t> buf) override { return inner_->Read(buf); }
  common::Result<void> ResetInput() override { return inner_->ResetInput(); }
  serialport::IoResult Write(std::span<const uint8_t> data) override {
    if (!data.empty() && data[0] == protocol::wire::kAbsoluteKeys)
      keys_at.store(Clock::now().time_since_epoch().count());
    return inner_->Write(data);
  }
  static inline std::atomic<Clock::rep> keys_at{0};

 private:
  std::shared_ptr<serialport::Port> inner_;
};

// One send to the simulated press: job folder, stored PPF and DEM, the key
// frame with its check read, the switch of the active job. Argument 1 keeps
// the PPF (gzip at level 9 of the 3 MB job), 0 stores only its reference.
// keys_ms is the time from the call to the key frame on the wire.
void BM_SendToMachine(benchmark::State& state) {
  Scratch scratch(state.range(0) != 0);
  app::AppOptions options;
  options.links.NewSimulator = [] { return std::make_shared<KeyFrameClock>(protocol::NewSimulator()); };
  auto app = app::newApp(nullptr, nullptr, scratch.dir / "settings.json", std::move(options));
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
  std::vector<double> keys_ms;
  for (auto _ : state) {
    state.PauseTiming();
    auto p = app->prepareFromDEM("standard.ppf", "", ppfBytes, app->currentSettings(), 1, 1, "STANDARD.DEM", dem, {});
    app::SendJobRequest req;
    req.PreparedID = p->ID;
    for (const auto& u : p->Units) {
      // The simulated press has 16 keys; the standard job has as many.
      req.Keys.push_back(u.Planned);
    }
    KeyFrameClock::keys_at = 0;
    state.ResumeTiming();
    auto called = KeyFrameClock::Clock::now();
    auto sent = app->SendToMachine(req);
    if (!sent || sent->Status != records::SendStatus::Sent) {
      state.SkipWithError(sent ? sent->Message.c_str() : sent.error().message().c_str());
      break;
    }
    KeyFrameClock::Clock::time_point at{KeyFrameClock::Clock::duration(KeyFrameClock::keys_at.load())};
    keys_ms.push_back(std::chrono::duration<double, std::milli>(at - called).count());
  }
  app->shutdown();
  if (!keys_ms.empty()) {
    std::sort(keys_ms.begin(), keys_ms.end());
    state.counters["keys_ms_median"] = keys_ms[keys_ms.size() / 2];
    state.counters["keys_ms_max"] = keys_ms.back();
  }
}
BENCHMARK(BM_SendToMachine)->ArgName("keepPpf")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
