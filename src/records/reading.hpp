// One reading of the press: key openings and fountain-roller values per unit,
// plus the press's status answers as hex texts.
#pragma once

#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/time.hpp"

namespace inkhaven::records {

struct Snapshot {
  common::Time Time;                   // when the reading was taken
  std::vector<std::vector<int>> Keys;  // row 0 = unit 1, index 0 = key 1; openings 0..99
  std::vector<int> FR;                 // fountain-roller value per unit
  std::string Status;                  // status bytes, lower-case hex
  std::string Alt;                     // further answer, lower-case hex; may be empty
  std::string Modes;                   // roller-mode answer, lower-case hex; may be empty

  // A deep copy: changing the copy's rows never changes this snapshot.
  // (Snapshot is a plain value, so this is its copy; the name says so at call sites.)
  Snapshot Clone() const { return *this; }

  // True when there is at least one unit row and every key of every row is 0:
  // what the press shows after it was switched off and on. Other fields are
  // not looked at.
  bool IsReset() const;

  // True when both have as many unit rows and FR values, and each row as many
  // keys as the other's row of the same index. Values are not compared.
  bool SameShape(const Snapshot& other) const;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// {"time","keys","fr","status"[,"alt"][,"modes"]}; the time in RFC 3339 with
// its offset and a fraction only when not zero.
common::Json ToJson(const Snapshot& s);
// Reads that object; null lists read as empty, wrong types are errors.
[[nodiscard]] common::Result<Snapshot> SnapshotFromJson(const common::Json& j);

}  // namespace inkhaven::records
