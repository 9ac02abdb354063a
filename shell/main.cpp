// inkhaven: the program's entry. One table names every subcommand; without a
// subcommand the program opens the operator's window.
#include <algorithm>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands.hpp"
#include "common/version.hpp"
#ifndef INKHAVEN_LIBRARY_ONLY
#include "desktop.hpp"
#endif
#include "platform/platform.hpp"

namespace inkhaven::shell {

// Each SetUp function receives one subcommand's CLI::App and, by reference, the exit code that
// main returns once parsing is done.
void SetUpFakePress(CLI::App& cmd, int& exit_code);
void SetUpProbe(CLI::App& cmd, int& exit_code);
#ifndef INKHAVEN_LIBRARY_ONLY
// Serve and doctor are left out of a library-only build, so their declarations and their rows in
// the table stand under the same condition.
void SetUpServe(CLI::App& cmd, int& exit_code);
#endif
void SetUpDemInfo(CLI::App& cmd, int& exit_code);
void SetUpConvert(CLI::App& cmd, int& exit_code);
void SetUpMakePpf(CLI::App& cmd, int& exit_code);
#ifndef INKHAVEN_LIBRARY_ONLY
void SetUpDoctor(CLI::App& cmd, int& exit_code);
#endif

namespace {

// Every subcommand, in the order `inkhaven --help` lists them.
constexpr Subcommand kSubcommands[] = {
    {"convert", "convert PPF jobs into DEM files, never overwriting one", "inkhaven convert jobs/*.ppf --out dems",
     SetUpConvert},
    {"dem-info", "show a DEM file's header, colours, keys per colour and previews",
     "inkhaven dem-info dems/sample-Front.dem --preview sample.png", SetUpDemInfo},
    {"make-ppf", "write a sample CMYK job (a printed sheet) for trying things out",
     "inkhaven make-ppf sample.ppf --seed 7", SetUpMakePpf},
#ifndef INKHAVEN_LIBRARY_ONLY
    {"serve", "serve the operator page to a browser on 127.0.0.1",
     "inkhaven serve --port 8080 --data-dir /tmp/inkhaven-data", SetUpServe},
#endif
    {"probe", "connect to the press, print its state and one reading", "inkhaven probe --port /dev/ttyUSB0",
     SetUpProbe},
    {"fake-press", "answer on a serial device as the press's ink-key controller would",
     "socat pty,link=/tmp/press pty,link=/tmp/pc & inkhaven fake-press /tmp/press", SetUpFakePress},
#ifndef INKHAVEN_LIBRARY_ONLY
    {"doctor", "run each step of the window's start and print its result", "inkhaven doctor", SetUpDoctor},
#endif
};

// Used twice: as the description given to CLI11 and as the first line of the program's own help.
constexpr std::string_view kSummary = "Inkhaven: ink-key presetting for the press room";

// Goes through the table twice, first for the longest name, then for the rows. With "fake-press"
// (10 characters) as the longest, "probe" gets five spaces of padding and every summary starts
// after 2 + 10 + 2 columns.
std::string TopLevelHelp(std::span<const Subcommand> table) {
  size_t width = 0;
  for (const auto& s : table) width = std::max(width, std::string_view(s.name).size());
  std::string text = fmt::format(
      "{}\n\n"
      "Usage: inkhaven [SUBCOMMAND] [OPTIONS]\n\n"
      "Without a subcommand, inkhaven opens the operator's window: the page where jobs are\n"
      "prepared, checked and sent to the press.\n\n"
      "Subcommands (each has --help with an example):\n",
      kSummary);
  // The inner braces take the column width from the argument after the name, so the order name,
  // width, summary matters.
  for (const auto& s : table) text += fmt::format("  {:<{}}  {}\n", s.name, width, s.summary);
  // These lines are fixed text, not read from the parser: an option added to or renamed in the
  // program must be changed here too.
  text +=
      "\nOptions:\n"
      "  -h, --help   print this help and exit\n"
      "  --version    print the version and exit\n"
      "  --settings FILE   the window: use this settings.json instead of the usual one\n"
      "  --data-dir DIR    the window: use this data folder for this run only\n";
  return text;
}

}  // namespace
}  // namespace inkhaven::shell

int main(int argc, char** argv) {
  using namespace inkhaven::shell;
  inkhaven::platform::KeepFreedMemory();
  inkhaven::platform::UseUtf8Console();
  CLI::App app{std::string(kSummary), "inkhaven"};
  app.set_version_flag("--version", std::string("inkhaven ") + inkhaven::common::kVersion);
  // Declared before the loop because every setUp gets a reference to it; it stays 0 unless a
  // subcommand's code changes it.
  int exit_code = 0;
#ifndef INKHAVEN_LIBRARY_ONLY
  // These options belong to the program itself, not to a subcommand; the result is used only when
  // the window opens.
  auto desktop = AddDesktopOptions(app);
#endif
  for (const Subcommand& s : kSubcommands) {
    CLI::App* cmd = app.add_subcommand(s.name);
    cmd->footer(fmt::format("Example: {}", s.example));
    // After the parse main does no more for a subcommand than return exit_code, so its work has to
    // be hooked up here and run within app.parse().
    s.setUp(*cmd, exit_code);
  }
  // Paths on the command line are UTF-8 texts like every other in the program.
  std::vector<std::string> args = inkhaven::platform::Utf8Arguments(argc, argv);
  // The pointers refer to the strings in args, which must stay unchanged until the parse has
  // finished.
  std::vector<const char*> arg_pointers;
  for (const std::string& a : args) arg_pointers.push_back(a.c_str());
  // CLI::CallForHelp derives from CLI::ParseError, so its handler must come first; in the other
  // order the table would never be printed.
  try {
    app.parse(static_cast<int>(arg_pointers.size()), arg_pointers.data());
  } catch (const CLI::CallForHelp& e) {
    // A subcommand's --help is CLI11's own; the program's is the table.
    if (!app.get_subcommands().empty()) return app.exit(e);
    // Reached by --help alone: get_subcommands() gives the subcommands named on the command line,
    // not those registered.
    std::cout << TopLevelHelp(kSubcommands);
    return 0;
  } catch (const CLI::ParseError& e) {
    // --version arrives here as well, since CLI11 reports it by an exception; exit() prints the
    // message and gives the matching code, 0 for the version.
    return app.exit(e);
  }
  // Without a subcommand: the operator's window.
  if (app.get_subcommands().empty()) {
#ifdef INKHAVEN_LIBRARY_ONLY
    std::cerr << "inkhaven: this build has no window; name a subcommand (inkhaven --help)\n";
    return 1;
#else
    return OpenDesktop(*desktop, args);
#endif
  }
  return exit_code;
}
