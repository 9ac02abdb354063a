#include "jobs/store.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <unordered_map>

#include <fmt/format.h>

#include "common/codec.hpp"
#include "common/fileio.hpp"
#include "common/mutex.hpp"
#include "common/files.hpp"
#include "common/text.hpp"
#include "common/utf16.hpp"
#include "jobs/stamp.hpp"
#include "jobs/summary_index.hpp"
#include "records/json_fields.hpp"
#include "jobs/internal.hpp"

namespace inkhaven::jobs {

using internal::safeName;
using internal::storedName;

namespace {

using records::ReadField;

constexpr const char* kJobFile = "job.json";
constexpr const char* kReadingsFile = "readings.jsonl";
constexpr const char* kStateFile = "state.json";
constexpr const char* kStoredPPF = "input.ppf.gz";
constexpr const char* kOutcomeReserveFile = "outcome.reserve";
constexpr const char* kOutcomeUnsavedFile = "outcome.unsaved";
constexpr size_t kSafeNameMax = 60;

// Length of the UTF-8 sequence starting at s[i], or 0 when it is not valid
// (each invalid byte then counts as one character, as a decoder replacing it
// with U+FFFD would).
size_t Utf8Length(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    return 0;
  }
  return n;
}

bool KeptInName(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' || c == '(' ||
         c == ')' || c == '-' || c == '_' || c == ' ';
}

Result<void> First(std::initializer_list<Result<void>> results) {
  for (const auto& r : results) {
    if (!r) return r;
  }
  return common::Ok();
}

Result<void> DecodeFileRef(const Json& j, FileRef& f) {
  if (auto r = records::RequireObject(j); !r) return r;
  return First({ReadField(j, "name", f.Name), ReadField(j, "originalPath", f.OriginalPath),
                ReadField(j, "size", f.Size), ReadField(j, "sha256", f.SHA256), ReadField(j, "stored", f.Stored)});
}

Result<void> DecodeUnitPlan(const Json& j, UnitPlan& u) {
  if (auto r = records::RequireObject(j); !r) return r;
  return First({ReadField(j, "unit", u.Unit), ReadField(j, "colour", u.Colour), ReadField(j, "dem", u.DEM),
                ReadField(j, "base", u.Base), ReadField(j, "learned", u.Learned), ReadField(j, "planned", u.Planned),
                ReadField(j, "sent", u.Sent)});
}

Result<void> DecodeFinal(const Json& j, Final& f) {
  if (auto r = records::RequireObject(j); !r) return r;
  return First({ReadField(j, "time", f.Time), ReadField(j, "keys", f.Keys), ReadField(j, "fr", f.FR),
                ReadField(j, "source", f.Source), ReadField(j, "skippedResets", f.SkippedResets),
                ReadField(j, "readings", f.Readings)});
}

// Reads an optional nested record with its own decoder; null means absent.
template <typename T, typename Fn>
Result<void> ReadRecord(const Json& j, std::string_view key, std::optional<T>& out, Fn decode) {
  const Json* m = common::Member(j, key);
  if (m == nullptr) return common::Ok();
  T value{};
  if (auto r = decode(*m, value); !r) return common::Failf("\"{}\": {}", key, r.error());
  out = std::move(value);
  return common::Ok();
}

Result<void> DecodeSnapshot(const Json& j, records::Snapshot& s) {
  INK_ASSIGN_OR_RETURN(s, records::SnapshotFromJson(j));
  return common::Ok();
}

// The job without what the job list and the learning model never read, so
// that a history of years stays small in memory.
Job Summarise(Job job) {
  job.Before.reset();
  job.After.reset();
  job.Trace = {};
  job.Mismatches = {};
  job.Curves = {};
  job.SentKeys = {};
  job.SentFR = {};
  for (auto& u : job.Units) {
    u.Base = {};
    u.Learned = {};
    u.Planned = {};
    u.DEM.shrink_to_fit();
    u.Sent.shrink_to_fit();
  }
  return job;
}

}  // namespace

bool NewestFirst(const Job& a, const Job& b) {
  if (a.Created != b.Created) return a.Created > b.Created;
  return a.ID > b.ID;
}

// The summaries of the last listing by folder name. An entry is reused only
// while its job.json has the stamp it had when it was read and had already
// settled then. Where the system reports changes (FolderWatch), a listing
// examines only the folders it named, and those it cannot vouch for; without
// it, or after notifications were lost, every folder is examined again.
struct Store::summaryCache {
  struct entry {
    std::optional<FileStamp> stamp;  // of job.json; none when there is none
    bool settled = false;            // read more than the settle time after its last change
    bool followed = false;           // the watch reports this folder's changes
    uint64_t seen = 0;               // the listing that last found the folder
    std::shared_ptr<const Job> job;  // null: no job.json, or it did not load
  };
  mutable common::Mutex mu;
  std::chrono::nanoseconds settle GUARDED_BY(mu) = std::chrono::seconds(2);
  uint64_t listing GUARDED_BY(mu) = 0;
  std::unordered_map<std::string, entry> entries GUARDED_BY(mu);  // every sub-folder
  std::unique_ptr<FolderWatch> watch GUARDED_BY(mu);              // null when there is none (yet)
  bool notifications GUARDED_BY(mu) = true;
  bool complete GUARDED_BY(mu) = false;  // entries are every folder of the last full listing, followed since
  std::vector<std::string> unvouched GUARDED_BY(mu);               // folders examined at every listing (complete only)
  std::vector<std::shared_ptr<const Job>> ordered GUARDED_BY(mu);  // the last result
  // What each recent listing changed, oldest first, for SummaryChangesSince.
  // Listing numbers come from one counter for the whole program, so that a
  // number from another store is never taken for one of these.
  struct delta {
    uint64_t from = 0, to = 0;
    std::vector<std::shared_ptr<const Job>> gone, come;
  };
  uint64_t version GUARDED_BY(mu);  // the listing `ordered` shows
  std::deque<delta> recent GUARDED_BY(mu);
  size_t recentJobs GUARDED_BY(mu) = 0;  // summaries held by `recent`
  // The summary index file (see summary_index.hpp): read once, before the
  // first listing, and written again when it has fallen behind the folders.
  bool indexRead GUARDED_BY(mu) = false;
  size_t indexBehind GUARDED_BY(mu) = 0;  // job.json files read or gone since the index was written

