// The Windows program without a subcommand: the start-up preparation (log,
// browser runtime checks), then the App in the program's own window. A
// browser elsewhere is only ever used on request, with `inkhaven serve`.
#include <windows.h>

#include <atomic>
#include <iostream>

#include "app/app.hpp"
#include "app/operations.hpp"
#include "app/settings.hpp"
#include "app/views.hpp"
#include "common/log.hpp"
#include "common/utf16.hpp"
#include "desktop.hpp"
#include "page.hpp"
#include "startup/windows_system.hpp"
#include "webview_runtime_windows.hpp"
#include "window.hpp"

namespace inkhaven::shell {
namespace fs = std::filesystem;

namespace {

// The thread that runs the window, for a console's Ctrl-C or close.
std::atomic<DWORD> windowThread{0};

// Ctrl-C or the console closing ends the window as the operator would, so
// that the press is disconnected.
BOOL WINAPI OnConsoleSignal(DWORD) {
  DWORD thread = windowThread.load();
  if (thread == 0) return FALSE;
  PostThreadMessageW(thread, WM_QUIT, 0, 0);
  return TRUE;
}

// A console that the program got only for itself (started from Explorer) is
// of no use next to the window.
void LeaveOwnConsole() {
  DWORD processes[2];
  if (GetConsoleWindow() != nullptr && GetConsoleProcessList(processes, 2) == 1) FreeConsole();
}

}  // namespace

int RunDesktop(const DesktopOptions& options) {
  startup::WindowsSystem sys;
  auto prepared = startup::PrepareWindowsStartup(sys);
  if (!prepared) {
    startup::ShowStartupError(prepared.error().message(), startup::ShowMessageBox);
    return 1;
  }
  LeaveOwnConsole();

  app::AppOptions appOptions;
  appOptions.dataDirOverride = options.dataDir;
  fs::path settingsPath =
      options.settings.empty() ? app::DefaultSettingsPath() : common::PathFromUtf8(options.settings);
  // Two copies on one settings file would hand out the same file ids.
  auto held = app::HoldSettingsFile(settingsPath);
  if (!held) {
    startup::ShowStartupError(held.error().message(), startup::ShowMessageBox);
    return 1;
  }
  auto application = app::newApp(nullptr, nullptr, settingsPath, std::move(appOptions));
  app::Bridge bridge;
  app::RegisterOperations(bridge, *application);

  WindowSpec spec;
  spec.page = EmbeddedPage();
  spec.runtime = *prepared;
  auto window = Window::Open(*application, bridge, std::move(spec));
  if (!window) {
    startup::ShowStartupError("Inkhaven could not start.\n\n" + window.error().message(), startup::ShowMessageBox);
    return 1;
  }
  windowThread = GetCurrentThreadId();
  SetConsoleCtrlHandler(OnConsoleSignal, TRUE);
  (*window)->Run();
  std::string reason = (*window)->stopReason();
  window->reset();  // waits for the operations still running
  SetConsoleCtrlHandler(OnConsoleSignal, FALSE);
  windowThread = 0;
  if (!reason.empty()) {
    common::LogLine(reason);
    startup::ShowMessageBox(reason, "Inkhaven");
    return 1;
  }
  return 0;
}

int RunDoctor(std::ostream& out) {
  out << "inkhaven doctor " << app::kVersion << ": each step of the window's start with its result\n";
  auto print = [&out](const startup::StepReport& r) {
    out << (r.ok ? "[ok]     " : "[FAILED] ") << r.step << ": " << r.detail << "\n";
    out.flush();
  };
  startup::WindowsSystem sys;
  auto prepared = startup::PrepareWindowsStartup(sys, print);
  if (!prepared) {
    out << "\nThe start ends here; the operator sees:\n" << prepared.error().message() << "\n";
    return 1;
  }

  print({"browser DLL", true, common::PathUtf8(webview::RuntimeDll(prepared->RuntimeFolder))});
  auto env = webview::CreateEnvironment(*prepared);
  if (!env) {
    print({"browser environment", false, env.error().message()});
    return 1;
  }
  LPWSTR rawVersion = nullptr;
  HRESULT hr = (*env)->get_BrowserVersionString(&rawVersion);
  std::string version = webview::TakeText(rawVersion);
  print({"browser environment", true,
         SUCCEEDED(hr) ? "created; the browser reports version " + version
                       : "created; its version could not be read: " + webview::DescribeResult(hr)});

  // A view in a window that is never shown.
  HWND hidden = CreateWindowExW(0, L"STATIC", L"Inkhaven doctor", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                640, 480, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (hidden == nullptr) {
    print({"hidden browser view", false,
           "no window for it: " + webview::DescribeResult(HRESULT_FROM_WIN32(GetLastError()))});
    return 1;
  }
  auto controller = webview::CreateController(env->get(), hidden, prepared->Messages);
  if (!controller) {
    DestroyWindow(hidden);
    print({"hidden browser view", false, controller.error().message()});
    return 1;
  }
  (*controller)->Close();
  DestroyWindow(hidden);
  print({"hidden browser view", true, "created and closed again"});
  out << "\nEvery step of the start passed.\n";
  return 0;
}

}  // namespace inkhaven::shell
