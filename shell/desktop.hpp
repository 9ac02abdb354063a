// `inkhaven` without a subcommand: the operator's window.
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "common/error.hpp"

namespace inkhaven::shell {

struct DesktopOptions {
  std::string settings;  // settings.json to use; empty: the usual one
  std::string dataDir;   // a data folder for this run only; empty: the settings' one
};

// Adds the window's own options to the top-level command.
std::shared_ptr<DesktopOptions> AddDesktopOptions(CLI::App& cli);

// Opens the start-up log in the local app folder (created owner-only) and
// writes the program's first line; returns the error that ends the start.
common::Result<void> PrepareStartup();

// `inkhaven` without a subcommand: opens the window. On Linux the window is a
// program of its own, inkhaven-window beside this one, so that GTK and WebKit
// are loaded only when a window opens and never for a subcommand: it replaces
// this process with the same arguments (`args`, the program's name first).
// Elsewhere it runs RunDesktop here. Returns the exit code when it returns.
int OpenDesktop(const DesktopOptions& options, const std::vector<std::string>& args);

// Runs the program's window until it closes: the start-up preparation, the
// App, the window with the page. Returns the exit code; every failure to
// start is logged, shown in a message box when there is a display, written to
// standard error, and gives 1.
int RunDesktop(const DesktopOptions& options);

// `inkhaven doctor`: runs the steps of the window's start one by one and
// prints each with its result to `out`. Returns 0 when all passed, else 1.
// It lives with the window, whose libraries its steps load.
int RunDoctor(std::ostream& out);

// `inkhaven doctor` from the command line: on Linux it hands over to the window
// program (`inkhaven-window --doctor`), elsewhere it runs RunDoctor on
// standard output here. Returns the exit code when it returns.
int OpenDoctor();

}  // namespace inkhaven::shell
