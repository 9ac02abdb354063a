#include "startup/startup.hpp"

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
  if (v.Major == 6 && v.Minor == 1) return std::string(webruntime::kFamilyWin7);
  if (v.Major < 10) return common::Failf("Inkhaven needs Windows 7, 10 or 11");
  return std::string(webruntime::kFamilyModern);
}

bool NeedsReadGrants(const WindowsVersion& v) { return v.Major == 10 && v.Build < 22000; }

common::Result<WindowsOptions> PrepareWindowsStartup(System& sys) {
  INK_ASSIGN_OR_RETURN(const fs::path local,
                       common::WithContext(sys.LocalAppDataDir(), "cannot find your local app folder"));
  fs::path appDir = local / "Inkhaven";
  INK_RETURN_IF_ERROR(common::WithContext(sys.CreateOwnerOnlyDir(appDir), "cannot create the local app folder"));
  sys.OpenStartupLog(appDir);  // without a log file the program still runs

  WindowsVersion v = sys.Version();
  common::Logf("Inkhaven {}; {}; {}; Windows {}.{}.{}", kProgramVersion, toolchainVersion(), buildArchitecture(),
               v.Major, v.Minor, v.Build);
  INK_ASSIGN_OR_RETURN(auto family, RuntimeFamily(v));
  INK_ASSIGN_OR_RETURN(const fs::path program,
                       common::WithContext(sys.ProgramPath(), "cannot resolve the program folder"));
  INK_ASSIGN_OR_RETURN(const fs::path folder, webruntime::Locate(program, kBrowserArchitecture, family));
  INK_RETURN_IF_ERROR(sys.CheckLocalRuntime(folder));

  auto version = sys.RuntimeVersion(folder);
  std::string version_text = version ? *version : std::string();
  if (!version || version_text.empty()) {
    std::string detail = version ? "empty version" : version.error().message();
    return common::Failf("the bundled browser could not be read. Extract the whole ZIP again. Version {}; detail: {}",
                         common::Quote(version_text), detail);
  }
  INK_RETURN_IF_ERROR(webruntime::ValidateVersion(family, version_text));

  if (NeedsReadGrants(v)) {
    INK_RETURN_IF_ERROR(common::WithContext(sys.GrantRuntimeReadAccess(folder),
                                            "cannot prepare the browser folder permissions. Extract the whole ZIP "
                                            "to a folder you own, such as Downloads. Detail"));
  }
  common::Logf("using bundled WebView2 {} ({}, {}) at {}", version_text, family, kBrowserArchitecture,
               common::PathUtf8(folder));

  WindowsOptions options;
  options.RuntimeFolder = folder;
  options.BrowserDataFolder =
      appDir / "WebView2" / common::PathFromUtf8(family) / common::PathFromUtf8(kBrowserArchitecture);
  options.Messages.InvalidRuntime = "The bundled browser is damaged. Extract the whole Inkhaven ZIP again.";
  options.Messages.ContactAdmin =
      "Extract the whole Inkhaven ZIP to a local folder. Keep WebView2Runtime next to Inkhaven.exe.";
  options.Messages.ProcessFailed = "The browser process stopped. Restart Inkhaven.";
  return options;
}

void ShowStartupError(const std::string& text,
                      const std::function<void(const std::string& text, const std::string& caption)>& show) {
  common::LogLine(text);
  std::string shown = text;
  fs::path log = common::LogFilePath();
  if (!log.empty()) shown += "\n\nLog file: " + common::PathUtf8(log);
  show(shown, "Inkhaven");
}

}  // namespace inkhaven::startup
