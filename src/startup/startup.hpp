// The Windows start-up preparation: before any window exists, open the
// start-up log, identify the Windows version, find the bundled browser
// runtime beside the program and check that it is complete, local, of the
// right version and readable by the browser's sandboxed processes.
//
// The order of the steps and their messages are plain code over a small
// System interface; the Windows calls behind it live in startup_windows.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/error.hpp"
#include "common/version.hpp"

namespace inkhaven::startup {

namespace fs = std::filesystem;

inline constexpr std::string_view kProgramVersion = common::kVersion;
// The program is a 32-bit x86 program and always runs the x86 browser build.
inline constexpr std::string_view kBrowserArchitecture = "x86";

// The version numbers as the kernel reports them (not the compatibility-shimmed ones).
struct WindowsVersion {
  uint32_t Major = 0;
  uint32_t Minor = 0;
  uint32_t Build = 0;
};

// The texts of the desktop shell's runtime messages.
struct RuntimeMessages {
  std::string RuntimeMissing = "The browser runtime could not be found.";
  std::string InvalidRuntime = "The browser runtime is not valid.";
  std::string ContactAdmin = "Contact your administrator.";
  std::string ProcessFailed = "The browser process failed.";
};

// What the desktop shell needs from the start-up preparation.
struct WindowsOptions {
  fs::path RuntimeFolder;
  fs::path BrowserDataFolder;
  // The runtime's version text, as checked against the Windows version.
  std::string RuntimeVersion;
  RuntimeMessages Messages;
};

// One step of the preparation and what came of it, for `inkhaven doctor`:
// `ok` false is the failure that ends the start, with its text as `detail`.
struct StepReport {
  std::string step;
  bool ok = true;
  std::string detail;
};
using StepObserver = std::function<void(const StepReport&)>;

// The system facilities the start-up preparation uses.
class System {
 public:
  virtual ~System() = default;
  // The user's local application-data folder.
  virtual common::Result<fs::path> LocalAppDataDir() = 0;
  // Creates `dir` (and missing parents) so that only its owner can use it.
  virtual common::Result<void> CreateOwnerOnlyDir(const fs::path& dir) = 0;
  // Opens "startup.log" in `dir` as the log's destination; empty on failure.
  virtual fs::path OpenStartupLog(const fs::path& dir) = 0;
  virtual WindowsVersion Version() = 0;
  // The program's own path with links resolved.
  virtual common::Result<fs::path> ProgramPath() = 0;
  // Fails when the runtime folder lies on a network share.
  virtual common::Result<void> CheckLocalRuntime(const fs::path& folder) = 0;
  // The runtime's version text: the file version of its browser DLL
  // (EBWebView/x86/EmbeddedBrowserWebView.dll in the folder), as "a.b.c.d".
  virtual common::Result<std::string> RuntimeVersion(const fs::path& folder) = 0;
  // Adds the sandboxed browser processes' read grants to the folder's access list.
  virtual common::Result<void> GrantRuntimeReadAccess(const fs::path& folder) = 0;
};

// "win7" for 6.1, "modern" for 10 and later; any other version is refused.
common::Result<std::string> RuntimeFamily(const WindowsVersion& v);
// Windows 10 before build 22000 (Windows 11) needs the read grants added.
bool NeedsReadGrants(const WindowsVersion& v);

// Runs the preparation; the error text is worded for the operator. Each step
// is reported to `observe` (when given) as it ends.
common::Result<WindowsOptions> PrepareWindowsStartup(System& sys, const StepObserver& observe = nullptr);

// Shows a start-up failure: logs it and passes the text (with the log file's
// path when a log is open) to `show` with the caption "Inkhaven".
void ShowStartupError(const std::string& text,
                      const std::function<void(const std::string& text, const std::string& caption)>& show);

}  // namespace inkhaven::startup
