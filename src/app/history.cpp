// The history views: the job list, one job in full, the folders in the file
// manager and the learning view. Nothing here writes to a store.
#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/internal.hpp"
#include "common/text.hpp"
#include "common/utf16.hpp"
#include "jobs/readlog.hpp"
#include "platform/platform.hpp"

namespace inkhaven::app {
namespace {

const Error& NoDataFolder() {
  static const Error err("the data folder is not available");
  return err;
}

std::string TimelineText(const jobs::Entry& e) {
  bool reset = e.State && e.State->IsReset();
  if (e.Kind == "full") {
    return reset ? "Press shows all keys 0 (restart); not used as final" : "Full reading saved";
  }
  if (e.Kind == "change") {
    std::string text = fmt::format("{} value(s) changed", e.Changes);
    if (reset) text += "; all keys 0 (restart), not used as final";
    return text;
  }
  return e.Note.empty() ? e.Event : e.Event + ": " + e.Note;
}

}  // namespace

// The rows of the job list, kept by summary: a summary never changes, so
// neither does its row, except for the job on the press (its row follows the
// press's readings and is made at every call). Rows of summaries no longer
// listed are dropped at each call.
struct App::ListRows {
  struct Row {
    std::shared_ptr<const jobs::Job> job;  // kept so that its address names no other job
    JobSummary summary;
    uint64_t mark = 0;
  };
  std::unordered_map<const jobs::Job*, Row> rows;
  uint64_t mark = 0;
};

Result<std::vector<JobSummary>> App::ListJobs(bool simulation) {
  Track t = viewFor(simulation);
  if (!t.store) return common::Fail(NoDataFolder());
  common::MutexLock lock(rowsMu_);
  INK_ASSIGN_OR_RETURN(auto list, t.store->ListSummaries());
  auto& cache = rows_[simulation ? 1 : 0];
  if (!cache) cache = std::make_shared<ListRows>();
  const uint64_t mark = ++cache->mark;
  std::vector<JobSummary> out;
  out.reserve(list.size());
  size_t kept = 0;
  for (const auto& job : list) {
    // A record still waiting to be saved is newer than the file.
    if (auto waiting = pending_.Find(job->ID)) {
      out.push_back(summary(*waiting, t.active, t.log.get()));
      continue;
    }
    if (job->ID == t.active) {
      out.push_back(summary(*job, t.active, t.log.get()));
      continue;
    }
    ++kept;
    auto [it, added] = cache->rows.try_emplace(job.get());
    if (added) {
      it->second.job = job;
      it->second.summary = summary(*job, t.active, t.log.get());
    }
    it->second.mark = mark;
    out.push_back(it->second.summary);
  }
  if (cache->rows.size() != kept) {
    std::erase_if(cache->rows, [mark](const auto& kv) { return kv.second.mark != mark; });
  }
  return out;
}

Result<JobDetail> App::GetJob(const std::string& id, bool simulation) {
  Track t = viewFor(simulation);
  if (!t.store) return common::Fail(NoDataFolder());
  std::optional<jobs::Job> waiting = pending_.Find(id);  // newer than the file while it waits
  INK_ASSIGN_OR_RETURN(const jobs::Job job, waiting ? Result<jobs::Job>(*waiting) : t.store->LoadJob(id));

  JobDetail d;
  d.Warnings = job.Warnings;
  d.Summary = summary(job, t.active, t.log.get());
  d.Folder = common::PathUtf8(t.store->JobDir(job.ID));
  d.PPF = job.PPF;
  d.DEM = job.DEM;
  d.FileID = job.FileID;
  d.Seed = job.Seed;
  d.Port = job.Port;
  d.Mismatches = job.Mismatches;
  d.Trace = job.Trace;
  if (job.Before) d.FRBefore = job.Before->FR;

  std::vector<std::vector<int>> rows;
  if (job.Final) {
    rows = job.Final->Keys;
    d.FRFinal = job.Final->FR;
    d.FinalSource = job.Final->Source;
    d.FinalTime = job.Final->Time;
    d.SkippedResets = job.Final->SkippedResets;
  } else if (job.ID == t.active) {
    if (auto live = t.store->FinalFromReadings(job)) {
      rows = live->Keys;
      d.FRFinal = live->FR;
      d.FinalSource = "live";
      d.FinalTime = live->Time;
      d.SkippedResets = live->SkippedResets;
    }
  }

  for (const auto& plan : job.Units) {
    JobUnit u;
    u.Plan = plan;
    size_t row = static_cast<size_t>(plan.Unit - 1);
    if (plan.Unit >= 1 && row < rows.size()) {
      u.Final = rows[row];
      size_t n = std::min(u.Final.size(), plan.Sent.size());
      for (size_t k = 0; k < n; ++k) u.Change.push_back(u.Final[k] - plan.Sent[k]);
    }
    d.Units.push_back(std::move(u));
  }

  if (auto entries = jobs::ReadLog(t.store->ReadingsPath(job.ID))) {
    for (const auto& e : *entries) {
      if (e.Kind != "event") ++d.Readings;
    }
    size_t from = entries->size() > kMaxTimeline ? entries->size() - kMaxTimeline : 0;
    for (size_t i = from; i < entries->size(); ++i) {
      const auto& e = (*entries)[i];
      d.Timeline.push_back(TimelineEntry{e.Time, e.Kind, TimelineText(e)});
    }
  }
  return d;
}

Result<void> App::OpenJobFolder(const std::string& id, bool simulation) {
  Track t = viewFor(simulation);
  if (!t.store) return common::Fail(NoDataFolder());
  // LoadJob refuses ids that could leave the store; the folder is then taken
  // from the loaded record, and checked once more to lie in the store.
  INK_ASSIGN_OR_RETURN(const jobs::Job job, t.store->LoadJob(id));
  std::filesystem::path folder = t.store->JobDir(job.ID);
  if (job.ID.empty() || job.ID == "." || job.ID == ".." || job.ID.find_first_of("/\\") != std::string::npos ||
      folder.parent_path() != t.store->Dir() / "jobs") {
    return common::Failf("invalid job id {}", common::Quote(id));
  }
  return platform::OpenFolder(folder);
}

Result<void> App::OpenDataFolder() { return platform::OpenFolder(common::PathFromUtf8(currentSettings().DataDir)); }

LearningInfo App::GetLearning() {
  refit();
  Settings s = currentSettings();
  learn::Model m = tracks_.Model();
  Track t = viewFor(false);
  LearningInfo info;
  info.Enabled = s.LearningEnabled;
  info.MinJobs = s.LearningMinJobs;
  if (t.store) {
    if (auto list = t.store->ListSummaries()) {
      info.RealJobs = static_cast<int>(list->size());
      info.UsableJobs = static_cast<int>(
          std::count_if(list->begin(), list->end(), [](const auto& job) { return learn::Usable(*job); }));
    }
  }
  for (auto colour : records::ProcessColours) {
    auto it = m.Colours.find(std::string(colour));
    if (it != m.Colours.end()) info.Colours.push_back(it->second);
  }
  return info;
}

}  // namespace inkhaven::app
