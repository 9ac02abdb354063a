// inkhaven-window: the operator's window, started by `inkhaven` without a
// subcommand (which hands its process and arguments over to this program), so
// that GTK and WebKit are loaded here and nowhere else.
#include <iostream>
#include <string>
#include <vector>

#include "desktop.hpp"
#include "platform/platform.hpp"

int main(int argc, char** argv) {
  using namespace inkhaven::shell;
  inkhaven::platform::KeepFreedMemory();
  CLI::App app{"Inkhaven: the operator's window", "inkhaven"};
  auto desktop = AddDesktopOptions(app);
  bool doctor = false;
  app.add_flag("--doctor", doctor, "run each step of the window's start and print its result (inkhaven doctor)");
  std::vector<std::string> args = inkhaven::platform::Utf8Arguments(argc, argv);
  std::vector<const char*> arg_pointers;
  for (const std::string& a : args) arg_pointers.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(arg_pointers.size()), arg_pointers.data());
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  if (doctor) return RunDoctor(std::cout);
  return RunDesktop(*desktop);
}
