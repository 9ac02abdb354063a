// The job history on disk: one folder per job sent to the press, with its
// record (job.json), stored input files and readings log, plus state.json
// naming the active job.
//
//   D/jobs/ID/job.json          the job record
//   D/jobs/ID/readings.jsonl    the job's readings log
//   D/jobs/ID/input.ppf.gz      the PPF, when kept
//   D/jobs/ID/<DEM name>        the DEM as produced
//   D/unassigned/readings.jsonl readings taken while no job was active
//   D/state.json                {"active":"ID"}
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/time.hpp"
#include "records/curve.hpp"
#include "records/reading.hpp"
#include "records/send_status.hpp"

namespace inkhaven::jobs {

namespace fs = std::filesystem;
using common::Error;
using common::Json;
using common::Result;
using common::Time;

// A file of the job: what was given and, when stored, under which name.
struct FileRef {
  std::string Name;          // the file's name as given
  std::string OriginalPath;  // where it was read from; may be empty
  int64_t Size = 0;          // bytes before any compression
  std::string SHA256;        // of the bytes before any compression, lower-case hex
  std::string Stored;        // file name inside the job folder; empty when not stored

  friend bool operator==(const FileRef&, const FileRef&) = default;
};

// The plan for one press unit.
struct UnitPlan {
  int Unit = 0;                 // press unit number, from 1
  std::string Colour;           // colour printed on the unit
  std::vector<int> DEM;         // DEM value per key
  std::vector<double> Base;     // openings from the tone curve alone
  std::vector<double> Learned;  // openings with the learning model; may be empty
  std::vector<int> Planned;     // openings proposed to the operator
  std::vector<int> Sent;        // openings actually sent

  friend bool operator==(const UnitPlan&, const UnitPlan&) = default;
};

// The settings the operator finally printed with.
struct Final {
  common::Time Time;                   // when that reading was taken
  std::vector<std::vector<int>> Keys;  // key openings per unit
  std::vector<int> FR;                 // fountain-roller value per unit
  std::string Source;                  // "readings" or "verify"
  int SkippedResets = 0;               // readings in the log with every key 0
  int Readings = 0;                    // readings (full and change lines) in the log

  friend bool operator==(const Final&, const Final&) = default;
};

// The job record, job.json.
struct Job {
  std::string ID;  // the folder name
  std::string Name;
  Time Created;
  bool Simulation = false;
  std::string Port;
  FileRef PPF;
  FileRef DEM;
  int64_t FileID = 0;
  int64_t Seed = 0;
  int Zones = 0;
  std::vector<UnitPlan> Units;
  records::Curves Curves;
  bool LearningApplied = false;
  std::optional<records::Snapshot> Before;  // the reading just before sending
  std::vector<std::vector<int>> SentKeys;
  std::vector<int> SentFR;
  records::JobStatus Status;  // Sending, then the send outcome's status
  std::string Message;
  std::optional<Time> SentAt;
  std::vector<std::string> Mismatches;
  std::vector<std::string> Trace;
  std::string ExportNote;
  std::vector<std::string> Warnings;  // what of the send could not be saved
  std::optional<records::Snapshot> After;  // the check read after sending
  std::optional<jobs::Final> Final;
  std::optional<Time> ClosedAt;

  friend bool operator==(const Job&, const Job&) = default;
};

// The message of a job whose send ended but whose outcome could not be saved.
inline constexpr const char* kOutcomeUnsavedNote =
    "The send ended, but its outcome could not be saved in the data folder. Check the panel.";

Json ToJson(const FileRef& f);
Json ToJson(const UnitPlan& u);
Json ToJson(const Final& f);
// Keys in their fixed order; empty optional members left out.
Json ToJson(const Job& job);
// Tolerant of missing members and null lists; wrong types are errors.
Result<Job> JobFromJson(const Json& j);

// Newest first; ties by ID descending. The order of ListJobs and ListSummaries.
bool NewestFirst(const Job& a, const Job& b);

// What the summary listing gained and lost since an earlier listing.
struct SummaryChanges {
  uint64_t Listing = 0;                          // to give back as `since` next time
  bool Everything = false;                       // `since` is unknown here or too old: Come is the whole listing
  std::vector<std::shared_ptr<const Job>> Gone;  // summaries no longer listed
  std::vector<std::shared_ptr<const Job>> Come;  // summaries listed since, in no particular order
};

class Store {
 public:
  ~Store();
  // Opens (creating with parents when missing) the folder and its "jobs" and
  // "unassigned" sub-folders. Creation errors are returned unchanged.
  static Result<std::shared_ptr<Store>> Open(const fs::path& dir);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const fs::path& Dir() const { return dir_; }
  fs::path JobDir(std::string_view id) const;
  // D/jobs/ID/readings.jsonl, or D/unassigned/readings.jsonl for "".
  fs::path ReadingsPath(std::string_view id) const;

