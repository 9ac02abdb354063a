// Without a subcommand the Windows program prepares its start (log, browser
// runtime checks) and, until its own window exists, serves the page on
// 127.0.0.1 and opens it in the default browser.
#include <windows.h>
#include <shellapi.h>

#include "commands.hpp"
#include "common/log.hpp"
#include "common/utf16.hpp"
#include "startup/windows_system.hpp"

namespace inkhaven::shell {

int RunWithoutSubcommand(CLI::App&) {
  startup::WindowsSystem sys;
  auto options = startup::PrepareWindowsStartup(sys);
  if (!options) {
    startup::ShowStartupError(options.error().message(), startup::ShowMessageBox);
    return 1;
  }
  return Serve(ServeOptions{}, [](const std::string& url) {
    std::u16string wide = common::Utf16FromUtf8(url);
    auto rc = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", reinterpret_cast<LPCWSTR>(wide.c_str()),
                                                      nullptr, nullptr, SW_SHOWNORMAL));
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
