// Repeating a job from its final values, the key zones handed to the page
// with a prepared job, and saving a table the page made (Export CSV).
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/app.hpp"
#include "app/internal.hpp"
#include "common/codec.hpp"
#include "common/files.hpp"
#include "common/log.hpp"
#include "common/utf16.hpp"
#include "records/curve.hpp"

namespace inkhaven::app {

using internal::applyRepeat;
using internal::keyZonesOf;
using internal::RepeatPlan;
using internal::repeatPlan;
using internal::samePPF;

namespace internal {
// Row i of the final keys belongs to unit i + 1. Stored finals win even for the active job; its
// readings are asked only when nothing final is stored. If neither gives rows, `rows` stays empty,
// the loop below takes no unit and the plan fails at the end.
Result<RepeatPlan> repeatPlan(const jobs::Job& job, const jobs::Store& store, bool active, bool simulation) {
  std::vector<std::vector<int>> rows;
  if (job.Final) {
    rows = job.Final->Keys;
  } else if (active) {
    if (auto live = store.FinalFromReadings(job)) rows = live->Keys;
  }
  RepeatPlan r;
  r.source.JobID = job.ID;
  r.source.JobName = job.Name;
  r.source.When = job.SentAt.value_or(job.Created);
  r.source.Simulation = simulation;
  r.zones = job.Zones;
  r.ppfSHA256 = job.PPF.SHA256;
  for (const auto& plan : job.Units) {
    // Unit 3 reads rows[2]. Unit 0 would wrap to a huge index here, so the next line must test the
    // unit before the row is used.
    const size_t row = static_cast<size_t>(plan.Unit - 1);
    // A unit without a row, keys or a colour is left out instead of failing the plan; applyRepeat
    // needs the colour to match units.
    if (plan.Unit < 1 || row >= rows.size() || rows[row].empty() || plan.Colour.empty()) continue;
    r.finals[plan.Unit] = {plan.Colour, rows[row]};
  }
  if (r.finals.empty()) return common::Failf("this job has no final values to use again");
  return r;
}

// The recorded digest is that of the unpacked PPF, so a gzip copy has to be unpacked before it is
// compared.
bool samePPF(const RepeatPlan& r, std::string_view data) {
  return r.ppfSHA256.empty() || common::Sha256Hex(data) == r.ppfSHA256;
}

// Changes `p` in place, but both failures come before anything is changed: the key count is tested
// first, and "no unit fits" means the loop altered no unit.
Result<void> applyRepeat(Prepared& p, const RepeatPlan& r) {
  // Old records may lack the key count; their final rows tell it.
  int jobZones = r.zones;
  // Needs at least one entry in `finals`, which repeatPlan guarantees by failing otherwise. With a
  // recorded count of 0 and a first row of 23 keys, the job counts as having 23.
  if (jobZones == 0) jobZones = static_cast<int>(r.finals.begin()->second.second.size());
  if (jobZones != p.Zones) {
    return common::Failf("the job had {} keys per unit and this PPF gives {}; its values cannot be used", jobZones,
                         p.Zones);
  }
  RepeatSource source = r.source;
  source.Units.clear();
  for (auto& u : p.Units) {
    auto it = r.finals.find(u.Unit);
    if (it == r.finals.end() || it->second.first != u.Colour) continue;
    const std::vector<int>& row = it->second.second;
    // The count tested above is the job's, and a single row may still differ from it. Skipping
    // such a row keeps the loop below to p.Zones keys, the length it relies on `Planned` to have.
    if (static_cast<int>(row.size()) != p.Zones) continue;
    for (size_t k = 0; k < row.size(); ++k) u.Planned[k] = std::clamp(row[k], 0, records::kMaxKey);
    // These keys no longer come from the model. Were the flag left set, fillJob would record the
    // new job as one with learning applied.
    u.Learned.clear();
    u.LearningUsed = false;
    source.Units.push_back(u.Unit);
  }
  if (source.Units.empty()) {
    return common::Failf(
        "no unit prints the colour it printed in that job, so its final values cannot be used; open the PPF as a new "
        "job");
  }
  // Each unit is added at most once, so equal counts mean that every unit was filled. If only
  // units 1 and 3 of four match, the note names "units 1, 3".
  if (source.Units.size() == p.Units.size()) {
    p.LearningNote = "The keys start from the final values of that job, not from the curves.";
  } else {
    std::vector<std::string> names;
    for (int u : source.Units) names.push_back(std::to_string(u));
    p.LearningNote = fmt::format(
        "The keys of unit{} {} start from the final values of that job; the other units are "
        "planned as usual.",
        names.size() == 1 ? "" : "s", fmt::join(names, ", "));
  }
  // Moved last, because the note above still reads the unit list.
  p.RepeatOf = std::move(source);
  return {};
}

std::optional<KeyZones> keyZonesOf(const convert::ConversionResult& result) {
  if (result.Runs.empty()) return std::nullopt;
  const convert::SeparationRun& run = result.Runs.front();
  const coverage::KeyRange& range = run.KeyRange;
  // The preview is turned by the rotation code (1 to 4); codes 1 and 3 walk
  // the image's columns, 2 and 4 its rows. The preview runs the key axis left
  // to right, from the image's end for codes 3 and 4.
  if (run.Rotation < 1 || run.Rotation > 4 || result.TotalKeys < 1) return std::nullopt;
  // The bounds are big integers; limiting them to 2^40 either way keeps the int64_t casts below in
  // range.
  auto fits = [](const pycompat::BigInt& v) { return v >= -(int64_t{1} << 40) && v <= (int64_t{1} << 40); };
  if (!fits(range.Start) || !fits(range.End) || !fits(range.RowStart) || !fits(range.RowEnd)) return std::nullopt;
  const bool columns = run.Rotation == 1 || run.Rotation == 3;
  KeyZones z;
  z.Keys = static_cast<int>(result.TotalKeys);
  // An 800 x 600 run has 800 lines with rotation 1 or 3 and 600 with 2 or 4.
  z.Lines = columns ? run.Width : run.Height;
  z.WidthFirst = run.Layout.KeyPxFirst;
  z.WidthNormal = run.Layout.KeyPxNormal;
  z.WidthLast = run.Layout.KeyPxLast;
  z.Start = static_cast<int64_t>(range.Start);
  z.End = static_cast<int64_t>(range.End);
  z.Step = range.Step;
  z.RowStart = static_cast<int64_t>(range.RowStart);
  z.RowEnd = static_cast<int64_t>(range.RowEnd);
  z.PreviewReversed = run.Rotation == 3 || run.Rotation == 4;
  z.Key1Leftmost = result.Key1IsLeftmost;
  if (z.Lines < 1) return std::nullopt;
  return z;
}
}  // namespace internal

Result<RepeatPlan> App::repeatOf(const std::string& id, bool simulation) {
  Track t = viewFor(simulation);
  if (!t.store) return common::Failf("the data folder is not available");
  INK_ASSIGN_OR_RETURN(const jobs::Job job, t.store->LoadJob(id));
  // The test for an empty active id keeps a record with an empty id from passing as the active job
  // when none is active.
  return repeatPlan(job, *t.store, !t.active.empty() && job.ID == t.active, simulation);
}

namespace {

const char* const kNotThatPPF =
    "this is not the PPF the job was made from (its content differs); open it as a new job instead";

}  // namespace

Result<std::optional<Prepared>> App::RepeatJob(const std::string& id, bool simulation) {
  // Comes first so that a job without final values fails before any file is read or a dialog
  // opens.
  INK_ASSIGN_OR_RETURN(RepeatPlan plan, repeatOf(id, simulation));
  Track t = viewFor(simulation);
  INK_ASSIGN_OR_RETURN(const jobs::Job job, t.store->LoadJob(id));

  // The kept copy, when it is whole and still the job's PPF.
  if (!job.PPF.Stored.empty()) {
    const std::filesystem::path kept = t.store->JobDir(job.ID) / common::PathFromUtf8(job.PPF.Stored);
    std::string why;
    // `why` keeps the first step that failed: reading, unpacking or comparing. Any of these leads
    // on to the file dialog, whereas an error from `prepare` on a matching copy is returned at
    // once.
    if (auto gz = common::ReadFile(kept); !gz) {
      why = gz.error().message();
    } else if (auto data = common::Gunzip(*gz); !data) {
      why = data.error().message();
    } else if (!samePPF(plan, *data)) {
      why = "its content differs from the record";
    } else {
      INK_ASSIGN_OR_RETURN(Prepared p, prepare(job.PPF.Name, job.PPF.OriginalPath, *data, &plan));
      return std::optional<Prepared>(std::move(p));
    }
    common::Logf("repeat job {}: the kept PPF cannot be used: {}", job.ID, why);
  }

  std::shared_ptr<Dialogs> d = dialogs();
  if (!d) return common::Failf("no file dialog is available yet");
  std::string folder;
  if (!job.PPF.OriginalPath.empty()) {
    folder = common::PathUtf8(common::PathFromUtf8(job.PPF.OriginalPath).parent_path());
  }
  INK_ASSIGN_OR_RETURN(std::string chosen, d->OpenFile("Open the PPF of " + job.Name, folder,
                                                       {{"PPF files (*.ppf)", "*.ppf;*.PPF"}, {"All files", "*.*"}}));
  // No choice is a success without a value, not an error, so callers must test the optional before
  // using it.
  if (chosen.empty()) return std::optional<Prepared>();
  const std::filesystem::path file = common::PathFromUtf8(chosen);
  INK_ASSIGN_OR_RETURN(std::string data, common::ReadFile(file));
  if (!samePPF(plan, data)) return common::Failf("{}", kNotThatPPF);
  INK_ASSIGN_OR_RETURN(Prepared p, prepare(common::PathUtf8(file.filename()), chosen, data, &plan));
  return std::optional<Prepared>(std::move(p));
}

// The page hands over the content itself as Base64, so neither the kept copy nor a dialog is
// involved. The digest is compared after decoding.
Result<Prepared> App::RepeatJobData(const std::string& id, bool simulation, const std::string& name,
                                    const std::string& data) {
  INK_ASSIGN_OR_RETURN(RepeatPlan plan, repeatOf(id, simulation));
  INK_ASSIGN_OR_RETURN(std::string bytes,
                       common::WithContext(common::Base64Decode(data), "the dropped file could not be read"));
  if (!samePPF(plan, bytes)) return common::Failf("{}", kNotThatPPF);
  // Cuts at either kind of slash, so "a/b\c.ppf" becomes "c.ppf"; a name without one is used
  // whole. The path given to `prepare` is empty, since only the content is at hand.
  size_t cut = name.find_last_of("/\\");
  return prepare(cut == std::string::npos ? name : name.substr(cut + 1), "", bytes, &plan);
}

// Returns the chosen path once the text is written, or an empty string when no file was chosen.
Result<std::string> App::SaveCSV(const std::string& defaultName, const std::string& text) {
  std::shared_ptr<Dialogs> d = dialogs();
  if (!d) return common::Failf("no file dialog is available yet");
  INK_ASSIGN_OR_RETURN(std::string chosen, d->SaveFile("Export the job's values", "", defaultName,
                                                       {{"CSV files (*.csv)", "*.csv"}, {"All files", "*.*"}}));
  if (chosen.empty()) return std::string();
  INK_RETURN_IF_ERROR(common::WriteFileAtomic(common::PathFromUtf8(chosen), text));
  return chosen;
}

}  // namespace inkhaven::app
