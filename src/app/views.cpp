/*
 * Turns the application's records into the JSON the page reads, and reads the page's send request
 * back into a struct. The ToJson overloads build Json trees and nest: a job detail calls the
 * overload for its summary and timeline entries, and the application state the one for its job
 * summaries. Job summaries also have direct text writers, AppendJson and AppendRowJson, which skip
 * the tree and must stay in step with ToJson and RowJson field by field. Nothing here keeps state
 * between calls. In the other direction, SendJobRequestFromJson checks types itself and leaves the
 * judgement of key values to the send.
 */
#include "app/views.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "common/text.hpp"
#include "records/curve.hpp"
#include "records/json_fields.hpp"

namespace inkhaven::app {
namespace {

using common::Json;

template <typename T>
Json List(const std::vector<T>& v) {
  // Starts from an explicit array because a default Json is null: an empty vector must come out as
  // [] and not as null.
  Json out = Json::array();
  for (const auto& x : v) out.push_back(x);
  return out;
}

}  // namespace

// The order of the keys here is also the order AppendJson writes by hand. A field added, moved or
// renamed in one has to change in the other, or the two texts differ.
Json ToJson(const JobSummary& s) {
  Json j = Json::object();
  j["id"] = s.ID;
  j["name"] = s.Name;
  j["created"] = records::TimeJson(s.Created);
  // A job never sent has no "sentAt" key at all; the row form cannot leave a place out and writes
  // null instead.
  if (s.SentAt) j["sentAt"] = records::TimeJson(*s.SentAt);
  j["status"] = s.Status.Text();
  j["message"] = s.Message;
  j["simulation"] = s.Simulation;
  j["active"] = s.Active;
  j["closed"] = s.Closed;
  j["hasFinal"] = s.HasFinal;
  j["keysChanged"] = s.KeysChanged;
  j["learning"] = s.Learning;
  j["fileId"] = s.FileID;
  j["demName"] = s.DEMName;
  return j;
}

Json RowJson(const JobSummary& s) {
  // The page finds values by position, so all twelve places are filled for every job. Both arms of
  // the conditional are made Json so that they share a type; the empty Json() is the null of an
  // unsent job.
  return Json::array({s.ID, s.Name, records::TimeJson(s.Created), s.SentAt ? Json(records::TimeJson(*s.SentAt)) : Json(),
                      std::string(s.Status.Text()), s.Message, s.Closed, s.HasFinal, s.KeysChanged, s.Learning,
                      s.FileID, s.DEMName});
}

namespace {

// A JSON text as common::DumpJson writes it. Printable ASCII without quotes
// or backslashes (nearly every name and id) is copied as it stands; anything
// else goes through the JSON library, so that escapes and the replacement of
// broken UTF-8 are exactly its own.
void AppendText(std::string& out, std::string_view text) {
  bool plain = true;
  for (const char ch : text) {
    // Plain char may be signed, and then bytes from 0x80 up would be negative and pass for control
    // characters; the unsigned value makes both range tests mean what they say.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') {
      plain = false;
      break;
    }
  }
  if (plain) {
    out += '"';
    out += text;
    out += '"';
  } else {
    // Json needs its own string, so this path costs a copy and a dump. Only texts with something
    // to escape or non-ASCII bytes pay for it.
    out += common::DumpJson(Json(std::string(text)));
  }
}

template <typename Int>
void AppendInt(std::string& out, Int v) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion cannot
  // run out of room. std::to_chars writes no terminating zero, hence the append up to `end`.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

void AppendBool(std::string& out, bool v) { out += v ? "true" : "false"; }

}  // namespace