  summaryCache();
};

namespace {

std::atomic<uint64_t> listingNumbers{0};

// Kept changes: enough for readers that follow every change or two, small
// beside the history.
constexpr size_t kRecentListings = 32;
constexpr size_t kRecentJobs = 512;

}  // namespace

Store::summaryCache::summaryCache() : version(++listingNumbers) {}

Store::Store(fs::path dir, std::shared_ptr<FileSystem> files)
    : dir_(std::move(dir)), files_(std::move(files)), cache_(std::make_unique<summaryCache>()) {}

Store::~Store() {
  common::MutexLock lock(cache_->mu);
  if (cache_->indexBehind > 0 && !cache_->entries.empty()) writeIndex();
}

// --- JSON ---

Json ToJson(const FileRef& f) {
  Json j = Json::object();
  j["name"] = f.Name;
  common::SetIfNotEmpty(j, "originalPath", f.OriginalPath);
  j["size"] = f.Size;
  j["sha256"] = f.SHA256;
  common::SetIfNotEmpty(j, "stored", f.Stored);
  return j;
}

Json ToJson(const UnitPlan& u) {
  Json j = Json::object();
  j["unit"] = u.Unit;
  j["colour"] = u.Colour;
  j["dem"] = u.DEM;
  j["base"] = records::NumberList(u.Base);
  if (!u.Learned.empty()) j["learned"] = records::NumberList(u.Learned);
  j["planned"] = u.Planned;
  j["sent"] = u.Sent;
  return j;
}

Json ToJson(const Final& f) {
  Json j = Json::object();
  j["time"] = records::TimeJson(f.Time);
  j["keys"] = f.Keys;
  j["fr"] = f.FR;
  j["source"] = f.Source;
  j["skippedResets"] = f.SkippedResets;
  j["readings"] = f.Readings;
  return j;
}

Json ToJson(const Job& job) {
  Json j = Json::object();
  j["id"] = job.ID;
  j["name"] = job.Name;
  j["created"] = records::TimeJson(job.Created);
  j["simulation"] = job.Simulation;
  common::SetIfNotEmpty(j, "port", job.Port);
  j["ppf"] = ToJson(job.PPF);
  j["dem"] = ToJson(job.DEM);
  j["fileId"] = job.FileID;
  j["seed"] = job.Seed;
  j["zones"] = job.Zones;
  Json units = Json::array();
  for (const auto& u : job.Units) units.push_back(ToJson(u));
  j["units"] = std::move(units);
  Json curves = Json::object();
  for (const auto& [colour, curve] : job.Curves) curves[colour] = records::ToJson(curve);
  j["curves"] = std::move(curves);
  j["learningApplied"] = job.LearningApplied;
  if (job.Before) j["before"] = records::ToJson(*job.Before);
  common::SetIfNotEmpty(j, "sentKeys", job.SentKeys);
  common::SetIfNotEmpty(j, "sentFr", job.SentFR);
  j["status"] = job.Status.Text();
  common::SetIfNotEmpty(j, "message", job.Message);
  if (job.SentAt) j["sentAt"] = records::TimeJson(*job.SentAt);
  common::SetIfNotEmpty(j, "mismatches", job.Mismatches);
  common::SetIfNotEmpty(j, "trace", job.Trace);
  common::SetIfNotEmpty(j, "exportNote", job.ExportNote);
  common::SetIfNotEmpty(j, "warnings", job.Warnings);
  if (job.After) j["after"] = records::ToJson(*job.After);
  if (job.Final) j["final"] = ToJson(*job.Final);
  if (job.ClosedAt) j["closedAt"] = records::TimeJson(*job.ClosedAt);
  return j;
}

namespace {

Result<Job> JobFromText(std::string_view text) {
  INK_ASSIGN_OR_RETURN(const Json j, common::ParseJson(text));
  return JobFromJson(j);
}

}  // namespace

Result<Job> JobFromJson(const Json& j) {
  INK_RETURN_IF_ERROR(records::RequireObject(j));
  Job job;
  INK_RETURN_IF_ERROR(First(
      {ReadField(j, "id", job.ID), ReadField(j, "name", job.Name), ReadField(j, "created", job.Created),
       ReadField(j, "simulation", job.Simulation), ReadField(j, "port", job.Port), ReadField(j, "fileId", job.FileID),
       ReadField(j, "seed", job.Seed), ReadField(j, "zones", job.Zones),
       ReadField(j, "learningApplied", job.LearningApplied), ReadField(j, "sentKeys", job.SentKeys),
       ReadField(j, "sentFr", job.SentFR), ReadField(j, "status", job.Status), ReadField(j, "message", job.Message),
       ReadField(j, "sentAt", job.SentAt), ReadField(j, "mismatches", job.Mismatches), ReadField(j, "trace", job.Trace),
       ReadField(j, "exportNote", job.ExportNote), ReadField(j, "warnings", job.Warnings),
       ReadField(j, "closedAt", job.ClosedAt)}));
  std::optional<FileRef> ppf, dem;
  std::optional<Final> final;
  INK_RETURN_IF_ERROR(
      First({ReadRecord(j, "ppf", ppf, DecodeFileRef), ReadRecord(j, "dem", dem, DecodeFileRef),
             ReadRecord(j, "before", job.Before, DecodeSnapshot), ReadRecord(j, "after", job.After, DecodeSnapshot),
             ReadRecord(j, "final", final, DecodeFinal)}));
  if (ppf) job.PPF = std::move(*ppf);
  if (dem) job.DEM = std::move(*dem);
  job.Final = std::move(final);
  if (const Json* units = common::Member(j, "units")) {
    if (!units->is_array()) return common::Failf("\"units\": want a list, got {}", units->type_name());
    for (size_t i = 0; i < units->size(); ++i) {
      UnitPlan u;
      if (auto r = DecodeUnitPlan((*units)[i], u); !r) return common::Failf("\"units\": item {}: {}", i, r.error());
      job.Units.push_back(std::move(u));
    }
  }
  INK_RETURN_IF_ERROR(records::ReadCurves(j, job.Curves));
  return job;
}

// --- Names ---

namespace internal {
std::string safeName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    size_t n = Utf8Length(name, i);
    if (n == 1 && KeptInName(name[i])) {
      out += name[i];
    } else {
      out += '_';
    }
    i += n == 0 ? 1 : n;
  }
  size_t begin = out.find_first_not_of(' ');
  if (begin == std::string::npos) return "job";
  size_t end = out.find_last_not_of(' ');
  out = out.substr(begin, end - begin + 1);
  if (out.size() > kSafeNameMax) out.resize(kSafeNameMax);  // all ASCII now: bytes are characters
  return out;
}

