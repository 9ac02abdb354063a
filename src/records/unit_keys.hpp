// The key values of one press unit from the DEM to the planned openings: what
// a prepared job shows the operator and what a job record keeps of its plan.
#pragma once

#include <string>
#include <vector>

namespace inkhaven::records {

struct UnitKeys {
  int Unit = 0;                 // press unit number, from 1
  std::string Colour;           // colour printed on the unit
  std::vector<int> DEM;         // DEM value per key
  std::vector<double> Base;     // openings from the tone curve alone
  std::vector<double> Learned;  // openings with the learning model; may be empty
  std::vector<int> Planned;     // openings proposed to the operator

  friend bool operator==(const UnitKeys&, const UnitKeys&) = default;
};

}  // namespace inkhaven::records