// The commas are part of the key literals. That works because "id" is always written first, so
// each later key, the optional "sentAt" included, can bring its own leading comma.
void AppendJson(std::string& out, const JobSummary& s) {
  out += "{\"id\":";
  AppendText(out, s.ID);
  out += ",\"name\":";
  AppendText(out, s.Name);
  out += ",\"created\":";
  AppendText(out, common::FormatRFC3339(s.Created));
  if (s.SentAt) {
    out += ",\"sentAt\":";
    AppendText(out, common::FormatRFC3339(*s.SentAt));
  }
  out += ",\"status\":";
  AppendText(out, s.Status.Text());
  out += ",\"message\":";
  AppendText(out, s.Message);
  out += ",\"simulation\":";
  AppendBool(out, s.Simulation);
  out += ",\"active\":";
  AppendBool(out, s.Active);
  out += ",\"closed\":";
  AppendBool(out, s.Closed);
  out += ",\"hasFinal\":";
  AppendBool(out, s.HasFinal);
  out += ",\"keysChanged\":";
  AppendInt(out, s.KeysChanged);
  out += ",\"learning\":";
  AppendBool(out, s.Learning);
  out += ",\"fileId\":";
  AppendInt(out, s.FileID);
  out += ",\"demName\":";
  AppendText(out, s.DEMName);
  out += '}';
}

// Writes the same twelve places in the same order as RowJson. "simulation" and "active" are absent
// here, though AppendJson has them.
void AppendRowJson(std::string& out, const JobSummary& s) {
  out += '[';
  AppendText(out, s.ID);
  out += ',';
  AppendText(out, s.Name);
  out += ',';
  AppendText(out, common::FormatRFC3339(s.Created));
  out += ',';
  if (s.SentAt) {
    AppendText(out, common::FormatRFC3339(*s.SentAt));
  } else {
    out += "null";
  }
  out += ',';
  AppendText(out, s.Status.Text());
  out += ',';
  AppendText(out, s.Message);
  out += ',';
  AppendBool(out, s.Closed);
  out += ',';
  AppendBool(out, s.HasFinal);
  out += ',';
  AppendInt(out, s.KeysChanged);
  out += ',';
  AppendBool(out, s.Learning);
  out += ',';
  AppendInt(out, s.FileID);
  out += ',';
  AppendText(out, s.DEMName);
  out += ']';
}

Json ToJson(const TrackedInfo& t) {
  Json j = Json::object();
  j["jobId"] = t.JobID;
  j["time"] = records::TimeJson(t.Time);
  j["changes"] = t.Changes;
  return j;
}

// Optional parts are left out rather than written as null, so the page tells "no active job" by
// the missing key.
Json ToJson(const AppState& s) {
  Json j = Json::object();
  j["version"] = s.Version;
  j["os"] = s.OS;
  j["settings"] = ToJson(s.Settings);
  j["machine"] = press::ToJson(s.Machine);
  if (s.Active) j["active"] = ToJson(*s.Active);
  j["dataDir"] = s.DataDir;
  common::SetIfNotEmpty(j, "storeError", s.StoreError);
  common::SetIfNotEmpty(j, "settingsError", s.SettingsError);
  // Only the id and the flag are sent. A brace list of pairs that each begin with a string becomes
  // a JSON object, not an array of arrays.
  if (s.NewestJob) j["newestJob"] = Json{{"id", s.NewestJob->ID}, {"simulation", s.NewestJob->Simulation}};
  if (s.SimulationEnded) j["simulationEnded"] = ToJson(*s.SimulationEnded);
  common::SetIfNotEmpty(j, "dataWarning", s.DataWarning);
  return j;
}

Json ToJson(const PreparedUnit& u) {
  Json j = Json::object();
  j["unit"] = u.Unit;
  j["colour"] = u.Colour;
  j["dem"] = List(u.DEM);
  j["base"] = records::NumberList(u.Base);
  j["learned"] = records::NumberList(u.Learned);
  j["planned"] = List(u.Planned);
  j["learningUsed"] = u.LearningUsed;
  return j;
}

