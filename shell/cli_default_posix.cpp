// Without a subcommand the Linux program prints its help.
#include <iostream>

#include "commands.hpp"

namespace inkhaven::shell {

int RunWithoutSubcommand(CLI::App& app) {
  std::cout << app.help();
  return 0;
}

}  // namespace inkhaven::shell
