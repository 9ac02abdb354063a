/*
 * Keeps a log of readings as one JSON object per line and rebuilds the readings from it. A full
 * line holds a whole reading; a change line holds only what differs from the reading before it, so
 * it makes sense only in file order after a full line. Event lines leave the current reading
 * untouched. ReadLog replays the file, OpenLog takes the last state from that replay, and
 * Log::Record compares each new reading with it to choose what to append. The Store methods replay
 * the log again to settle a job's final values.
 */
#include "jobs/readlog.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/fileio.hpp"
#include "common/files.hpp"
#include "jobs/store.hpp"
#include "records/json_fields.hpp"

namespace inkhaven::jobs {
namespace {

using records::ReadField;
using records::Snapshot;

// One line of the log as read back.
struct LogRecord {
  common::Time t;
  bool full = false;
  std::vector<std::vector<int>> keys;
  std::vector<int> fr;
  // Items are {unit, key, value}, with unit and key counted from 1.
  std::vector<std::array<int, 3>> k;
  // Items are {unit, value}, with unit counted from 1.
  std::vector<std::array<int, 2>> f;
  // In a change line an absent field keeps the previous text, while an empty string replaces it.
  std::optional<std::string> st, alt, md;
  std::string ev, note;
};

// Reads a list of number lists and insists on N numbers in each, so that applyChange can unpack
// the items without checking their size.
template <size_t N>
Result<void> DecodeTuples(const Json& obj, const char* key, std::vector<std::array<int, N>>& out) {
  std::vector<std::vector<int>> raw;
  if (auto r = ReadField(obj, key, raw); !r) return r;
  out.clear();
  for (const auto& item : raw) {
    if (item.size() != N) return common::Failf("\"{}\": want {} numbers per item", key, N);
    std::array<int, N> a{};
    std::copy(item.begin(), item.end(), a.begin());
    out.push_back(a);
  }
  return common::Ok();
}

Result<LogRecord> DecodeLine(std::string_view line) {
  INK_ASSIGN_OR_RETURN(auto j, common::ParseJson(line));
  INK_RETURN_IF_ERROR(records::RequireObject(j));
  LogRecord rec;
  std::string t;
  // The braced list runs all the reads in order before the loop looks at the results, so the error
  // returned is that of the first failing field.
  for (auto r : {ReadField(j, "t", t), ReadField(j, "full", rec.full), ReadField(j, "keys", rec.keys),
                 ReadField(j, "fr", rec.fr), DecodeTuples(j, "k", rec.k), DecodeTuples(j, "f", rec.f),
                 ReadField(j, "st", rec.st), ReadField(j, "alt", rec.alt), ReadField(j, "md", rec.md),
                 ReadField(j, "ev", rec.ev), ReadField(j, "note", rec.note)}) {
    INK_RETURN_IF_ERROR(r);
  }
  INK_ASSIGN_OR_RETURN(rec.t, common::ParseRFC3339(t));
  return rec;
}

// Sets no State, so OpenLog and FinalFromReadings pass over such an entry.
Entry Damaged(std::string note) {
  Entry e;
  e.Kind = "event";
  e.Event = "damaged-line";
  e.Note = std::move(note);
  return e;
}

// Applies a change line to a copy of `cur`; nothing when it does not fit.
std::optional<Snapshot> applyChange(const std::optional<Snapshot>& cur, const LogRecord& rec) {
  if (!cur) return std::nullopt;
  // Working on a copy means that a bad item late in the line cannot leave `cur` half changed.
  Snapshot next = cur->Clone();
  for (const auto& [unit, key, value] : rec.k) {
    if (unit < 1 || static_cast<size_t>(unit) > next.Keys.size()) return std::nullopt;
    auto& row = next.Keys[static_cast<size_t>(unit - 1)];
    if (key < 1 || static_cast<size_t>(key) > row.size()) return std::nullopt;
    row[static_cast<size_t>(key - 1)] = value;
  }
  for (const auto& [unit, value] : rec.f) {
    if (unit < 1 || static_cast<size_t>(unit) > next.FR.size()) return std::nullopt;
    next.FR[static_cast<size_t>(unit - 1)] = value;
  }
  next.Time = rec.t;
  if (rec.st) next.Status = *rec.st;
  if (rec.alt) next.Alt = *rec.alt;
  if (rec.md) next.Modes = *rec.md;
  return next;
}

// Reads a file line by line (a final line without a line feed counts; a
// carriage return before the line feed is dropped). A line longer than
// kMaxLogLine is reported as `too_long`, its text not kept, so that a damaged
// file cannot make the reader hold more than one line's worth of memory.
class LineReader {
 public:
  // The reader neither owns the descriptor nor copies the path; both must outlive it.
  LineReader(int fd, const fs::path& path) : fd_(fd), path_(path) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // True with the next line; false at the end of the file; or a read error.
  Result<bool> Next(std::string& line, bool& too_long) {
    line.clear();
    too_long = false;
    bool any = false;
    for (;;) {
      while (pos_ < len_) {
        const char* start = buf_.data() + pos_;
        const char* nl = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
        size_t n = nl ? static_cast<size_t>(nl - start) : len_ - pos_;
        // Checked before appending, for each piece of the line. Once set, too_long makes later
        // pieces be skipped up to the line feed, so an oversized line still counts as one line and
        // the next starts in the right place.
        if (!too_long && line.size() + n > kMaxLogLine) {
          too_long = true;
          line.clear();
        }
        if (!too_long) line.append(start, n);
        pos_ += n;
        any = any || n > 0;
        if (nl) {
          ++pos_;
          if (!line.empty() && line.back() == '\r') line.pop_back();
          return true;
        }
      }
      // Reached when the buffer is used up, possibly in mid-line: with "ab" at its end and "c\n"
      // in the next read, `line` keeps "ab" and becomes "abc".
      ssize_t got = ::read(fd_, buf_.data(), buf_.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        return common::Fail(common::PathError("read", path_, errno));
      }
      pos_ = 0;
      len_ = static_cast<size_t>(got);
      if (got == 0) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // True only if bytes came after the last line feed, so a file ending in one yields no
        // extra empty line.
        return any;
      }
    }
  }

