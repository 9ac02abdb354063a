// inkhaven convert JOB.ppf [JOB2.ppf ...]: converts PPF jobs into DEM files
// from the command line, for prepress scripts, hot folders and benchmarks.
// Each DEM is written as a new file and never replaces an existing one.
// While standard error is a terminal, a progress line shows how far it got.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/utf16.hpp"
#include "convert/convert.hpp"
#include "platform/platform.hpp"

namespace inkhaven::shell {
namespace {

namespace fs = std::filesystem;
using common::PathFromUtf8;
using common::PathUtf8;

struct ConvertCliOptions {
  std::vector<std::string> files;
  std::string out = ".";
  int64_t fileId = 1;
  std::optional<int64_t> seed;
  std::string keepFiles;
  bool json = false;
  unsigned jobs = 0;  // 0: one per core
};

// A progress line only pays off from this many files on.
constexpr size_t kProgressFrom = 2;

// One line on standard error, redrawn in place: files done of the total, the
// time since the start and the file being converted. Clear() takes it away
// before a result line goes to standard output, so that both can share one
// terminal.
class Progress {
 public:
  explicit Progress(size_t total) : total_(total), start_(std::chrono::steady_clock::now()) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Show(size_t done, const std::string& current) {
    std::string line = fmt::format("convert: {}/{} done, {} elapsed", done, total_, Elapsed());
    if (!current.empty()) line += ", converting " + PathUtf8(PathFromUtf8(current).filename());
    // A line longer than the terminal would wrap, and \r would no longer
    // return to its start.
    if (size_t cols = platform::StderrColumns(); cols > 1 && line.size() >= cols) line.resize(cols - 1);
    std::cerr << "\r\033[K" << line << std::flush;
  }
  void Clear() { std::cerr << "\r\033[K" << std::flush; }
  void Finish() { std::cerr << fmt::format("\r\033[Kconvert: {} files in {}\n", total_, Elapsed()) << std::flush; }

 private:
  std::string Elapsed() const {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_).count();
    return fmt::format("{}:{:02}", s / 60, s % 60);
  }