std::string storedName(std::string_view name) {
  size_t sep = name.find_last_of("/\\");
  size_t dot = name.rfind('.');
  std::string_view stem = name;
  std::string ext;
  if (dot != std::string_view::npos && (sep == std::string_view::npos || dot > sep)) {
    stem = name.substr(0, dot);
    for (char c : name.substr(dot + 1)) {
      char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) ext += l;
    }
  }
  if (ext.empty()) ext = "bin";
  return safeName(stem) + "." + ext;
}
}  // namespace internal

// --- Store ---

namespace {

// A temporary file of FileSystem::WriteAtomic: the target's name, ".", ten digits, ".tmp".
bool isStoreTemp(std::string_view name) {
  constexpr size_t kTail = 1 + 10 + 4;  // ".", the digits, ".tmp"
  return name.size() > kTail && common::IsAtomicTempName(name.substr(name.size() - kTail), ".");
}

}  // namespace

Result<std::shared_ptr<Store>> Store::Open(const fs::path& dir, std::shared_ptr<FileSystem> files) {
  if (!files) files = DiskFileSystem();
  for (const fs::path& d : {dir, dir / "jobs", dir / "unassigned"}) {
    INK_RETURN_IF_ERROR(files->MakeDirs(d));
  }
  // What a write cut short by a killed program left behind (state.json and
  // every job's files are written through temporaries).
  common::RemoveStaleTemps(dir, isStoreTemp, common::kStaleTempAge);
  std::error_code ec;
  for (fs::directory_iterator it(dir / "jobs", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code e;
    if (it->is_directory(e) && !it->is_symlink(e))
      common::RemoveStaleTemps(it->path(), isStoreTemp, common::kStaleTempAge);
  }
  return std::shared_ptr<Store>(new Store(dir, std::move(files)));
}

fs::path Store::JobDir(std::string_view id) const { return dir_ / "jobs" / common::PathFromUtf8(id); }

fs::path Store::ReadingsPath(std::string_view id) const {
  if (id.empty()) return dir_ / "unassigned" / kReadingsFile;
  return JobDir(id) / kReadingsFile;
}

Result<Job> Store::NewJob(const std::string& name, const Time& t) {
  common::MutexLock lock(mu_);
  common::CivilTime c = common::Civil(common::InLocal(t.at));
  std::string base = fmt::format("{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}_{}", c.year, c.month, c.day, c.hour, c.minute,
                                 c.second, safeName(name));
  std::string id = base;
  for (int n = 2;; ++n) {
    INK_ASSIGN_OR_RETURN(bool made, files_->MakeNewDir(JobDir(id)));
    if (made) break;
    id = fmt::format("{}_{}", base, n);
  }
  Job job;
  job.ID = id;
  job.Name = name;
  job.Created = t;
  return job;
}

Result<void> Store::SaveJob(const Job& job) const {
  return files_->WriteAtomic(JobDir(job.ID) / kJobFile, common::DumpJson(ToJson(job), 1));
}

Result<void> Store::ReserveOutcomeSpace(std::string_view id) const {
  return files_->WriteAtomic(JobDir(id) / kOutcomeReserveFile, std::string(static_cast<size_t>(kOutcomeReserve), '\0'));
}

void Store::ReleaseOutcomeSpace(std::string_view id) const {
  const fs::path reserve = JobDir(id) / kOutcomeReserveFile;
  const fs::path unsaved = JobDir(id) / kOutcomeUnsavedFile;
  if (!files_->Rename(reserve, unsaved)) return;
  (void)files_->Truncate(unsaved);  // the rename alone already marks the outcome unsaved
}

void Store::OutcomeSaved(std::string_view id) const {
  // A file left behind only costs room; LoadJob trusts job.json's status first.
  (void)files_->Remove(JobDir(id) / kOutcomeUnsavedFile);
  (void)files_->Remove(JobDir(id) / kOutcomeReserveFile);
}

Result<FileRef> Store::StoreFile(std::string_view id, const std::string& name, const std::string& sourcePath,
                                 std::string_view bytes, bool compress) const {
  FileRef ref;
  ref.Name = name;
  ref.OriginalPath = sourcePath;
  ref.Size = static_cast<int64_t>(bytes.size());
  ref.SHA256 = common::Sha256Hex(bytes);
  std::string stored;
  std::string compressed;
  std::string_view data = bytes;
  if (compress) {
    INK_ASSIGN_OR_RETURN(compressed, common::Gzip(bytes, 9, name));
    data = compressed;
    stored = kStoredPPF;
  } else {
    stored = storedName(name);
  }
  INK_RETURN_IF_ERROR(files_->WriteAtomic(JobDir(id) / common::PathFromUtf8(stored), data));
  ref.Stored = stored;
  return ref;
}

Result<Job> Store::LoadJob(std::string_view id) const {
  if (id.empty() || id.find('/') != std::string_view::npos || id.find('\\') != std::string_view::npos ||
      id.find("..") != std::string_view::npos) {
    return common::Failf("invalid job id {}", common::Quote(id));
  }
  INK_ASSIGN_OR_RETURN(const std::string data, common::ReadFile(JobDir(id) / kJobFile));
  INK_ASSIGN_OR_RETURN(Job job, common::WithContext(JobFromText(data), "job {}", id));
  job.ID = std::string(id);
  if (job.Status == records::SendStatus::Sending && job.Message.empty()) {
    std::error_code ec;
    if (fs::exists(JobDir(id) / kOutcomeUnsavedFile, ec)) job.Message = kOutcomeUnsavedNote;
  }
  return job;
}

Result<std::vector<Job>> Store::ListJobs() const {
  std::error_code ec;
  fs::directory_iterator it(dir_ / "jobs", ec);
  if (ec) return common::Failf("open {}: {}", common::PathUtf8(dir_ / "jobs"), ec.message());
  std::vector<Job> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return common::Failf("read {}: {}", common::PathUtf8(dir_ / "jobs"), ec.message());
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    if (auto job = LoadJob(common::PathUtf8(it->path().filename()))) out.push_back(std::move(*job));
  }
  if (ec) return common::Failf("read {}: {}", common::PathUtf8(dir_ / "jobs"), ec.message());
  std::sort(out.begin(), out.end(), NewestFirst);
  return out;
}