 private:
  int fd_;
  const fs::path& path_;
  std::array<char, 65536> buf_{};
  size_t pos_ = 0, len_ = 0;
};

std::string LogTime(const common::Time& t) { return common::FormatRFC3339Millis(t); }

// Appends one line, starting a new line first when an earlier write was torn.
Result<void> appendLine(const fs::path& path, const Json& record) {
  std::string line = common::DumpJson(record);
  line += '\n';
  // Reading is needed to inspect the last byte; O_APPEND puts the writes at the end whatever the
  // read position.
  int fd = common::fileio::OpenFile(path, O_RDWR | O_APPEND | O_CREAT, 0644);
  if (fd < 0) return common::Fail(common::PathError("open", path, errno));
  Result<void> result = common::Ok();
  int64_t size = common::fileio::FileSizeOf(fd);
  if (size < 0) {
    result = common::Fail(common::PathError("stat", path, errno));
  } else if (size > 0) {
    char last = 0;
    long n = common::fileio::ReadAt(fd, &last, 1, size - 1);
    if (n != 1) {
      result = common::Fail(common::PathError("read", path, n < 0 ? errno : EIO));
    } else if (last != '\n') {
      // If the file ends in a torn {"t":"20, the added line feed confines the damage to that line;
      // without it the new record would be glued on and lost as well.
      line.insert(line.begin(), '\n');
    }
  }
  if (result && common::WriteFailsForTesting(path)) result = common::Fail(common::PathError("write", path, ENOSPC));
  // write may take only part of the data, so the loop goes on from `done`. A return of 0 sets no
  // errno and is reported as EIO.
  for (size_t done = 0; result && done < line.size();) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      result = common::Fail(common::PathError("write", path, n < 0 ? errno : EIO));
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Closes after a failure too, but an earlier error takes precedence over one from close.
  if (::close(fd) != 0 && result) result = common::Fail(common::PathError("close", path, errno));
  return result;
}

}  // namespace

