// Job preparation: a PPF through the conversion, the DEM's key values through
// the tone curves or the learned corrections, and the preview for the page.
// Nothing is written to a store; the prepared job waits in memory.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/app.hpp"
#include "app/internal.hpp"
#include "common/codec.hpp"
#include "common/files.hpp"
#include "common/log.hpp"
#include "common/random.hpp"
#include "common/text.hpp"
#include "common/utf16.hpp"
#include "convert/convert.hpp"
#include "dem/dem.hpp"
#include "dem/keys.hpp"
#include "dem/describe.hpp"
#include "records/curve.hpp"

namespace inkhaven::app {

using internal::applyRepeat;
using internal::fileIDAfter;
using internal::keyZonesOf;
using internal::newID;
using internal::planUnit;
using internal::PreviewImage;
using internal::previewPNG;
using internal::RandomSource;
using internal::RepeatPlan;

namespace internal {
std::string newID(const RandomSource& source) {
  if (auto bytes = source(8)) return common::HexLower(*bytes);
  // Without randomness the time still tells preparations apart.
  auto nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return fmt::format("{:x}", static_cast<uint64_t>(nanos.count()));
}

// Anything below 1 also gives 1, and the limit is tested before adding, so the sum cannot
// overflow: 41 gives 42, 0 gives 1.
int64_t fileIDAfter(int64_t id) { return id >= convert::kMaxFileID || id < 1 ? 1 : id + 1; }

PreviewImage previewPNG(const dem::Preview& p) {
  auto png = dem::PreviewPNG(p);
  if (!png) return {};
  return {"data:image/png;base64," + common::Base64Encode(*png), static_cast<int>(p.Width), static_cast<int>(p.Height)};
}

// Fills Base and Planned from the colour's curve first and lets the model overwrite Planned
// afterwards, so Base still shows the curve when learning is used. With three keys and a model
// that answers for the first two, learned ends with two values, the sizes differ and Planned keeps
// its three curve values.
PreparedUnit planUnit(int unit, const std::string& colour, const std::vector<int>& dem, const Settings& s,
                      const learn::Model& m) {
  PreparedUnit u;
  u.Unit = unit;
  u.Colour = colour;
  u.DEM = dem;
  // at() throws when the settings have no curve for this colour, so a colour set for a unit needs
  // one.
  const records::Curve& curve = s.Curves.at(colour);
  for (int v : dem) {
    double base = curve.Value(v);
    u.Base.push_back(base);
    u.Planned.push_back(records::Whole(base));
  }
  if (s.LearningEnabled) {
    std::vector<double> learned;
    for (size_t i = 0; i < dem.size(); ++i) {
      auto p = m.Predict(colour, static_cast<int>(i), dem[i]);
      if (!p) break;
      learned.push_back(*p);
    }
    // Two empty lists would also have equal sizes; the first test keeps a unit without keys from
    // being marked as learned.
    if (!dem.empty() && learned.size() == dem.size()) {
      u.Learned = std::move(learned);
      u.LearningUsed = true;
      // Reads u.Learned, since learned was moved from above.
      for (size_t i = 0; i < dem.size(); ++i) u.Planned[i] = records::Whole(u.Learned[i]);
    }
  }
  return u;
}
}  // namespace internal

namespace {

std::string LastElement(const std::string& name) {
  size_t cut = name.find_last_of("/\\");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

std::string SeedTime(int64_t seed) {
  common::Time t = common::InLocal(common::TimePoint(std::chrono::seconds(seed)));
  common::CivilTime c = common::Civil(t);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

}  // namespace

Result<std::optional<Prepared>> App::OpenPPF() {
  // Holding the shared pointer keeps the dialogs alive while the operator is choosing, even if the
  // app's own pointer is replaced meanwhile.
  std::shared_ptr<Dialogs> d = dialogs();
  if (!d) return common::Failf("no file dialog is available yet");
  INK_ASSIGN_OR_RETURN(std::string chosen,
                       d->OpenFile("Open a PPF job", "", {{"PPF files (*.ppf)", "*.ppf;*.PPF"}, {"All files", "*.*"}}));
  if (chosen.empty()) return std::optional<Prepared>();
  INK_ASSIGN_OR_RETURN(Prepared p, PreparePPFFile(chosen));
  return std::optional<Prepared>(std::move(p));
}

namespace {

std::string TooLargeText() { return fmt::format("a PPF job may have at most {} MiB", kMaxPPFBytes >> 20); }

}  // namespace

Result<Prepared> App::PreparePPFFile(const std::string& path) {
  const std::filesystem::path file = common::PathFromUtf8(path);
  // Only an ordinary file, read no further than the largest job: a device or
  // a pipe named here would otherwise be read without end, or wait forever.
  auto data = common::ReadRegularFile(file, kMaxPPFBytes);
  if (!data && common::Is(data.error(), common::ErrFileTooLarge)) {
    return common::Failf("{} is too large: {}", path, TooLargeText());
  }
  if (!data) return common::Fail(data.error());
  return prepare(common::PathUtf8(file.filename()), path, *data);
}

Result<Prepared> App::PreparePPFData(const std::string& name, std::string data) {
  // Base64 writes each started group of 3 bytes as 4 characters, so the limit is converted before
  // comparing: 10 bytes make (10 + 2) / 3 * 4 = 16 characters. The test comes first so that text
  // over the limit is not decoded at all.
  if (static_cast<int64_t>(data.size()) > (kMaxPPFBytes + 2) / 3 * 4) {
    return common::Failf("the dropped file is too large: {}", TooLargeText());
  }
  INK_ASSIGN_OR_RETURN(std::string bytes,
                       common::WithContext(common::Base64Decode(data), "the dropped file could not be read"));
  // Swapping with an empty string frees the encoded text, which clear() need not do, so it does
  // not sit in memory beside the decoded bytes during the conversion.
  std::string().swap(data);
  return prepare(LastElement(name), "", bytes);
}

Result<Prepared> App::prepare(const std::string& name, const std::string& path, const std::string& data,
                              const RepeatPlan* repeat) {
  // Loaded before the file id is taken, so a failure here uses up no number. Once the id is saved,
  // a later failure leaves a gap in the ids.
  INK_ASSIGN_OR_RETURN(const convert::IvsConfig config, convert::LoadEmbeddedConfig());

  auto [s, fileID] = settings_.TakeFileID();
  // An id that is not on disk would be handed out again after a restart, and
  // two jobs would carry it: no job is prepared with it.
  if (auto r = persist(); !r) {
    common::Logf("save settings: {}", r.error());
    return common::Fail(common::Wrapf(
        r.error(), "the next file id could not be saved in the settings file, so the job was not prepared: {}",
        r.error()));
  }

  convert::ConvertOptions opt;
  INK_ASSIGN_OR_RETURN(opt.PpfWindowsPath, convert::PpfWindowsPathFor(name, config));
  opt.FileID = fileID;
  opt.Seed = convert::SeedNow();
  // Only the address is stored, so config has to live until Convert has returned.
  opt.Config = &config;
  opt.PixelLimit = convert::kDefaultPixelLimit;
  opt.KeepFiles = false;
  INK_ASSIGN_OR_RETURN(convert::ConversionResult result,
                       common::WithContext(convert::Convert(data, name, opt), "this PPF cannot be converted"));
  INK_ASSIGN_OR_RETURN(std::string demBytes, convert::DemBytes(result));
  INK_ASSIGN_OR_RETURN(std::string demName, convert::DemName(result));
  return prepareFromDEM(name, path, data, s, result.FileID, result.Seed, std::move(demName), std::move(demBytes),
                        result.Warnings, keyZonesOf(result), repeat);
}

Result<Prepared> App::prepareFromDEM(const std::string& name, const std::string& path, const std::string& data,
                                     const Settings& s, int64_t fileID, int64_t seed, std::string demName,
                                     std::string demBytes, std::vector<std::string> warnings,
                                     std::optional<KeyZones> zones, const RepeatPlan* repeat) {
  INK_ASSIGN_OR_RETURN(const auto keys, dem::Keys(demBytes));

  Prepared p;
  p.ID = newID();
  p.PPFName = name;
  p.PPFPath = path;
  p.PPFSize = static_cast<int64_t>(data.size());
  p.DEMName = std::move(demName);
  p.FileID = fileID;
  p.Seed = seed;
  p.SeedTime = SeedTime(seed);
  p.Zones = keys.zones;
  p.Warnings = std::move(warnings);
  size_t dot = name.rfind('.');
  // Only the last extension goes: a.b.ppf becomes a.b, and a name without a dot stays whole.
  p.JobName = dot == std::string::npos ? name : name.substr(0, dot);

  // The preview is optional: a DEM that does not parse here, or has no preview, can still give a
  // job. The first preview present is the one used.
  if (auto parsed = dem::ParseDEM(demBytes)) {
    for (const auto& preview : parsed->Previews) {
      if (!preview) continue;
      PreviewImage img = previewPNG(*preview);
      p.PreviewPng = std::move(img.url);
      p.PreviewWidth = img.width;
      p.PreviewHeight = img.height;
      break;
    }
  }

  // One copy serves all units, so a refit in the meantime cannot mix two models in one job.
  learn::Model m = tracks_.Model();
  std::vector<std::string> learnedColours;
  for (size_t i = 0; i < s.UnitColours.size(); ++i) {
    const std::string& colour = s.UnitColours[i];
    // An empty colour skips the unit without renumbering the others: Black, empty, Cyan gives
    // units 1 and 3.
    if (colour.empty()) continue;
    auto it = keys.colours.find(colour);
    if (it == keys.colours.end()) {
      p.Missing.push_back(colour);
      continue;
    }
    PreparedUnit u = planUnit(static_cast<int>(i) + 1, colour, it->second, s, m);
    if (u.LearningUsed) learnedColours.push_back(colour);
    p.Units.push_back(std::move(u));
  }
  // A colour the DEM lacks is only noted in Missing; the job fails when no unit is left to print.
  if (p.Units.empty()) return common::Failf("the DEM has none of the colours set for the press units");
  for (std::string_view colour : records::ProcessColours) {
    std::string c(colour);
    if (keys.colours.contains(c) && std::find(s.UnitColours.begin(), s.UnitColours.end(), c) == s.UnitColours.end()) {
      p.Unprinted.push_back(c);
    }
  }

  if (!s.LearningEnabled) {
    p.LearningNote = "Learning is off. Values come from the base curves.";
  } else if (!learnedColours.empty()) {
    p.LearningNote =
        "Learned operator corrections are used for " + fmt::format("{}", fmt::join(learnedColours, ", ")) + ".";
  } else {
    p.LearningNote = fmt::format("Values come from the base curves. Learning starts after {} finished jobs per colour.",
                                 s.LearningMinJobs);
  }

  // Stripes only where they match the DEM's keys.
  if (zones && zones->Keys == p.Zones) p.KeyZones = zones;
  // Has to follow the planning and the note, as it changes both, and to come before Add, so that a
  // failed repeat leaves no prepared job waiting.
  if (repeat) INK_RETURN_IF_ERROR(applyRepeat(p, *repeat));

  // The page and the waiting job get the same p. The curves are stored with it, so settings
  // changed later do not alter the ones this job was planned with.
  prepared_.Add(std::make_shared<const PreparedJob>(PreparedJob{p, data, std::move(demBytes), s.Curves}));
  return p;
}

}  // namespace inkhaven::app