namespace {

// Summaries read from job.json files (or folders gone) before the index is
// written again: enough that a send or two does not rewrite it, few enough
// that a start after them reads next to nothing.
constexpr size_t kIndexSlack = 16;

}  // namespace

void Store::readIndex() const {
  summaryCache& c = *cache_;
  c.mu.AssertHeld();  // the callers hold it
  c.indexRead = true;
  auto bytes = common::ReadFile(dir_ / kSummaryIndexFile);
  auto entries = bytes ? DecodeSummaryIndex(*bytes) : Result<std::vector<IndexEntry>>(common::Fail(bytes.error()));
  if (!entries) {
    c.indexBehind = kIndexSlack;  // missing or damaged: made anew after this listing
    return;
  }
  // Taken as settled: an entry is written only once its job.json had settled
  // when it was read. The listing then compares every stamp with its folder.
  c.entries.reserve(entries->size());
  for (auto& e : *entries) {
    auto& entry = c.entries[e.Folder];
    entry.stamp = e.Stamp;
    entry.settled = true;
    entry.job = std::move(e.Summary);
  }
}

void Store::writeIndex() const {
  summaryCache& c = *cache_;
  c.mu.AssertHeld();  // the callers hold it
  std::vector<IndexEntry> entries;
  entries.reserve(c.entries.size());
  for (const auto& [id, e] : c.entries) {
    if (e.settled) entries.push_back(IndexEntry{id, e.stamp, e.job});
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.Folder < b.Folder; });
  // A folder that cannot take it only costs the next start its reading time.
  (void)common::WriteFileAtomic(dir_ / kSummaryIndexFile, EncodeSummaryIndex(entries), ".jobs-index.", 0644);
  c.indexBehind = 0;
}

