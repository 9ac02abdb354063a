/*
 * Runs the checks that must pass before the browser starts and turns their results into a
 * WindowsOptions value, reaching the system through the System reference. One local lambda reports
 * each step's outcome to the observer and hands the result back, so the first failed check ends
 * the preparation with its own text. The Windows version selects a runtime family, and that family
 * then drives the folder search, the version check and the browser data path. A failed start is
 * meant for ShowStartupError, which logs the text and shows it to the user.
 */
#include "startup/startup.hpp"

#include <type_traits>

#include "common/log.hpp"
#include "common/text.hpp"
#include "common/utf16.hpp"
#include "webruntime/webruntime.hpp"

namespace inkhaven::startup {
namespace {

// The tool chain's version text for the first log line.
std::string toolchainVersion() { return fmt::format("g++ {}.{}.{}", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__); }

// The architecture this build runs as: "386" for the shipped program.
std::string_view buildArchitecture() { return sizeof(void*) == 4 ? "386" : "amd64"; }

}  // namespace

common::Result<std::string> RuntimeFamily(const WindowsVersion& v) {
  // Version 6.1 has to be matched before the test below 10, or it would be refused with the
  // others. 6.3 is refused, and so is the 0.0.0 that WindowsSystem::Version returns when it cannot
  // ask the kernel.
  if (v.Major == 6 && v.Minor == 1) return std::string(webruntime::kFamilyWin7);
  if (v.Major < 10) return common::Failf("Inkhaven needs Windows 7, 10 or 11");
  return std::string(webruntime::kFamilyModern);
}

// Build 19045 of version 10 gives true and build 22000 gives false. 6.1 gives false because the
// major number must be 10.
bool NeedsReadGrants(const WindowsVersion& v) { return v.Major == 10 && v.Build < 22000; }

common::Result<WindowsOptions> PrepareWindowsStartup(System& sys, const StepObserver& observe) {
  // Passes each step's outcome to the observer and hands the result on.
  auto step = [&]<typename T>(std::string_view name, common::Result<T> result,
                              std::string_view detail = {}) -> common::Result<T> {
    // Without an observer the result passes through and no detail text is built.
    if (!observe) return result;
    std::string text = result ? std::string(detail) : result.error().message();
    // A path result that came without a detail reports the path itself, as the "program path" step
    // does.
    if constexpr (std::is_same_v<T, fs::path>) {
      if (result && text.empty()) text = common::PathUtf8(*result);
    }
    observe({std::string(name), result.has_value(), text});
    return result;
  };

  auto local = common::WithContext(sys.LocalAppDataDir(), "cannot find your local app folder");
  // Reported here for a failure alone; on success the same step name is reported once, after the
  // folder has been created.
  if (!local) {
    (void)step("local app folder", local);
    return common::Fail(local.error());
  }
  fs::path appDir = *local / "Inkhaven";
  INK_RETURN_IF_ERROR(step("local app folder",
                           common::WithContext(sys.CreateOwnerOnlyDir(appDir), "cannot create the local app folder"),
                           common::PathUtf8(appDir)));
  // Without a log file the program still runs.
  fs::path log = sys.OpenStartupLog(appDir);
  (void)step("start-up log", common::Result<void>(common::Ok()),
       log.empty() ? std::string("not opened; the program runs without a log file") : common::PathUtf8(log));

  // Read after the log has been opened, so the version line below can go to that log.
  WindowsVersion v = sys.Version();
  common::Logf("Inkhaven {}; {}; {}; Windows {}.{}.{}", kProgramVersion, toolchainVersion(), buildArchitecture(),
               v.Major, v.Minor, v.Build);
  INK_ASSIGN_OR_RETURN(auto family, step("Windows version", RuntimeFamily(v),
                                         fmt::format("{}.{}.{}", v.Major, v.Minor, v.Build)));
  INK_ASSIGN_OR_RETURN(
      const fs::path program,
      step("program path", common::WithContext(sys.ProgramPath(), "cannot resolve the program folder")));
  INK_ASSIGN_OR_RETURN(const fs::path folder, step("browser runtime files",
                                                   webruntime::Locate(program, kBrowserArchitecture, family),
                                                   fmt::format("{} runtime beside {}", family, common::PathUtf8(program))));
  // This runs before the DLL's version is read and before the access list is touched, so a folder
  // on a share is refused unchanged.
  INK_RETURN_IF_ERROR(step("local drive", sys.CheckLocalRuntime(folder), common::PathUtf8(folder)));

  auto version = sys.RuntimeVersion(folder);
  std::string version_text = version ? *version : std::string();
  // A failed read and an empty text end the same way. The error is built as Result<WindowsOptions>
  // so that the step can be returned directly.
  if (!version || version_text.empty()) {
    std::string detail = version ? "empty version" : version.error().message();
    return step("runtime version",
                common::Result<WindowsOptions>(common::Failf(
                    "the bundled browser could not be read. Extract the whole ZIP again. Version {}; detail: {}",
                    common::Quote(version_text), detail)));
  }
  INK_RETURN_IF_ERROR(step("runtime version", webruntime::ValidateVersion(family, version_text),
                           fmt::format("{} suits {}", version_text, family)));

  // Changing the access list comes last, when the folder has already passed the location, drive
  // and version checks.
  if (NeedsReadGrants(v)) {
    INK_RETURN_IF_ERROR(step("read access for the browser's sandbox",
                             common::WithContext(sys.GrantRuntimeReadAccess(folder),
                                                 "cannot prepare the browser folder permissions. Extract the whole "
                                                 "ZIP to a folder you own, such as Downloads. Detail"),
                             "granted"));
  } else {
    (void)step("read access for the browser's sandbox", common::Result<void>(common::Ok()),
         "not needed on this Windows version");
  }
  common::Logf("using bundled WebView2 {} ({}, {}) at {}", version_text, family, kBrowserArchitecture,
               common::PathUtf8(folder));

  WindowsOptions options;
  options.RuntimeFolder = folder;
  // Family and architecture are part of the path, for example WebView2/modern/x86, so the two
  // runtime families do not share browser data.
  options.BrowserDataFolder =
      appDir / "WebView2" / common::PathFromUtf8(family) / common::PathFromUtf8(kBrowserArchitecture);
  options.RuntimeVersion = version_text;
  options.Messages.InvalidRuntime = "The bundled browser is damaged. Extract the whole Inkhaven ZIP again.";
  options.Messages.ContactAdmin =
      "Extract the whole Inkhaven ZIP to a local folder. Keep WebView2Runtime next to Inkhaven.exe.";
  options.Messages.ProcessFailed = "The browser process stopped. Restart Inkhaven.";
  return options;
}

void ShowStartupError(const std::string& text,
                      const std::function<void(const std::string& text, const std::string& caption)>& show) {
  // The text is logged before the log path is added, so the path appears in the shown message and
  // not in the log entry.
  common::LogLine(text);
  std::string shown = text;
  fs::path log = common::LogFilePath();
  if (!log.empty()) shown += "\n\nLog file: " + common::PathUtf8(log);
  show(shown, "Inkhaven");
}

}  // namespace inkhaven::startup
