// The readings log of a job (readings.jsonl): every reading that differs
// from the one before, as one compact JSON line, plus connection events.
//
// Three kinds of line, each ending in a line feed:
//   full    {"t":T,"full":true,"keys":[[..],..],"fr":[..],"st":"..","alt":"..","md":".."}
//   change  {"t":T,"k":[[unit,key,value],..],"f":[[unit,value],..]} (+ "st"/"alt"/"md" when changed)
//   event   {"t":T,"ev":"disconnected","note":".."}
// T is local time with exactly three fraction digits: 2024-03-15T14:25:31.123+01:00.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/mutex.hpp"
#include "common/error.hpp"
#include "common/json.hpp"
#include "common/time.hpp"
#include "records/reading.hpp"

namespace inkhaven::jobs {

namespace fs = std::filesystem;
using common::Json;
using common::Result;

// The longest line a replay reads; a longer one is skipped as damaged.
inline constexpr size_t kMaxLogLine = 4 << 20;

// One replayed line.
struct Entry {
  common::Time Time;  // zero for a damaged line
  std::string Kind;   // "full", "change" or "event"
  int Changes = 0;    // change: triples + pairs
  std::string Event;  // event kind; "damaged-line" for a line that could not be used
  std::string Note;   // event text; the reason for a damaged line
  // Full and change lines: the complete reading as of this line.
  std::optional<records::Snapshot> State;
};

// {"time","kind","changes"[,"event"][,"note"]}; the state is not written.
Json ToJson(const Entry& e);

// Replays a log. A missing file is an empty log. Lines that do not decode,
// whose time does not parse or whose change does not fit the reading before
// become "damaged-line" events with their line number; later lines still
// apply. Other open and read errors are returned.
Result<std::vector<Entry>> ReadLog(const fs::path& path);

class Log {
 public:
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  const fs::path& Path() const { return path_; }
  // A private copy of the last reading recorded or replayed.
  std::optional<records::Snapshot> Last() const;

  // Appends `s` when it differs from the last reading: as a full line when
  // there is none or its shape changed, else as a change line. An empty Alt or
  // Modes takes the last reading's. Returns whether a line was written. When
  // the append fails the last reading stays, so the next reading is compared
  // with the same state again.
  Result<bool> Record(const records::Snapshot& s);

  // Appends an event line; the last reading is not touched.
  Result<void> Event(const common::Time& t, const std::string& kind, const std::string& text);

 private:
  friend Result<std::shared_ptr<Log>> OpenLog(const fs::path& path);
  explicit Log(fs::path path) : path_(std::move(path)) {}

  mutable common::Mutex mu_;
  fs::path path_;
  std::optional<records::Snapshot> last_ GUARDED_BY(mu_);
};

// Opens the log at `path`, restoring the last reading from the file (a
// missing file is an empty log). A replay error is returned.
Result<std::shared_ptr<Log>> OpenLog(const fs::path& path);

}  // namespace inkhaven::jobs
