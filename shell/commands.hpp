// The command-line front door: each subcommand adds itself to the CLI11 app.
#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

namespace inkhaven::shell {

// A subcommand registers its options and a callback that sets `exit_code`.
using Register = void (*)(CLI::App& app, int& exit_code);

struct ServeOptions {
  int port = 0;
  std::string settings;
  std::string dataDir;
};
// Serves the page and the operations on 127.0.0.1 until stopped; `on_ready`
// (may be empty) gets the page's address with its token once it listens.
// Returns the exit code.
int Serve(const ServeOptions& opt, const std::function<void(const std::string& url)>& on_ready);

// What the program does when started without a subcommand; returns the exit code.
int RunWithoutSubcommand(CLI::App& app);

}  // namespace inkhaven::shell