Json ToJson(const Entry& e) {
  Json j = Json::object();
  j["time"] = e.Time.IsZero() ? std::string("0001-01-01T00:00:00Z") : common::FormatRFC3339(e.Time);
  j["kind"] = e.Kind;
  j["changes"] = e.Changes;
  common::SetIfNotEmpty(j, "event", e.Event);
  common::SetIfNotEmpty(j, "note", e.Note);
  return j;
}

Result<std::vector<Entry>> ReadLog(const fs::path& path) {
  int fd = common::fileio::OpenFile(path, O_RDONLY);
  if (fd < 0) {
    if (errno == ENOENT) return std::vector<Entry>{};
    return common::Fail(common::PathError("open", path, errno));
  }
  // Closes the descriptor on every way out, including the early return when a read fails.
  struct CloseAtEnd {
    int fd;
    ~CloseAtEnd() { ::close(fd); }
  } close_at_end{fd};
  LineReader reader(fd, path);
  std::vector<Entry> out;
  std::optional<Snapshot> cur;
  std::string line;
  bool too_long = false;
  // Damaged lines are counted too, so the number in a note is the line's place in the file.
  for (int n = 1;; ++n) {
    INK_ASSIGN_OR_RETURN(const bool more, reader.Next(line, too_long));
    if (!more) break;
    auto rec = too_long ? Result<LogRecord>(common::Fail(common::Error("line too long"))) : DecodeLine(line);
    if (!rec) {
      out.push_back(Damaged(fmt::format("line {} skipped", n)));
      continue;
    }
    Entry e;
    // A line with an event name is an event even if it also carries reading fields, and `cur`
    // stays as it was.
    if (!rec->ev.empty()) {
      e.Time = rec->t;
      e.Kind = "event";
      e.Event = rec->ev;
      e.Note = rec->note;
    } else if (rec->full) {
      Snapshot s;
      s.Time = rec->t;
      s.Keys = std::move(rec->keys);
      s.FR = std::move(rec->fr);
      s.Status = rec->st.value_or("");
      s.Alt = rec->alt.value_or("");
      s.Modes = rec->md.value_or("");
      // Copied before `s` is moved into the entry, since later change lines build on it.
      cur = s;
      e.Time = rec->t;
      e.Kind = "full";
      e.State = std::move(s);
    } else {
      auto next = applyChange(cur, *rec);
      // `cur` keeps the last state that fitted, and the following change lines are applied to
      // that.
      if (!next) {
        out.push_back(Damaged(fmt::format("line {} skipped: change does not fit the last full reading", n)));
        continue;
      }
      cur = *next;
      e.Time = rec->t;
      e.Kind = "change";
      // Counts key and FR values only: two k items and one f item give 3, a change of status alone
      // gives 0.
      e.Changes = static_cast<int>(rec->k.size() + rec->f.size());
      e.State = std::move(*next);
    }
    out.push_back(std::move(e));
  }
  return out;
}

Result<std::shared_ptr<Log>> OpenLog(const fs::path& path) {
  INK_ASSIGN_OR_RETURN(auto entries, ReadLog(path));
  std::shared_ptr<Log> log(new Log(path));
  // Searching from the end finds the newest entry with a state, skipping events and damaged lines.
  // If there is none, last_ stays empty and the first Record writes a full line.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->State) {
      log->last_ = std::move(it->State);
      break;
    }
  }
  return log;
}

std::optional<Snapshot> Log::Last() const {
  std::lock_guard lock(mu_);
  return last_;
}

