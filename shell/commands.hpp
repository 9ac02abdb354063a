// The command-line front door: main.cpp holds one table of subcommands.
#pragma once

#include <functional>
#include <string>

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

struct ServeOptions {
  int port = 0;
  std::string settings;
  std::string dataDir;
};
// Serves the page and the operations on 127.0.0.1 until stopped; `on_ready`
// (may be empty) gets the page's address with its token once it listens.
// Returns the exit code.
int Serve(const ServeOptions& opt, const std::function<void(const std::string& url)>& on_ready);

}  // namespace inkhaven::shell