Result<void> Store::refreshSummaries() const {
  summaryCache& c = *cache_;
  c.mu.AssertHeld();  // the callers hold it (the cache's type is not known in the header)
  const fs::path folder = dir_ / "jobs";
  if (!c.indexRead) readIndex();
  // Taken before any file is examined: a file changed after this instant is
  // never older than the limit.
  const int64_t settledBefore =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() -
      c.settle.count();
  bool changed = false;
  bool full = false;                                   // every folder examined, the order made anew
  std::vector<std::shared_ptr<const Job>> gone, come;  // summaries that left and joined the result
  // Stamps first, then reads: a change after its stamp only makes the next
  // listing read the file again.
  auto examine = [&](const std::string& id, summaryCache::entry& e, const std::optional<FileStamp>& stamp) {
    c.mu.AssertHeld();  // called only below, under the caller's lock
    if (e.settled && e.stamp == stamp) return;
    e.stamp = stamp;
    e.settled = !stamp || (stamp->ModifiedNs < settledBefore && stamp->ChangedNs < settledBefore);
    ++c.indexBehind;
    std::shared_ptr<const Job> job;
    if (stamp && !stamp->Directory) {
      if (auto loaded = LoadJob(id)) job = std::make_shared<const Job>(Summarise(std::move(*loaded)));
    }
    if (e.job) gone.push_back(e.job);
    if (job) come.push_back(job);
    changed = changed || job || e.job;
    e.job = std::move(job);
  };
  auto vouched = [&](const summaryCache::entry& e) { return e.followed && e.settled && !(e.stamp && e.stamp->Shared); };

  if (!c.watch && c.notifications) {
    c.watch = WatchFolders(folder, kJobFile);
    c.complete = false;
  }
  FolderWatch::Changes news;
  if (c.watch) news = c.watch->Take();
  if (news.Everything) {
    // Notifications were lost (or the folder itself went): start over with
    // a new watch, followed anew by the full listing below.
    c.watch = WatchFolders(folder, kJobFile);
    for (auto& [id, e] : c.entries) e.followed = false;
  }
  if (c.complete && !news.Everything && c.unvouched.size() <= 64) {
    // Only the folders the system named, and those it cannot vouch for.
    news.Names.insert(news.Names.end(), c.unvouched.begin(), c.unvouched.end());
    std::sort(news.Names.begin(), news.Names.end());
    news.Names.erase(std::unique(news.Names.begin(), news.Names.end()), news.Names.end());
    c.unvouched.clear();
    for (const auto& id : news.Names) {
      // Followed before it is examined: a change after this is reported.
      const bool followed = c.watch->Follow(id);
      auto f = StampFolder(folder, id, kJobFile);
      if (!f) {
        auto it = c.entries.find(id);
        if (it != c.entries.end()) {
          if (it->second.job) gone.push_back(it->second.job);
          changed = changed || it->second.job;
          c.entries.erase(it);
          ++c.indexBehind;
        }
        continue;
      }
      auto& e = c.entries[id];
      e.followed = followed;
      examine(id, e, f->Stamp);
      if (!vouched(e)) c.unvouched.push_back(id);
    }
  } else {
    auto folders = StampFolders(folder, kJobFile);
    if (!folders) {
      c.complete = false;
      return common::Fail(folders.error());
    }
    const uint64_t listing = ++c.listing;
    if (c.watch) {
      // Folders not followed yet are followed from now on, and examined once
      // more after that, since a change between the stamp above and the
      // watch went unreported. Many at once (the first listing of a history
      // of years) take one more reading of the whole folder.
      std::vector<size_t> followedNow;
      for (size_t i = 0; i < folders->size(); ++i) {
        auto& e = c.entries[(*folders)[i].Name];
        if (!e.followed && (e.followed = c.watch->Follow((*folders)[i].Name))) followedNow.push_back(i);
      }
      if (followedNow.size() <= 64) {
        for (size_t i : followedNow) {
          if (auto again = StampFolder(folder, (*folders)[i].Name, kJobFile)) (*folders)[i].Stamp = again->Stamp;
        }
      } else if (auto again = StampFolders(folder, kJobFile)) {
        std::unordered_map<std::string_view, const std::optional<FileStamp>*> now;
        now.reserve(again->size());
        for (const auto& f : *again) now.emplace(f.Name, &f.Stamp);
        for (size_t i : followedNow) {
          if (auto it = now.find((*folders)[i].Name); it != now.end()) (*folders)[i].Stamp = *it->second;
        }
      }
    }
    for (auto& [id, stamp] : *folders) {
      auto& e = c.entries[id];
      e.seen = listing;
      examine(id, e, stamp);
    }
    std::erase_if(c.entries, [&](const auto& kv) {
      c.mu.AssertHeld();  // runs inside erase_if, under the caller's lock
      if (kv.second.seen == listing) return false;
      if (kv.second.job) gone.push_back(kv.second.job);
      ++c.indexBehind;
      return true;
    });
    c.complete = c.watch != nullptr;
    c.ordered.clear();
    c.unvouched.clear();
    for (const auto& [id, e] : c.entries) {
      if (e.job) c.ordered.push_back(e.job);
      if (!vouched(e)) c.unvouched.push_back(id);
    }
    std::sort(c.ordered.begin(), c.ordered.end(), [](const auto& a, const auto& b) { return NewestFirst(*a, *b); });
    changed = !gone.empty() || !come.empty();
    full = true;
  }
  if (!full && changed) {
    auto newer = [](const auto& a, const auto& b) { return NewestFirst(*a, *b); };
    if (!gone.empty()) {
      std::sort(gone.begin(), gone.end());
      std::erase_if(c.ordered, [&gone](const auto& j) { return std::binary_search(gone.begin(), gone.end(), j); });
    }
    if (come.size() > 64) {
      c.ordered.insert(c.ordered.end(), come.begin(), come.end());
      std::sort(c.ordered.begin(), c.ordered.end(), newer);
    } else {
      for (auto& job : come) c.ordered.insert(std::upper_bound(c.ordered.begin(), c.ordered.end(), job, newer), job);
    }
  }
  if (changed) {
    summaryCache::delta d;
    d.from = c.version;
    d.to = c.version = ++listingNumbers;
    c.recentJobs += gone.size() + come.size();
    d.gone = std::move(gone);
    d.come = std::move(come);
    c.recent.push_back(std::move(d));
    while (c.recent.size() > kRecentListings || (c.recent.size() > 1 && c.recentJobs > kRecentJobs)) {
      c.recentJobs -= c.recent.front().gone.size() + c.recent.front().come.size();
      c.recent.pop_front();
    }
  }
  // An empty store has nothing to spare a start: no index for it.
  if (c.indexBehind >= kIndexSlack && !c.entries.empty()) writeIndex();
  return common::Ok();
}