// Returns false without writing when nothing but the time differs from last_. The lock is held
// across comparing, appending and updating, so that each change line builds on the line before it.
Result<bool> Log::Record(const Snapshot& reading) {
  std::lock_guard lock(mu_);
  Snapshot s = reading.Clone();
  if (last_) {
    // An empty Alt or Modes counts as not reported and takes the previous text, so it never shows
    // up as a change.
    if (s.Alt.empty()) s.Alt = last_->Alt;
    if (s.Modes.empty()) s.Modes = last_->Modes;
  }
  Json rec = Json::object();
  rec["t"] = LogTime(s.Time);
  // The comparisons below index last_ with the positions of `s`, so a reading of another shape
  // must go out as a full line.
  if (!last_ || !last_->SameShape(s)) {
    rec["full"] = true;
    if (!s.Keys.empty()) rec["keys"] = s.Keys;
    if (!s.FR.empty()) rec["fr"] = s.FR;
    rec["st"] = s.Status;
    rec["alt"] = s.Alt;
    rec["md"] = s.Modes;
  } else {
    Json k = Json::array();
    for (size_t u = 0; u < s.Keys.size(); ++u) {
      for (size_t i = 0; i < s.Keys[u].size(); ++i) {
        // Positions are written from 1: a new value 30 at u 0, i 4 becomes [1,5,30], which
        // applyChange turns back into indexes 0 and 4.
        if (s.Keys[u][i] != last_->Keys[u][i]) k.push_back({u + 1, i + 1, s.Keys[u][i]});
      }
    }
    Json f = Json::array();
    for (size_t u = 0; u < s.FR.size(); ++u) {
      if (s.FR[u] != last_->FR[u]) f.push_back({u + 1, s.FR[u]});
    }
    if (!k.empty()) rec["k"] = std::move(k);
    if (!f.empty()) rec["f"] = std::move(f);
    if (s.Status != last_->Status) rec["st"] = s.Status;
    if (s.Alt != last_->Alt) rec["alt"] = s.Alt;
    if (s.Modes != last_->Modes) rec["md"] = s.Modes;
    if (rec.size() == 1) return false;  // only the time: nothing changed
  }
  INK_RETURN_IF_ERROR(appendLine(path_, rec));
  // Updated only after the append succeeded; otherwise later change lines would build on a reading
  // the log does not hold.
  last_ = std::move(s);
  return true;
}

Result<void> Log::Event(const common::Time& t, const std::string& kind, const std::string& text) {
  std::lock_guard lock(mu_);
  Json rec = Json::object();
  rec["t"] = LogTime(t);
  rec["ev"] = kind;
  common::SetIfNotEmpty(rec, "note", text);
  return appendLine(path_, rec);
}

// --- Final settings, kept with the store ---

Result<Final> Store::FinalFromReadings(const Job& job) const {
  INK_ASSIGN_OR_RETURN(auto entries, ReadLog(ReadingsPath(job.ID)));
  int readings = 0, resets = 0;
  const Entry* last = nullptr;
  for (const auto& e : entries) {
    if (!e.State) continue;
    ++readings;
    if (e.State->IsReset()) {
      ++resets;
    } else {
      // Ends up at the newest reading that is not a reset. The pointer stays valid because
      // `entries` is not changed afterwards.
      last = &e;
    }
  }
  Final f;
  f.SkippedResets = resets;
  // Includes the resets: five readings, two of them resets, give Readings 5 and SkippedResets 2.
  f.Readings = readings;
  if (last != nullptr) {
    f.Time = last->Time;
    f.Keys = last->State->Keys;
    f.FR = last->State->FR;
    f.Source = "readings";
    return f;
  }
  // Used only when the log has no reading other than resets; a log that cannot be read has already
  // returned its error above.
  if (job.After && !job.After->IsReset()) {
    f.Time = job.After->Time;
    f.Keys = job.After->Keys;
    f.FR = job.After->FR;
    f.Source = "verify";
    return f;
  }
  return common::Failf("no usable reading for this job");
}

Result<void> Store::CloseJob(Job& job, const common::Time& t) const {
  // A failure here does not stop the closing: job.Final keeps what it had, and the job is still
  // stamped and saved.
  if (auto f = FinalFromReadings(job)) job.Final = std::move(*f);
  job.ClosedAt = t;
  return SaveJob(job);
}

}  // namespace inkhaven::jobs
