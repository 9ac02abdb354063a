// inkhaven dem-info FILE.dem [--spans] [--preview OUT.png]: a DEM file as
// JSON, checked byte by byte; exit status 2 when the file is refused.
#include <iostream>
#include <memory>
#include <string>

#include "commands.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "dem/dem.hpp"
#include "dem/describe.hpp"
#include "records/demkeys.hpp"

namespace inkhaven::shell {
namespace {

struct DemInfoOptions {
  std::string file;
  bool spans = false;
  std::string preview_png;
};

int runDemInfo(const DemInfoOptions& opt) {
  auto data = common::ReadFile(opt.file);
  if (!data) {
    std::cerr << "dem-info: " << data.error().message() << std::endl;
    return 1;
  }
  auto parsed = dem::ParseDEM(*data);
  if (!parsed) {
    std::cerr << "dem-info: " << parsed.error().message() << std::endl;
    return 2;
  }
  common::Json out = dem::DescribeDEM(*parsed, opt.spans);
  // What job preparation reads from the file: key values per colour.
  if (auto keys = records::Keys(*data)) {
    out["keysByColour"] = {{"zones", keys->zones}, {"colours", keys->colours}};
  } else {
    out["keysByColour"] = {{"error", keys.error().message()}};
  }
  if (!opt.preview_png.empty()) {
    const dem::Preview* first = nullptr;
    for (const auto& p : parsed->Previews) {
      if (p && !first) first = &*p;
    }
    if (!first) {
      std::cerr << "dem-info: the file has no preview" << std::endl;
      return 1;
    }
    auto png = dem::PreviewPNG(*first);
    if (!png) {
      std::cerr << "dem-info: " << png.error().message() << std::endl;
      return 1;
    }
    auto written = common::WriteFileAtomic(opt.preview_png, *png);
    if (!written) {
      std::cerr << "dem-info: " << written.error().message() << std::endl;
      return 1;
    }
  }
  std::cout << common::DumpJson(out, 2) << std::endl;
  return 0;
}

}  // namespace

void RegisterDemInfo(CLI::App& app, int& exit_code) {
  auto* cmd = app.add_subcommand(
      "dem-info",
      "Print a DEM file as JSON: header, colour ids, both key banks by slot, key values per colour, "
      "preview layout, index and sizes. Exits with status 2 when the file is not one the DEM writer "
      "could have written.");
  auto opt = std::make_shared<DemInfoOptions>();
  cmd->add_option("FILE", opt->file, "the DEM file")->required();
  cmd->add_flag("--spans", opt->spans, "also list every described byte range");
  cmd->add_option("--preview", opt->preview_png, "write the first preview to this PNG file");
  cmd->callback([opt, &exit_code] { exit_code = runDemInfo(*opt); });
}

}  // namespace inkhaven::shell
