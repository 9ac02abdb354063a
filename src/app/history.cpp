// The history views: the job list, one job in full, the folders in the file
// manager and the learning view. Nothing here writes to a store.
#include <algorithm>
#include <deque>
#include <unordered_map>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/internal.hpp"
#include "common/text.hpp"
#include "common/utf16.hpp"
#include "jobs/readlog.hpp"
#include "platform/platform.hpp"

namespace inkhaven::app {

using internal::summary;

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

// A summary's text in the job list and its row in the page's list.
std::string SummaryText(const JobSummary& s) {
  std::string out;
  out.reserve(320);
  AppendJson(out, s);
  return out;
}
std::string RowText(const JobSummary& s) {
  std::string out;
  out.reserve(200);
  AppendRowJson(out, s);
  return out;
}

}  // namespace

// The rows of the job list, kept by summary: a summary never changes, so
// neither does its row, except for the job on the press (its row follows the
// press's readings and is made at every call). Rows of summaries no longer
// listed are dropped.
struct App::ListRows {
  struct Row {
    std::shared_ptr<const jobs::Job> job;  // kept so that its address names no other job
    JobSummary summary;
    std::string text;  // ToJson(summary) as text; made when first asked for
    std::string row;   // RowJson(summary) as text; likewise
    uint64_t mark = 0;
  };
  std::unordered_map<const jobs::Job*, Row> rows;
  uint64_t mark = 0;

  // The kept row of a job that is not the active one.
  Row& For(const std::shared_ptr<const jobs::Job>& job, const Track& t) {
    auto [it, added] = rows.try_emplace(job.get());
    if (added) {
      it->second.job = job;
      it->second.summary = summary(*job, t.active, t.log.get());
    }
    return it->second;
  }
  // Marks the rows of `list` and drops every other (the active job's row is
  // never kept, so that it is made at every call).
  void KeepOnly(const std::vector<std::shared_ptr<const jobs::Job>>& list, const Track& t) {
    const uint64_t now = ++mark;
    size_t kept = 0;
    for (const auto& job : list) {
      if (job->ID == t.active) continue;
      ++kept;
      For(job, t).mark = now;
    }
    if (rows.size() != kept) std::erase_if(rows, [now](const auto& kv) { return kv.second.mark != now; });
  }
};

Result<std::vector<JobSummary>> App::ListJobs(bool simulation) {
  Track t = viewFor(simulation);
  if (!t.store) return common::Fail(NoDataFolder());
  common::MutexLock lock(rowsMu_);
  INK_ASSIGN_OR_RETURN(auto list, t.store->ListSummaries());
  auto& cache = rows_[simulation ? 1 : 0];
  if (!cache) cache = std::make_shared<ListRows>();
  cache->KeepOnly(list, t);
  // A record still waiting to be saved is newer than the file.
  const auto waiting = pending_.Waiting(t.store.get());
  std::vector<JobSummary> out;
  out.reserve(list.size());
  for (const auto& job : list) {
    if (auto w = waiting.find(job->ID); w != waiting.end()) {
      out.push_back(summary(w->second, t.active, t.log.get()));
    } else {
      out.push_back(job->ID == t.active ? summary(*job, t.active, t.log.get()) : cache->For(job, t).summary);
    }
  }
  return out;
}

Result<std::string> App::ListJobsText(bool simulation) {
  Track t = viewFor(simulation);
  if (!t.store) return common::Fail(NoDataFolder());
  common::MutexLock lock(rowsMu_);
  INK_ASSIGN_OR_RETURN(auto list, t.store->ListSummaries());
  auto& cache = rows_[simulation ? 1 : 0];
  if (!cache) cache = std::make_shared<ListRows>();
  cache->KeepOnly(list, t);
  // A record still waiting to be saved is newer than the file.
  const auto waiting = pending_.Waiting(t.store.get());
  std::vector<const std::string*> parts;
  parts.reserve(list.size());
  std::deque<std::string> madeNow;  // rows not kept: the active job's, the waiting ones
  size_t size = 2;
  for (const auto& job : list) {
    if (auto w = waiting.find(job->ID); w != waiting.end()) {
      parts.push_back(&madeNow.emplace_back(SummaryText(summary(w->second, t.active, t.log.get()))));
    } else if (job->ID == t.active) {
      parts.push_back(&madeNow.emplace_back(SummaryText(summary(*job, t.active, t.log.get()))));
    } else {
      auto& r = cache->For(job, t);
      if (r.text.empty()) r.text = SummaryText(r.summary);
      parts.push_back(&r.text);
    }
    size += parts.back()->size() + 1;
  }
  std::string out;
  out.reserve(size);
  out += '[';
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ',';
    out += *parts[i];
  }
  out += ']';
  return out;
}

Result<std::string> App::ListJobRows(bool simulation, uint64_t since, const std::string& shownActive) {
  Track t = viewFor(simulation);
  if (!t.store) return common::Fail(NoDataFolder());
  common::MutexLock lock(rowsMu_);
  INK_ASSIGN_OR_RETURN(const jobs::SummaryChanges changes, t.store->SummaryChangesSince(since));
  auto& cache = rows_[simulation ? 1 : 0];
  if (!cache) cache = std::make_shared<ListRows>();
  if (changes.Everything) {
    cache->KeepOnly(changes.Come, t);
  } else {
    for (const auto& job : changes.Gone) cache->rows.erase(job.get());
  }

  std::string out = fmt::format("{{\"listing\":{},\"everything\":{},\"active\":{},\"gone\":[", changes.Listing,
                                changes.Everything, common::DumpJson(Json(t.active)));
  for (size_t i = 0; i < changes.Gone.size(); ++i) {
    if (i > 0) out += ',';
    out += common::DumpJson(Json(changes.Gone[i]->ID));
  }
  out += "],\"rows\":[";
  bool first = true;
  auto put = [&](const std::string& row) {
    if (!first) out += ',';
    first = false;
    out += row;
  };
  // A record still waiting to be saved is newer than the file: its row is
  // sent at every call, in place of the file's.
  const auto waiting = pending_.Waiting(t.store.get());
  for (const auto& [id, job] : waiting) put(RowText(summary(job, t.active, t.log.get())));
  bool activeSent = false;
  for (const auto& job : changes.Come) {
    if (waiting.contains(job->ID)) continue;
    if (job->ID == t.active) {
      activeSent = true;
      put(RowText(summary(*job, t.active, t.log.get())));
      continue;
    }
    auto& r = cache->For(job, t);
    if (r.row.empty()) r.row = RowText(r.summary);
    put(r.row);
  }
  if (!changes.Everything) {
    // The job on the press is sent at every call: its changed keys follow
    // the readings, which its summary knows nothing of.
    if (!activeSent && !t.active.empty() && !waiting.contains(t.active)) {
      if (auto job = t.store->ListedSummary(t.active))
        put(RowText(summary(*job, t.active, t.log.get())));
    }
    // The job that was on the press when the page last listed is listed
    // again if another took its place: its changed keys come from its own
    // record now.
    if (shownActive != t.active && !shownActive.empty() && !waiting.contains(shownActive)) {
      if (auto job = t.store->ListedSummary(shownActive)) {
        auto& r = cache->For(job, t);
        if (r.row.empty()) r.row = RowText(r.summary);
        put(r.row);
      }
    }
  }
  out += "]}";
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
