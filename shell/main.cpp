// inkhaven: the program's entry. Without a subcommand it prints the help.
#include <iostream>
#include <vector>

#include "commands.hpp"
#include "platform/platform.hpp"

namespace inkhaven::shell {
void RegisterFakePress(CLI::App& app, int& exit_code);
void RegisterProbe(CLI::App& app, int& exit_code);
void RegisterServe(CLI::App& app, int& exit_code);
void RegisterDemInfo(CLI::App& app, int& exit_code);
void RegisterConvert(CLI::App& app, int& exit_code);
void RegisterMakePpf(CLI::App& app, int& exit_code);
// Subcommands, one per cli_*.cpp; add new ones to this list.
std::vector<Register> Subcommands() { return {RegisterFakePress, RegisterProbe, RegisterServe, RegisterDemInfo, RegisterMakePpf, RegisterConvert}; }
}  // namespace inkhaven::shell

int main(int argc, char** argv) {
  inkhaven::platform::KeepFreedMemory();
  CLI::App app{"Inkhaven: ink-key presetting for the press room"};
  app.set_version_flag("--version", std::string("inkhaven ") + INKHAVEN_VERSION);
  int exit_code = 0;
  for (auto reg : inkhaven::shell::Subcommands()) reg(app, exit_code);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  if (app.get_subcommands().empty()) return inkhaven::shell::RunWithoutSubcommand(app);
  return exit_code;
}