Result<std::vector<std::shared_ptr<const Job>>> Store::ListSummaries() const {
  common::MutexLock lock(cache_->mu);
  INK_RETURN_IF_ERROR(refreshSummaries());
  return cache_->ordered;
}

Result<SummaryChanges> Store::SummaryChangesSince(uint64_t since) const {
  const summaryCache& c = *cache_;
  common::MutexLock lock(c.mu);
  INK_RETURN_IF_ERROR(refreshSummaries());
  SummaryChanges out;
  out.Listing = c.version;
  if (since == c.version) return out;
  auto first = std::find_if(c.recent.begin(), c.recent.end(), [since](const auto& d) { return d.from == since; });
  if (first == c.recent.end()) {
    out.Everything = true;
    out.Come = c.ordered;
    return out;
  }
  // A summary that came and went again within these listings is in neither list.
  std::vector<std::shared_ptr<const Job>> gone, come;
  for (auto d = first; d != c.recent.end(); ++d) {
    gone.insert(gone.end(), d->gone.begin(), d->gone.end());
    come.insert(come.end(), d->come.begin(), d->come.end());
  }
  std::sort(gone.begin(), gone.end());
  std::sort(come.begin(), come.end());
  std::set_difference(gone.begin(), gone.end(), come.begin(), come.end(), std::back_inserter(out.Gone));
  std::set_difference(come.begin(), come.end(), gone.begin(), gone.end(), std::back_inserter(out.Come));
  return out;
}

