// The command-line front door: main.cpp holds one table of subcommands.
#pragma once

#include <CLI/CLI.hpp>

namespace inkhaven::shell {

// Adds a subcommand's description, options and entry to `cmd` (already named
// by the table). The entry stores its exit status in `exit_code`, which
// outlives the call.
using SetUp = void (*)(CLI::App& cmd, int& exit_code);

// One row of the subcommand table: its name, the one line that
// `inkhaven --help` prints for it, a one-line example for its own --help, and
// what sets it up.
struct Subcommand {
  const char* name;
  const char* summary;
  const char* example;
  SetUp setUp;
};

}  // namespace inkhaven::shell
