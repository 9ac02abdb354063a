// The window's own options, shared by `inkhaven` and the window program.
#include "desktop.hpp"

namespace inkhaven::shell {

std::shared_ptr<DesktopOptions> AddDesktopOptions(CLI::App& cli) {
  auto opt = std::make_shared<DesktopOptions>();
  cli.add_option("--settings", opt->settings, "the window: use this settings.json instead of the usual one");
  cli.add_option("--data-dir", opt->dataDir,
                 "the window: use this data folder for this run (settings.json keeps its own)");
  return opt;
}

}  // namespace inkhaven::shell
