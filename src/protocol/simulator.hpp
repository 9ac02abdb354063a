// The built-in press controller: a Port that answers every frame Inkhaven
// sends as a controller of 4 units and 16 zones would, keeps the key openings
// and fountain-roller values last written, and switches roller modes after a
// random delay of 2 to 12 s. Nothing runs in the background: a pending roller
// switch is settled when a later mode query or command looks at it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "common/error.hpp"
#include "protocol/protocol.hpp"

namespace inkhaven::protocol {

// "io: read/write on closed pipe": every operation on a closed simulator.
extern const common::Error ErrClosedPipe;

// The clock and the roller switching delay, replaceable so that tests need
// not wait seconds. Empty functions mean the steady clock and a delay drawn
// uniformly from [2 s, 12 s) by a generator seeded differently on each run.
struct SimulatorOptions {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<Duration()> switchDelay;
};

// A fresh simulator: unit u, zone z (from 0) reads (3z mod 30) + 9u + 12,
// fountain rollers 20, 30, 20, 20, both rollers of units 1-4 AUTO, 5-6 OFF.
std::shared_ptr<Port> NewSimulator(SimulatorOptions options = {});

// The operator turns one key (unit and zone from 1) by `delta`, clamped to
// 0..99. Refuses a port that is not a simulator with "not a simulator".
common::Result<void> SimulatorAdjust(Port& port, int unit, int zone, int delta);
// The console restarts: every key opening becomes 0; rollers and modes stay.
common::Result<void> SimulatorRestart(Port& port);

}  // namespace inkhaven::protocol