std::shared_ptr<const Job> Store::ListedSummary(std::string_view id) const {
  common::MutexLock lock(cache_->mu);
  auto it = cache_->entries.find(std::string(id));
  return it == cache_->entries.end() ? nullptr : it->second.job;
}

void Store::SetSettleTime(std::chrono::nanoseconds t) {
  common::MutexLock lock(cache_->mu);
  cache_->settle = t;
}

void Store::UseChangeNotifications(bool on) {
  common::MutexLock lock(cache_->mu);
  cache_->notifications = on;
  if (!on) {
    cache_->watch.reset();
    cache_->complete = false;
    for (auto& [id, e] : cache_->entries) e.followed = false;
  }
}

std::string Store::Active() const {
  auto data = common::ReadFile(dir_ / kStateFile);
  if (!data) return "";
  auto j = common::ParseJson(*data);
  if (!j || !j->is_object()) return "";
  std::string id;
  if (!ReadField(*j, "active", id) || id.empty()) return "";
  if (!LoadJob(id)) return "";
  return id;
}

Result<void> Store::SetActive(std::string_view id) const {
  Json j = Json::object();
  j["active"] = std::string(id);
  return files_->WriteAtomic(dir_ / kStateFile, common::DumpJson(j));
}

}  // namespace inkhaven::jobs
