// `inkhaven` without a subcommand on Windows: the window runs in this process.
#include <iostream>

#include "desktop.hpp"

namespace inkhaven::shell {

int OpenDesktop(const DesktopOptions& options, const std::vector<std::string>&) { return RunDesktop(options); }

int OpenDoctor() { return RunDoctor(std::cout); }

}  // namespace inkhaven::shell
