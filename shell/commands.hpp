// The command-line front door: each subcommand adds itself to the CLI11 app.
#pragma once

#include <CLI/CLI.hpp>

namespace inkhaven::shell {

// A subcommand registers its options and a callback that sets `exit_code`.
using Register = void (*)(CLI::App& app, int& exit_code);

}  // namespace inkhaven::shell