Json ToJson(const Prepared& p) {
  Json j = Json::object();
  j["id"] = p.ID;
  j["ppfName"] = p.PPFName;
  j["ppfPath"] = p.PPFPath;
  j["ppfSize"] = p.PPFSize;
  j["jobName"] = p.JobName;
  j["demName"] = p.DEMName;
  j["fileId"] = p.FileID;
  j["seed"] = p.Seed;
  j["seedTime"] = p.SeedTime;
  j["zones"] = p.Zones;
  j["previewPng"] = p.PreviewPng;
  j["previewWidth"] = p.PreviewWidth;
  j["previewHeight"] = p.PreviewHeight;
  Json units = Json::array();
  // Each unit goes through the PreparedUnit overload, in the order of p.Units; with no units the
  // page still gets an empty array.
  for (const auto& u : p.Units) units.push_back(ToJson(u));
  j["units"] = std::move(units);
  j["missing"] = List(p.Missing);
  if (!p.Unprinted.empty()) j["unprinted"] = List(p.Unprinted);
  j["warnings"] = List(p.Warnings);
  j["learningNote"] = p.LearningNote;
  if (p.KeyZones) j["keyZones"] = ToJson(*p.KeyZones);
  if (p.RepeatOf) {
    // The units listed are those planned from the earlier job, which may be fewer than the units
    // of this one.
    j["repeatOf"] = Json{{"jobId", p.RepeatOf->JobID},
                         {"jobName", p.RepeatOf->JobName},
                         {"time", records::TimeJson(p.RepeatOf->When)},
                         {"simulation", p.RepeatOf->Simulation},
                         {"units", List(p.RepeatOf->Units)}};
  }
  return j;
}

Json ToJson(const KeyZones& z) {
  Json j = Json::object();
  j["keys"] = z.Keys;
  j["lines"] = z.Lines;
  // Three widths in a fixed order: first key, the keys between, last key.
  j["keyLines"] = Json::array({z.WidthFirst, z.WidthNormal, z.WidthLast});
  j["start"] = z.Start;
  j["end"] = z.End;
  j["step"] = z.Step;
  j["rowStart"] = z.RowStart;
  j["rowEnd"] = z.RowEnd;
  j["previewReversed"] = z.PreviewReversed;
  j["key1Leftmost"] = z.Key1Leftmost;
  return j;
}

Json ToJson(const SendJobResult& r) {
  Json j = Json::object();
  j["jobId"] = r.JobID;
  j["status"] = records::ToText(r.Status);
  j["message"] = r.Message;
  j["mismatches"] = List(r.Mismatches);
  Json rows = Json::array();
  // An empty row is still pushed as [], so that a row's index in "sentKeys" stays its index in
  // SentKeys.
  for (const auto& row : r.SentKeys) rows.push_back(List(row));
  j["sentKeys"] = std::move(rows);
  j["keptFr"] = List(r.KeptFR);
  j["simulation"] = r.Simulation;
  j["exportNote"] = r.ExportNote;
  j["transmitted"] = r.Transmitted;
  common::SetIfNotEmpty(j, "warning", r.Warning);
  return j;
}

Json ToJson(const TimelineEntry& e) {
  Json j = Json::object();
  j["time"] = records::TimeJson(e.Time);
  j["kind"] = e.Kind;
  j["text"] = e.Text;
  return j;
}

Json ToJson(const JobDetail& d) {
  Json j = Json::object();
  j["summary"] = ToJson(d.Summary);
  j["folder"] = d.Folder;
  j["ppf"] = jobs::ToJson(d.PPF);
  j["dem"] = jobs::ToJson(d.DEM);
  j["fileId"] = d.FileID;
  j["seed"] = d.Seed;
  j["port"] = d.Port;
  Json units = Json::array();
  for (const auto& u : d.Units) {
    // Built here and not by the PreparedUnit overload, because a stored unit also carries what was
    // sent, the final values and the change, and has no "learningUsed".
    Json ju = Json::object();
    ju["unit"] = u.Plan.Unit;
    ju["colour"] = u.Plan.Colour;
    ju["dem"] = List(u.Plan.DEM);
    ju["base"] = records::NumberList(u.Plan.Base);
    ju["learned"] = records::NumberList(u.Plan.Learned);
    ju["planned"] = List(u.Plan.Planned);
    ju["sent"] = List(u.Plan.Sent);
    ju["final"] = List(u.Final);
    ju["change"] = List(u.Change);
    units.push_back(std::move(ju));
  }
  j["units"] = std::move(units);
  j["frBefore"] = List(d.FRBefore);
  j["frFinal"] = List(d.FRFinal);
  j["finalSource"] = d.FinalSource;
  if (d.FinalTime) j["finalTime"] = records::TimeJson(*d.FinalTime);
  j["skippedResets"] = d.SkippedResets;
  j["mismatches"] = List(d.Mismatches);
  j["trace"] = List(d.Trace);
  common::SetIfNotEmpty(j, "warnings", d.Warnings);
  Json timeline = Json::array();
  for (const auto& e : d.Timeline) timeline.push_back(ToJson(e));
  j["timeline"] = std::move(timeline);
  j["readings"] = d.Readings;
  return j;
}

