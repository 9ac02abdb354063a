// `inkhaven` without a subcommand on Linux: hands over to the window program.
// A subcommand such as `inkhaven convert` in a script then starts in a few
// milliseconds with a few megabytes, instead of loading the 170 libraries of
// GTK and WebKit (and starting their threads) that it never uses.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "desktop.hpp"

namespace inkhaven::shell {

// The window program's file name, beside the inkhaven program.
inline constexpr char kWindowProgram[] = "inkhaven-window";

namespace {

// Replaces this process with the window program, handing it `args` (without
// a program name); returns only when that fails.
int handOver(const std::vector<std::string>& args) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::cerr << "inkhaven: cannot find the program's own folder: " << ec.message() << std::endl;
    return 1;
  }
  const std::filesystem::path window = self.parent_path() / kWindowProgram;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(window.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(window.c_str(), argv.data());
  std::cerr << "inkhaven: cannot start the window program " << window.string() << ": " << std::strerror(errno)
            << std::endl;
  return 1;
}

}  // namespace

int OpenDesktop(const DesktopOptions&, const std::vector<std::string>& args) {
  return handOver(args.empty() ? args : std::vector<std::string>(args.begin() + 1, args.end()));
}

int OpenDoctor() { return handOver({"--doctor"}); }

}  // namespace inkhaven::shell
