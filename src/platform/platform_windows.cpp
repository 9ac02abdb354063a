#include <windows.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "common/log.hpp"
#include "common/utf16.hpp"
#include "platform/platform.hpp"

namespace inkhaven::platform {

bool IsFullPath(const fs::path& path) {
  const std::wstring& s = path.native();
  auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (s.size() >= 3 && ((s[0] >= L'A' && s[0] <= L'Z') || (s[0] >= L'a' && s[0] <= L'z')) && s[1] == L':' &&
      separator(s[2])) {
    return true;
  }
  // \\server\share, and the \\?\ and \\.\ forms.
  return s.size() >= 3 && separator(s[0]) && separator(s[1]) && !separator(s[2]);
}

namespace {

std::optional<fs::path> knownFolder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  std::optional<fs::path> out;
  if (SUCCEEDED(hr) && raw && *raw) out = fs::path(std::wstring(raw));
  CoTaskMemFree(raw);
  return out;
}

}  // namespace

std::optional<fs::path> HomeDir() { return knownFolder(FOLDERID_Profile); }
std::optional<fs::path> RoamingAppDataDir() { return knownFolder(FOLDERID_RoamingAppData); }
std::optional<fs::path> LocalAppDataDir() { return knownFolder(FOLDERID_LocalAppData); }

common::Result<void> OpenFolder(const fs::path& dir) {
  std::wstring cmd = L"explorer \"" + dir.wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    DWORD e = GetLastError();
    return common::Failf("explorer {}: Windows error {}", common::PathUtf8(dir), e);
  }
  // Nobody waits for the window.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return common::Ok();
}

// The C runtime's heap keeps freed blocks itself; there is nothing to tune.
void KeepFreedMemory() {}

namespace {

std::mutex g_stop_mu;
std::condition_variable g_stop_cv;
bool g_stop_requested = false;

BOOL WINAPI onConsoleControl(DWORD) {
  WakeStopWaiter();
  return TRUE;  // handled: the process is not ended here
}

}  // namespace

bool HoldStopRequests() { return SetConsoleCtrlHandler(onConsoleControl, TRUE) != 0; }

void WaitForStopRequest() {
  std::unique_lock lock(g_stop_mu);
  g_stop_cv.wait(lock, [] { return g_stop_requested; });
}

void WakeStopWaiter() {
  std::lock_guard lock(g_stop_mu);
  g_stop_requested = true;
  g_stop_cv.notify_all();
}

namespace {

UINT g_console_code_page = 0;

void restoreConsoleCodePage() {
  // What is still buffered was written for UTF-8.
  std::fflush(stdout);
  std::fflush(stderr);
  SetConsoleOutputCP(g_console_code_page);
}

bool isConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// Windows 8 (6.2) and later. Before it, a console on the UTF-8 code page
// answers a write with the number of characters it showed instead of the
// bytes it took, which the C runtime reads as a short write: output would stop
// at the first letter outside ASCII. There the console keeps its own code page,
// and such letters show wrongly rather than cutting the output short.
bool consoleTakesUtf8Writes() {
  // RtlGetVersion gives the kernel's numbers; GetVersionEx is shimmed to what
  // the program's manifest claims.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto fn = ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                  : nullptr;
  if (fn == nullptr || fn(&info) != 0) return false;
  return info.dwMajorVersion > 6 || (info.dwMajorVersion == 6 && info.dwMinorVersion >= 2);
}

}  // namespace

void UseUtf8Console() {
  if (!isConsole(STD_OUTPUT_HANDLE) && !isConsole(STD_ERROR_HANDLE)) return;
  if (!consoleTakesUtf8Writes()) return;
  const UINT old = GetConsoleOutputCP();
  if (old == 0 || old == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
  // The console outlives the program: the shell and the programs started
  // after it in the same window expect their code page back.
  g_console_code_page = old;
  std::atexit(restoreConsoleCodePage);
}

bool StderrIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

size_t StderrColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) return {argv, argv + argc};
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(common::Utf8FromUtf16(reinterpret_cast<const char16_t*>(wide[i])));
  LocalFree(wide);
  return out;
}

std::string OsArch() {
#if defined(_WIN64)
  return "windows/amd64";
#else
  return "windows/386";
#endif
}

namespace {

class LockedFile : public FileLock {
 public:
  explicit LockedFile(HANDLE h) : h_(h) {}
  ~LockedFile() override { CloseHandle(h_); }  // releases the lock

 private:
  HANDLE h_;
};

}  // namespace

common::Result<std::unique_ptr<FileLock>> lockFileOnce(const fs::path& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return common::Failf("open {}: Windows error {}", common::PathUtf8(path), GetLastError());
  }
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    DWORD code = GetLastError();
    CloseHandle(h);
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
      return common::Fail(common::Wrapf(ErrLockedElsewhere, "{} is {}", common::PathUtf8(path), ErrLockedElsewhere));
    }
    return common::Failf("lock {}: Windows error {}", common::PathUtf8(path), code);
  }
  return std::unique_ptr<FileLock>(new LockedFile(h));
}

}  // namespace inkhaven::platform
