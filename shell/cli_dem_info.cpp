// inkhaven dem-info FILE.dem [--json] [--spans] [--preview OUT.png]: a DEM
// file checked byte by byte, shown as a short summary for a person or as
// JSON; exit status 2 when the file is refused.
#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/utf16.hpp"
#include "dem/dem.hpp"
#include "dem/keys.hpp"
#include "dem/describe.hpp"

namespace inkhaven::shell {
namespace {

struct DemInfoOptions {
  std::string file;
  bool json = false;
  bool spans = false;
  std::string previewPng;
};

// JSON indented by two, except that a list of plain values (a slot's keys, an
// id block) stays on one line.
void WriteJson(std::string& out, const common::Json& j, int depth) {
  const bool flat_list =
      j.is_array() && std::none_of(j.begin(), j.end(), [](const common::Json& e) { return e.is_structured(); });
  if (!j.is_structured() || j.empty() || flat_list) {
    out += j.dump(-1, ' ', false, common::Json::error_handler_t::replace);
    return;
  }
  const std::string inner(static_cast<size_t>(2 * (depth + 1)), ' ');
  out += j.is_array() ? "[\n" : "{\n";
  bool first = true;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (!first) out += ",\n";
    first = false;
    out += inner;
    if (j.is_object()) out += common::Json(it.key()).dump() + ": ";
    WriteJson(out, *it, depth + 1);
  }
  out += "\n" + std::string(static_cast<size_t>(2 * depth), ' ') + (j.is_array() ? "]" : "}");
}

// The name of a slot's colour id: "Bk", "C", ... or "id N" for a code that
// names no colour; empty for an unused slot.
std::string ColourName(uint8_t code) {
  if (code == 0) return "";
  const std::string_view name = dem::SlotColour(code);
  return name.empty() ? fmt::format("id {}", code) : std::string(name);
}

std::string KeyRow(std::string_view label, std::string_view keys) {
  std::string row = fmt::format("  {:<14}", label);
  for (unsigned char k : keys) row += fmt::format("{:>4}", static_cast<int>(k));
  return row;
}

// Header, the colour of each slot, one line of keys per coloured slot and the
// previews. A bank whose id block names no colour is the fill of an absent
// side: shown as its one value when every key holds it.
std::string Summary(const std::string& file, size_t size, const dem::Parsed& p) {
  std::string out = fmt::format("{}: {} bytes\n", file, size);
  out +=
      fmt::format("header    press code {}, {} keys, file id {}\n", p.Header.PressCode, p.Header.Keys, p.Header.FileID);
  static constexpr const char* kSides[] = {"front", "back"};
  std::string slots;
  for (int b = 0; b < 2; ++b) {
    std::vector<std::string> used;
    for (size_t s = 0; s < 12; ++s) {
      const std::string name = ColourName(p.IDBlocks[b][s]);
      if (!name.empty()) used.push_back(fmt::format("{} {}", s + 1, name));
    }
    slots += fmt::format("{}{}: {}", b ? "; " : "", kSides[b],
                         used.empty() ? "none" : fmt::format("{}", fmt::join(used, ", ")));
  }
  out += "slots     " + slots + "\n";

  std::string numbers;
  for (int64_t k = 1; k <= p.Header.Keys; ++k) numbers += fmt::format("{:>4}", k);
  out += fmt::format("keys{:<12}{}\n", "", numbers);
  for (int b = 0; b < 2; ++b) {
    bool coloured = false;
    for (size_t s = 0; s < 12; ++s) {
      const std::string name = ColourName(p.IDBlocks[b][s]);
      if (name.empty()) continue;
      coloured = true;
      out += KeyRow(fmt::format("{} {}slot {}", name, b ? "back " : "", s + 1), p.Banks[b][s]) + "\n";
    }
    if (coloured || p.Header.Keys == 0) continue;
    const std::string& first = p.Banks[b][0];
    bool uniform = true;
    for (const auto& slot : p.Banks[b]) uniform = uniform && slot.find_first_not_of(first[0]) == std::string::npos;
    if (uniform)
      out += fmt::format("  {} bank: {} in every key\n", kSides[b], static_cast<int>(static_cast<uint8_t>(first[0])));
  }

  std::vector<std::string> previews;
  for (size_t i = 0; i < p.Previews.size(); ++i) {
    if (!p.Previews[i]) continue;
    const dem::Preview& v = *p.Previews[i];
    previews.push_back(fmt::format("{}: {} x {} pixels, {} bits per pixel, {} bytes", i, v.Width, v.Height,
                                   v.BitsPerPixel, v.Fields.at("bf_size")));
  }
  out += fmt::format("previews  {}{}\n", p.PreviewLayout,
                     previews.empty() ? "" : fmt::format("; {}", fmt::join(previews, "; ")));
  return out;
}

int runDemInfo(const DemInfoOptions& opt) {
  auto data = common::ReadFile(common::PathFromUtf8(opt.file));
  if (!data) {
    std::cerr << "dem-info: " << data.error().message() << std::endl;
    return 1;
  }
  auto parsed = dem::ParseDEM(*data);
  if (!parsed) {
    std::cerr << "dem-info: " << parsed.error().message() << std::endl;
    return 2;
  }
  if (!opt.previewPng.empty()) {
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
    auto written = common::WriteFileAtomic(common::PathFromUtf8(opt.previewPng), *png);
    if (!written) {
      std::cerr << "dem-info: " << written.error().message() << std::endl;
      return 1;
    }
  }
  if (!opt.json) {
    std::string text = Summary(opt.file, data->size(), *parsed);
    if (opt.spans) {
      text += "spans\n";
      for (const auto& span : parsed->Fields) {
        text += fmt::format("  {:>8} {:>6}  {:<16} {}\n", span.Offset, span.Size, span.Kind, span.Name);
      }
    }
    std::cout << text << std::flush;
    return 0;
  }
  common::Json out = dem::DescribeDEM(*parsed, opt.spans);
  // What job preparation reads from the file: key values per colour.
  if (auto keys = dem::Keys(*data)) {
    out["keysByColour"] = {{"zones", keys->zones}, {"colours", keys->colours}};
  } else {
    out["keysByColour"] = {{"error", keys.error().message()}};
  }
  std::string text;
  WriteJson(text, out, 0);
  std::cout << text << std::endl;
  return 0;
}

}  // namespace

void SetUpDemInfo(CLI::App& cmd_ref, int& exit_code) {
  auto* cmd = &cmd_ref;
  cmd->description(
      "Show a DEM file: header, the colour of each slot, one line of key values per colour and the previews; "
      "with --json the whole file as JSON (header, colour ids, both key banks by slot, key values per colour, "
      "preview layout, index and sizes). Exits with status 2 when the file is not one the DEM writer could have "
      "written.");
  auto opt = std::make_shared<DemInfoOptions>();
  cmd->add_option("FILE", opt->file, "the DEM file")->required();
  cmd->add_flag("--json", opt->json, "print the whole file as JSON, each key list on one line");
  cmd->add_flag("--spans", opt->spans, "also list every described byte range");
  cmd->add_option("--preview", opt->previewPng, "write the first preview to this PNG file");
  cmd->callback([opt, &exit_code] { exit_code = runDemInfo(*opt); });
}

}  // namespace inkhaven::shell
