// Helpers shared by the press module's source files and tested on their own;
// not part of the module's interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "press/press.hpp"
#include "protocol/protocol.hpp"
#include "records/reading.hpp"

namespace inkhaven::press::internal {

// Reading the press (the values query, then the alternate and mode queries,
// whose failures leave their fields empty).
common::Result<records::Snapshot> values(protocol::Client& client, int units, int zones);
common::Result<records::Snapshot> snapshot(protocol::Client& client, int units, int zones);

// Keeps every active switch and fills up to 20 with the newest finished ones.
std::vector<RollerSwitch> trimRollers(std::vector<RollerSwitch> list, std::chrono::steady_clock::time_point now);
// A duration as seconds with one decimal: "3.2 s".
std::string seconds(Duration d);

}  // namespace inkhaven::press::internal