  const size_t total_;
  const std::chrono::steady_clock::time_point start_;
};

enum class Status { Converted = 0, Failed = 1, Refused = 2 };

// What became of one PPF file.
struct Outcome {
  std::string ppf;
  Status status = Status::Converted;
  std::string message;  // refusal or error text
  std::optional<convert::ConversionResult> result;
  std::string demPath;  // where the DEM was written
};

Outcome convertOne(const ConvertCliOptions& opt, const convert::IvsConfig& config, size_t index, int64_t seed) {
  Outcome o;
  o.ppf = opt.files[index];
  auto fail = [&o](Status status, const common::Error& err) {
    o.status = status;
    o.message = err.message();
    return o;
  };
  auto data = common::ReadFile(PathFromUtf8(o.ppf));
  if (!data) return fail(Status::Failed, data.error());

  convert::ConvertOptions co;
  co.FileID = opt.fileId + static_cast<int64_t>(index);
  co.Seed = seed;
  co.Config = &config;
  co.PixelLimit = convert::kDefaultPixelLimit;
  co.KeepFiles = !opt.keepFiles.empty();
  auto r = convert::Convert(*data, PathUtf8(PathFromUtf8(o.ppf).filename()), co);
  if (!r) return fail(convert::IsRefused(r.error()) ? Status::Refused : Status::Failed, r.error());
  o.result = std::move(*r);
  if (co.KeepFiles) {
    if (auto kept = convert::WriteKeptFiles(PathFromUtf8(opt.keepFiles), *o.result); !kept)
      return fail(Status::Failed, kept.error());
  }
  return o;
}

// Publishes the DEM of a converted job; an existing file fails this job only.
void writeDem(const ConvertCliOptions& opt, Outcome& o) {
  if (o.status != Status::Converted) return;
  const convert::DemFile& dem = o.result->Dems.front();
  auto written = convert::WriteNewFile(PathUtf8(PathFromUtf8(opt.out) / PathFromUtf8(dem.Name)), dem.Data);
  if (!written) {
    o.status = Status::Failed;
    o.message = written.error().message();
    return;
  }
  o.demPath = *written;
}

std::string keyList(const std::string& rch) {
  std::vector<int> values(rch.begin(), rch.end());
  for (int& v : values) v &= 0xFF;
  return fmt::format("{}", fmt::join(values, ","));
}

// One line: the DEM path, then per run "unit:colour=keys", then warnings,
// separated by tabs.
void printText(const Outcome& o) {
  if (o.status != Status::Converted) {
    std::cout << o.ppf << "\t" << (o.status == Status::Refused ? "refused: " : "error: ") << o.message << "\n";
    return;
  }
  std::string line = o.demPath;
  for (const auto& run : o.result->Runs) line += fmt::format("\t{}:{}={}", run.DemUnit, run.Name, keyList(run.Rch));
  for (const auto& w : o.result->Warnings) line += "\twarning: " + w;
  std::cout << line << "\n";
}

void printJson(const Outcome& o) {
  common::Json j;
  j["ppf"] = o.ppf;
  if (o.status == Status::Refused) j["refusal"] = o.message;
  if (o.status == Status::Failed) j["error"] = o.message;
  if (o.result) {
    const convert::ConversionResult& r = *o.result;
    j["dem"] = r.Dems.front().Name;
    if (!o.demPath.empty()) j["demPath"] = o.demPath;
    j["windowsPath"] = r.Dems.front().WindowsPath;
    j["ppfWindowsPath"] = r.PpfWindowsPath;
    j["fileId"] = r.FileID;
    j["seed"] = r.Seed;
    j["warnings"] = r.Warnings;
    common::Json runs = common::Json::array();
    for (const auto& run : r.Runs) {
      std::vector<int> keys(run.Rch.begin(), run.Rch.end());
      for (int& v : keys) v &= 0xFF;
      runs.push_back({{"name", run.Name},
                      {"unit", run.DemUnit},
                      {"diduvozUnit", run.DiduvozUnit},
                      {"colourId", run.ColourID},
                      {"tifName", run.TifName},
                      {"keys", keys}});
    }
    j["runs"] = std::move(runs);
    j["spoolLog"] = r.SpoolLog;
  }
  std::cout << common::DumpJson(j) << "\n";
}

int runConvert(const ConvertCliOptions& opt) {
  const int64_t seed = opt.seed.value_or(convert::SeedNow());
  if (auto s = convert::SeedFromInt(seed); !s) {
    std::cerr << "convert: " << s.error().message() << std::endl;
    return 2;
  }
  // A missing output folder is made, with its parents; anything else in
  // its place is refused.
  std::error_code ec;
  const fs::file_status out_status = fs::status(PathFromUtf8(opt.out), ec);
  if (fs::exists(out_status) && !fs::is_directory(out_status)) {
    std::cerr << "convert: --out " << opt.out << " is not a folder" << std::endl;
    return 1;
  }
  if (!fs::exists(out_status)) {
    if (auto made = common::MakeDirs(PathFromUtf8(opt.out)); !made) {
      std::cerr << "convert: --out " << opt.out << " cannot be created: " << made.error().message() << std::endl;
      return 1;
    }
  }
  // A conversion allocates and frees some ten megabytes of image buffers.
  auto config = convert::LoadEmbeddedConfig();
  if (!config) {
    std::cerr << "convert: " << config.error().message() << std::endl;
    return 1;
  }
  const size_t n = opt.files.size();
  const unsigned workers = static_cast<unsigned>(
      std::min<size_t>(n, opt.jobs ? opt.jobs : std::max(1u, std::thread::hardware_concurrency())));

  // Workers convert in any order; the DEMs are written and reported in the
  // order the files were given, so that of two jobs with the same DEM name
  // the first one given always wins.
  std::vector<std::promise<Outcome>> promises(n);
  std::vector<std::future<Outcome>> futures;
  for (auto& p : promises) futures.push_back(p.get_future());
  std::atomic<size_t> next{0};
  std::vector<std::jthread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (size_t i = next++; i < n; i = next++) promises[i].set_value(convertOne(opt, *config, i, seed));
    });
  }

  std::optional<Progress> progress;
  if (n >= kProgressFrom && platform::StderrIsTerminal()) progress.emplace(n);
  bool refused = false, failed = false;
  for (size_t i = 0; i < n; ++i) {
    if (progress) {
      progress->Show(i, opt.files[i]);
      while (futures[i].wait_for(std::chrono::milliseconds(250)) != std::future_status::ready) {
        progress->Show(i, opt.files[i]);
      }
      progress->Clear();
    }
    Outcome o = futures[i].get();
    writeDem(opt, o);
    refused = refused || o.status == Status::Refused;
    failed = failed || o.status == Status::Failed;
    if (opt.json) {
      printJson(o);
    } else {
      printText(o);
    }
    if (progress) std::cout << std::flush;
  }
  std::cout << std::flush;
  if (progress) progress->Finish();
  return failed ? 1 : refused ? 2 : 0;
}

}  // namespace

void SetUpConvert(CLI::App& cmd_ref, int& exit_code) {
  auto* cmd = &cmd_ref;
  cmd->description(
      "Convert PPF jobs into DEM files with the carried configuration. Each DEM is written as a new file "
      "(an existing one is never replaced: that job fails, the others go on). Prints one line per job: the "
      "DEM path, then unit:colour=key bytes per run, then the warnings, separated by tabs; or one JSON "
      "object per job with --json. While standard error is a terminal, a progress line shows how far it got. "
      "Exit status 0 when every job converted, 2 when a job was refused (and "
      "none failed otherwise), 1 on any other failure.");
  auto opt = std::make_shared<ConvertCliOptions>();
  cmd->add_option("PPF", opt->files, "the PPF files")->required();
  cmd->add_option("--out", opt->out, "folder for the DEM files, made when missing (default: the current folder)");
  cmd->add_option("--file-id", opt->fileId, "file id of the first job, +1 for each further job (default 1)");
  cmd->add_option("--seed", opt->seed, "the extractor's random seed (default: the current time in seconds)");
  cmd->add_option("--keep-files", opt->keepFiles,
                  "also write the extractor's files (TIFFs, previews, CIP3Data) to DIR/<job>/, replacing "
                  "earlier copies");
  cmd->add_flag("--json", opt->json, "one JSON object per job instead of a text line");
  cmd->add_option("--jobs", opt->jobs, "jobs converted at once (default: the number of cores)")
      ->check(CLI::Range(1u, 256u));
  cmd->callback([opt, &exit_code] { exit_code = runConvert(*opt); });
}

}  // namespace inkhaven::shell
