// The Windows program without a subcommand: it prepares its start (log,
// browser runtime checks) and, until its own window exists, serves the page on
// 127.0.0.1 and opens it in the default browser.
#include <windows.h>
#include <shellapi.h>

#include "app/app.hpp"
#include "commands.hpp"
#include "common/log.hpp"
#include "common/utf16.hpp"
#include "desktop.hpp"
#include "startup/windows_system.hpp"

namespace inkhaven::shell {

std::shared_ptr<DesktopOptions> AddDesktopOptions(CLI::App& cli) {
  auto opt = std::make_shared<DesktopOptions>();
  cli.add_option("--settings", opt->settings, "use this settings.json instead of the usual one");
  cli.add_option("--data-dir", opt->dataDir, "use this data folder for this run (settings.json keeps its own)");
  return opt;
}

int RunDesktop(const DesktopOptions& options) {
  startup::WindowsSystem sys;
  auto prepared = startup::PrepareWindowsStartup(sys);
  if (!prepared) {
    startup::ShowStartupError(prepared.error().message(), startup::ShowMessageBox);
    return 1;
  }
  // A second start on the same settings would hand out the same file ids: it
  // says so and ends (Serve takes the same lock again, shared in-process).
  auto held = app::HoldSettingsFile(options.settings.empty() ? app::DefaultSettingsPath()
                                                             : common::PathFromUtf8(options.settings));
  if (!held) {
    startup::ShowStartupError(held.error().message(), startup::ShowMessageBox);
    return 1;
  }
  ServeOptions serve;
  serve.settings = options.settings;
  serve.dataDir = options.dataDir;
  return Serve(serve, [](const std::string& url) {
    std::u16string wide = common::Utf16FromUtf8(url);
    auto rc = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", reinterpret_cast<LPCWSTR>(wide.c_str()), nullptr, nullptr, SW_SHOWNORMAL));
    // The token stays out of the log: the address alone says where the page is.
    std::string address = url.substr(0, url.find('?'));
    if (rc > 32) {
      common::Logf("opened the page at {} in the default browser", address);
    } else {
      common::Logf("cannot open the default browser (error {}); open {} with the token printed on the console",
                   static_cast<long long>(rc), address);
    }
  });
}

}  // namespace inkhaven::shell