Json ToJson(const LearningInfo& l) {
  Json j = Json::object();
  j["enabled"] = l.Enabled;
  j["minJobs"] = l.MinJobs;
  j["realJobs"] = l.RealJobs;
  j["usableJobs"] = l.UsableJobs;
  Json colours = Json::array();
  for (const auto& c : l.Colours) colours.push_back(learn::ToJson(c));
  j["colours"] = std::move(colours);
  Json defaults = Json::object();
  // An object keyed by colour, taken from the built-in curves and not from `l`, so it is the same
  // whatever has been learned.
  for (const auto& [colour, curve] : records::DefaultCurves()) defaults[colour] = records::ToJson(curve);
  j["defaults"] = std::move(defaults);
  // List takes vectors only, so the anchors are copied into one first.
  j["anchors"] = List(std::vector<int>(records::Anchors.begin(), records::Anchors.end()));
  return j;
}

namespace {

// A JSON number as an int when it is a whole number that fits.
std::optional<int> WholeInt(const Json& v) {
  constexpr int64_t kLo = std::numeric_limits<int>::min(), kHi = std::numeric_limits<int>::max();
  // Must come before the signed test, which is also true for unsigned values. Read as int64_t,
  // 18446744073709551615 would turn into -1 and pass the range check.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u <= static_cast<uint64_t>(kHi)) return static_cast<int>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if (i >= kLo && i <= kHi) return static_cast<int>(i);
    return std::nullopt;
  }
  double d = v.get<double>();
  // The range is tested before the cast, since casting a double that does not fit an int is
  // undefined. Both limits of int are exact as doubles, so the comparisons lose nothing.
  if (std::isfinite(d) && std::trunc(d) == d && d >= static_cast<double>(kLo) && d <= static_cast<double>(kHi)) {
    return static_cast<int>(d);
  }
  return std::nullopt;
}

}  // namespace

// A wrong type ends the reading with an error, but a number that is no usable int is only noted in
// Bad and the reading goes on. A missing member leaves its field empty, so the caller has to look
// at Bad and at empty fields itself.
common::Result<SendJobRequest> SendJobRequestFromJson(const Json& j) {
  if (!j.is_object()) return common::Failf("the send request must be an object");
  SendJobRequest r;
  if (const Json* id = common::Member(j, "preparedId")) {
    if (!id->is_string()) return common::Failf("\"preparedId\" must be a text");
    r.PreparedID = id->get<std::string>();
  }
  if (const Json* keys = common::Member(j, "keys")) {
    if (!keys->is_array()) return common::Failf("\"keys\" must be a list of key rows");
    for (const Json& row : *keys) {
      std::vector<int> out;
      // A null row stays empty but is still pushed below, so the rows after it keep their index.
      if (!row.is_null()) {
        if (!row.is_array()) return common::Failf("\"keys\" must be a list of key rows");
        for (const Json& v : row) {
          if (!v.is_number()) return common::Failf("every key value must be a whole number");
          // The range is checked with the operator's wording by the send,
          // which knows the unit numbers.
          if (auto whole = WholeInt(v)) {
            out.push_back(*whole);
            continue;
          }
          // Only the first bad number is kept. The current row is not yet in r.Keys and the
          // current key not yet in `out`, so the two sizes are their indexes: in
          // [[10,20],[30,1.5]] the 1.5 is recorded as row 1, key 1, with Fraction true. 3000000000
          // is recorded with Fraction false.
          if (!r.Bad) {
            double d = v.get<double>();
            r.Bad = SendJobRequest::BadKey{r.Keys.size(), out.size(),
                                           v.is_number_float() ? common::FormatFloat(d) : common::DumpJson(v),
                                           v.is_number_float() && std::trunc(d) != d};
          }
          // The 0 holds the place, so that later keys in the row keep their index. It is no value
          // to send: Bad is set whenever one is put in.
          out.push_back(0);
        }
      }
      r.Keys.push_back(std::move(out));
    }
  }
  return r;
}

}  // namespace inkhaven::app