  // Creates the folder of a new job named by `t` in local time and the safe
  // name ("20240315-142530_Spring flyer 4_4"), adding "_2", "_3"... when taken.
  // Returns the job with ID, Name and Created; nothing is written into it yet.
  Result<Job> NewJob(const std::string& name, const Time& t);

  // Writes job.json of job.ID atomically (one-space indentation).
  Result<void> SaveJob(const Job& job) const;

  // Room for the records of a send's outcome. The disk may fill up while the
  // keys go out (the PPF copy is written meanwhile), and the outcome must
  // still be saved: ReserveOutcomeSpace, before the send, writes
  // "outcome.reserve" of kOutcomeReserve bytes into the job folder;
  // ReleaseOutcomeSpace, once the keys went out, empties it and renames it
  // "outcome.unsaved" (neither needs room), which frees the space for the
  // records; OutcomeSaved removes it once job.json holds the outcome. A job
  // still "sending" with "outcome.unsaved" in its folder is one whose send
  // ended but whose outcome could not be saved, not one cut short by a stop:
  // LoadJob gives it kOutcomeUnsavedNote as its message.
  Result<void> ReserveOutcomeSpace(std::string_view id) const;
  void ReleaseOutcomeSpace(std::string_view id) const;
  void OutcomeSaved(std::string_view id) const;
  static constexpr int64_t kOutcomeReserve = 256 << 10;

  // Records a file of the job with its size and SHA-256 and writes it into
  // the job folder: gzip-compressed (best level, the name in the gzip header)
  // as "input.ppf.gz" when `compress`, else under storedName(name). Returns the
  // reference with Stored set, or the error.
  Result<FileRef> StoreFile(std::string_view id, const std::string& name, const std::string& sourcePath,
                            std::string_view bytes, bool compress) const;

  // The job in folder `id`. Ids that are empty or hold "/", a backslash or
  // ".." are refused with "invalid job id %q"; the folder name is the ID
  // whatever the file says.
  Result<Job> LoadJob(std::string_view id) const;

  // Every job that loads, newest first (ties: ID descending). Folders that do
  // not load are left out.
  Result<std::vector<Job>> ListJobs() const;

  // The same jobs in the same order as ListJobs, as summaries: each record
  // without Before, After, Trace, Mismatches, Curves, SentKeys, SentFR and
  // without the Base, Learned and Planned lists of its units (what the job
  // list and the learning model never look at). Summaries are kept in memory
  // between calls and reused while job.json keeps its identity, size and
  // times and had not changed for the settle time when it was read; any other
  // job.json is read again, so the result is always what reading every file
  // would give. The returned summaries never change.
  Result<std::vector<std::shared_ptr<const Job>>> ListSummaries() const;

  // Lists the summaries as ListSummaries does and tells what changed since
  // the listing `since` (0 for none): a reader that keeps what it drew from
  // the summaries follows the history at the cost of its changes only. Only
  // the most recent changes are kept; a reader further behind, or one that
  // names a listing of another store, is given everything.
  Result<SummaryChanges> SummaryChangesSince(uint64_t since) const;

  // The summary of job `id` as the last listing found it; null when it
  // found none.
  std::shared_ptr<const Job> ListedSummary(std::string_view id) const;

  // How long after its last change a job.json must have stayed untouched
  // before its stamp alone vouches for its summary (default 2 s): within the
  // file system's time resolution a rewrite can keep every stamp.
  void SetSettleTime(std::chrono::nanoseconds t);

  // Whether ListSummaries takes the system's change notifications where it
  // gives them reliably (on by default): with them a listing examines only
  // the folders that changed; without them, every folder at every listing.
  void UseChangeNotifications(bool on);

  // The active job's id, or "" when there is none or it does not load.
  std::string Active() const;
  // Writes state.json; "" clears the active job.
  Result<void> SetActive(std::string_view id) const;

  // The settings the operator finally printed with: the last reading in the
  // job's log that is not a restart (all keys 0), else the job's check read
  // after sending when that is not a restart; "no usable reading for this job"
  // otherwise.
  Result<jobs::Final> FinalFromReadings(const Job& job) const;

  // Sets the job's final settings (when they can be worked out) and ClosedAt,
  // then saves it; returns the save's error.
  Result<void> CloseJob(Job& job, const Time& t) const;

 private:
  struct summaryCache;
  explicit Store(fs::path dir);
  // Brings the cache up to date with the folders; the caller holds its lock.
  Result<void> refreshSummaries() const;
  // Fills the cache from the summary index file, when there is a sound one;
  // writes it from the cache. The caller holds the cache's lock.
  void readIndex() const;
  void writeIndex() const;

  fs::path dir_;
  std::mutex mu_;  // serialises NewJob
  const std::unique_ptr<summaryCache> cache_;
};

}  // namespace inkhaven::jobs
