/*
 * Compares key readings and carries them to and from JSON. Reading starts from a default Snapshot,
 * so members that are absent keep their defaults.
 */
#include "records/reading.hpp"

#include "records/json_fields.hpp"

namespace inkhaven::records {

bool Snapshot::IsReset() const {
  if (Keys.empty()) return false;
  for (const auto& row : Keys) {
    // A row without keys does not count against a reset.
    for (int v : row) {
      if (v != 0) return false;
    }
  }
  return true;
}

bool Snapshot::SameShape(const Snapshot& other) const {
  // Equal row counts are settled first, so the loop can index both sides.
  if (Keys.size() != other.Keys.size() || FR.size() != other.FR.size()) return false;
  for (size_t u = 0; u < Keys.size(); ++u) {
    if (Keys[u].size() != other.Keys[u].size()) return false;
  }
  return true;
}

common::Json ToJson(const Snapshot& s) {
  common::Json j = common::Json::object();
  j["time"] = common::FormatRFC3339(s.Time);
  j["keys"] = s.Keys;
  j["fr"] = s.FR;
  j["status"] = s.Status;
  common::SetIfNotEmpty(j, "alt", s.Alt);
  common::SetIfNotEmpty(j, "modes", s.Modes);
  return j;
}

common::Result<Snapshot> SnapshotFromJson(const common::Json& j) {
  INK_RETURN_IF_ERROR(RequireObject(j));
  Snapshot s;
  // All six reads run, in this order, before the loop starts; the first error in the list is the
  // one returned.
  for (auto r : {ReadField(j, "time", s.Time), ReadField(j, "keys", s.Keys), ReadField(j, "fr", s.FR),
                 ReadField(j, "status", s.Status), ReadField(j, "alt", s.Alt), ReadField(j, "modes", s.Modes)}) {
    INK_RETURN_IF_ERROR(r);
  }
  return s;
}

}  // namespace inkhaven::records
