// The records the page sees: application state, job rows and details,
// prepared jobs, send results and the learning view, with their JSON forms
// (keys in the order the page reads them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.hpp"
#include "common/json.hpp"
#include "common/time.hpp"
#include "common/version.hpp"
#include "jobs/store.hpp"
#include "learn/learn.hpp"
#include "press/press.hpp"
#include "records/curve.hpp"
#include "records/unit_keys.hpp"

namespace inkhaven::app {

inline constexpr const char* kVersion = common::kVersion;

// The largest PPF a job may have, opened from a file or dropped on the page:
// what 256 MiB of Base64, the most an upload may carry, decodes to.
inline constexpr int64_t kMaxPPFBytes = (int64_t{256} << 20) / 4 * 3;

// One row of the job list.
struct JobSummary {
  std::string ID;
  std::string Name;
  common::Time Created;
  std::optional<common::Time> SentAt;
  records::JobStatus Status;
  std::string Message;
  bool Simulation = false;
  bool Active = false;
  bool Closed = false;
  bool HasFinal = false;
  int KeysChanged = 0;
  bool Learning = false;
  // For finding a job in the list ("fileId", "demName").
  int64_t FileID = 0;
  std::string DEMName;
};

// The page's job list, "ListJobRows" (simulation flag, listing held, active
// job shown), answered as this JSON object:
//
//   {"listing": N, "everything": bool, "active": "ID", "gone": ["ID", ...],
//    "rows": [[id, name, created, sentAt or null, status, message, closed,
//              hasFinal, keysChanged, learning, fileId, demName], ...]}
//
// A row holds a JobSummary's values in its order, without "simulation" (the
// flag asked for) and "active" (its id equals "active"). With "everything"
// the rows are the whole list, newest first, and the page drops what it held;
// otherwise it removes the rows named in "gone" and then puts in each row of
// "rows" in place of the row of its id, if any. Those rows are the jobs made,
// saved or changed on disk since listing `since`, the active job's row (its
// changed keys follow the press), and the row of the active job the page
// showed when another is active now. "listing" is the `since` of the next call.
// At 25,000 jobs the whole list is a third of ListJobs's text, and a
// reading's call sends one row.

// Payload of the "tracked" event.
struct TrackedInfo {
  std::string JobID;  // empty when the reading went to the unassigned log
  common::Time Time;
  bool Changes = false;
};

struct AppState {
  std::string Version = kVersion;
  std::string OS;
  app::Settings Settings;
  press::State Machine;
  std::optional<JobSummary> Active;
  std::string DataDir;
  std::string StoreError;
  std::string SettingsError;
  // The most recently made job of either track ("newestJob": id and
  // simulation flag), so that History can open on the side used last.
  struct Newest {
    std::string ID;
    bool Simulation = false;
  };
  std::optional<Newest> NewestJob;
  // While the press is not connected and the last connection was the
  // simulation: the last job the simulation loaded ("simulationEnded").
  std::optional<JobSummary> SimulationEnded;
  std::string DataWarning;  // records that could not be saved in the data folder
};

// One unit of a prepared job: its key values and whether they were planned
// from the learned corrections.
struct PreparedUnit : records::UnitKeys {
  bool LearningUsed = false;
};

// Where each ink key's zone lies on the job's image, as the conversion
// walked the keys over it ("keyZones"): the keys, their widths in image lines
// (first, normal, last), the walk (first key, last key, step and the line
// offsets inside the first and the last key) and how the preview shows the
// image. The page works out the stripes from it.
struct KeyZones {
  int Keys = 0;
  int64_t Lines = 0;  // the image's length along the key axis
  int64_t WidthFirst = 0, WidthNormal = 0, WidthLast = 0;
  int64_t Start = 0, End = 0;
  int Step = 1;
  int64_t RowStart = 0, RowEnd = 0;
  // The preview's left edge shows the image's last line on the key axis.
  bool PreviewReversed = false;
  // DEM key j is walked key j (else walked key Keys + 1 - j).
  bool Key1Leftmost = true;
};

// The job whose final values a prepared job starts from ("repeatOf").
struct RepeatSource {
  std::string JobID;
  std::string JobName;
  common::Time When;  // sent, or made when never sent
  bool Simulation = false;
  // Units planned from that job; the others from the curves (no final
  // values for them, or another colour on the unit now).
  std::vector<int> Units;
};

struct Prepared {
  std::string ID;
  std::string PPFName;
  std::string PPFPath;
  int64_t PPFSize = 0;
  std::string JobName;
  std::string DEMName;
  int64_t FileID = 0;
  int64_t Seed = 0;
  std::string SeedTime;
  int Zones = 0;
  std::string PreviewPng;
  int PreviewWidth = 0;
  int PreviewHeight = 0;
  std::vector<PreparedUnit> Units;
  std::vector<std::string> Missing;
  // Colours the DEM carries that no unit is set to ("unprinted", left out
  // when none), in the order Bk, C, M, Y.
  std::vector<std::string> Unprinted;
  std::vector<std::string> Warnings;
  std::string LearningNote;
  std::optional<app::KeyZones> KeyZones;    // "keyZones", left out when unknown
  std::optional<RepeatSource> RepeatOf;     // "repeatOf", left out for a fresh plan
};

struct SendJobRequest {
  std::string PreparedID;
  std::vector<std::vector<int>> Keys;
  // The first number in the request's keys that is no whole number within the
  // range of int, as written (row and key from 0; Keys holds 0 there), so that
  // the send can refuse it naming the unit and the key.
  struct BadKey {
    size_t Row = 0, Key = 0;
    std::string Text;
    bool Fraction = false;
  };
  std::optional<BadKey> Bad;
};

struct SendJobResult {
  std::string JobID;
  records::SendStatus Status = records::SendStatus::Refused;
  std::string Message;
  std::vector<std::string> Mismatches;
  std::vector<std::vector<int>> SentKeys;
  std::vector<int> KeptFR;
  bool Simulation = false;
  std::string ExportNote;
  bool Transmitted = false;
  std::string Warning;  // what of the send could not be saved, one sentence a line
};

struct JobUnit {
  jobs::UnitPlan Plan;
  std::vector<int> Final;   // the unit's reference row; empty when none
  std::vector<int> Change;  // Final - Sent per key both have
};

struct TimelineEntry {
  common::Time Time;
  std::string Kind;
  std::string Text;
};

struct JobDetail {
  JobSummary Summary;
  std::string Folder;
  jobs::FileRef PPF;
  jobs::FileRef DEM;
  int64_t FileID = 0;
  int64_t Seed = 0;
  std::string Port;
  std::vector<JobUnit> Units;
  std::vector<int> FRBefore;
  std::vector<int> FRFinal;
  std::string FinalSource;  // stored source, "live" for the active job, or empty
  std::optional<common::Time> FinalTime;
  int SkippedResets = 0;
  std::vector<std::string> Mismatches;
  std::vector<std::string> Trace;
  std::vector<std::string> Warnings;  // what of the send could not be saved
  std::vector<TimelineEntry> Timeline;  // the last kMaxTimeline entries, oldest first
  int Readings = 0;
};

inline constexpr size_t kMaxTimeline = 500;

struct LearningInfo {
  bool Enabled = false;
  int MinJobs = 0;
  int RealJobs = 0;
  int UsableJobs = 0;
  std::vector<learn::ColourModel> Colours;
};

common::Json ToJson(const JobSummary& s);
// A JobSummary as one row of "ListJobRows".
common::Json RowJson(const JobSummary& s);
// The compact text of ToJson(s) and of RowJson(s), the same bytes as
// common::DumpJson gives for them, written straight onto `out`: the job list
// of a history of years makes tens of thousands of them at once.
void AppendJson(std::string& out, const JobSummary& s);
void AppendRowJson(std::string& out, const JobSummary& s);
common::Json ToJson(const TrackedInfo& t);
common::Json ToJson(const AppState& s);
common::Json ToJson(const PreparedUnit& u);
common::Json ToJson(const Prepared& p);
common::Json ToJson(const SendJobResult& r);
common::Json ToJson(const JobDetail& d);
common::Json ToJson(const TimelineEntry& e);
// Adds "defaults" (the built-in curves) and "anchors".
common::Json ToJson(const LearningInfo& l);

common::Json ToJson(const KeyZones& z);

// {"preparedId": "...", "keys": [[..], ..]}; null lists read as empty.
common::Result<SendJobRequest> SendJobRequestFromJson(const common::Json& j);

}  // namespace inkhaven::app
