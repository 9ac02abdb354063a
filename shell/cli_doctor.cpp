// inkhaven doctor: runs every step of the window's start and prints each with
// its result, so that the first run on a new PC shows where a start fails.
#include "commands.hpp"
#include "desktop.hpp"

namespace inkhaven::shell {

void SetUpDoctor(CLI::App& cmd, int& exit_code) {
  cmd.description(
      "Run every step of the window's start and print each with its result: on Windows the start-up checks of the "
      "bundled browser runtime, then the browser environment and a hidden browser view; exits non-zero at the "
      "first step that fails.");
  cmd.callback([&exit_code] { exit_code = OpenDoctor(); });
}

}  // namespace inkhaven::shell
