/*
 * Turns the callback-based start of the WebView2 runtime into blocking calls that return a value
 * or an error. CreateEnvironment enters the COM apartment, loads the DLL's entry point and starts
 * the creation; CreateController then takes that environment, on the same thread. Both give the
 * runtime a completion handler that fills a shared Outcome, while PumpUntil dispatches the
 * thread's messages until it is filled or time runs out. Loaded modules are shared by the whole
 * process under a lock, whereas the apartment flag belongs to one thread.
 */
#include "webview_runtime_windows.hpp"

#include <objbase.h>

#include <map>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/utf16.hpp"

namespace inkhaven::shell::webview {
namespace fs = std::filesystem;

namespace {

// A copy of `text` that the runtime frees with CoTaskMemFree.
LPWSTR TaskText(const std::wstring& text) {
  // The extra element holds the terminator, so "abc" takes 4 * 2 = 8 bytes. Even an empty text
  // gets a block, which lets Get read null as out of memory.
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
  return out;
}

// The options the runtime reads while it creates the environment. The target
// version is the runtime's own: the runtime refuses an environment without one.
class EnvironmentOptions final : public wv::ICoreWebView2EnvironmentOptions {
 public:
  explicit EnvironmentOptions(std::wstring targetVersion) : target_(std::move(targetVersion)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIid)) {
      *out = static_cast<wv::ICoreWebView2EnvironmentOptions*>(this);
      // The pointer handed out carries a reference that the receiver must release.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because refs_ no longer exists after `delete this`.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return Get(arguments_, value); }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override { return Put(arguments_, value); }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return Get(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return Put(language_, value); }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override { return Get(target_, value); }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override { return Put(target_, value); }
  // The answer is fixed: the setter below accepts a value and ignores it.
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

 private:
  // Each call hands out a fresh copy that the receiver owns, so a later Put cannot change it.
  static HRESULT Get(const std::wstring& text, LPWSTR* value) {
    if (value == nullptr) return E_POINTER;
    *value = TaskText(text);
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  // Null clears the text; assigning a null pointer to a wstring directly would be undefined.
  static HRESULT Put(std::wstring& text, LPCWSTR value) {
    text = value ? value : L"";
    return S_OK;
  }

  // Starts at 1 for the creator, so a new object goes to Com::Adopt; Share would add a second
  // reference that nobody releases.
  std::atomic<ULONG> refs_{1};
  std::wstring arguments_;
  std::wstring language_;
  std::wstring target_;
};

// Why the runtime refused, worded for the operator: an access failure asks
// for a local copy, anything else calls the runtime damaged.
common::Error RuntimeFailure(const startup::RuntimeMessages& messages, HRESULT hr, std::string_view detail) {
  // Callers that have no HRESULT of their own pass E_FAIL and so get InvalidRuntime.
  const std::string& text = hr == E_ACCESSDENIED ? messages.ContactAdmin : messages.InvalidRuntime;
  return common::Errorf("{}\n\nDetail: {}", text, detail);
}

// The runtime DLL, loaded once per path and kept: its threads live as long as the process.
common::Result<wv::CreateEnvironmentFn> LoadEntryPoint(const fs::path& dll,
                                                       const startup::RuntimeMessages& messages) {
  static std::mutex mu;
  static std::map<fs::path, HMODULE> loaded;
  // Held across the load as well, so two threads asking for the same path cannot both miss the map
  // and load it.
  std::lock_guard lock(mu);
  HMODULE module = nullptr;
  if (auto it = loaded.find(dll); it != loaded.end()) {
    module = it->second;
  } else {
    // Its own folder first, so that the DLLs beside it are the ones it gets.
    module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
      std::string why = std::system_category().message(static_cast<int>(GetLastError()));
      return common::Fail(RuntimeFailure(messages, E_FAIL, fmt::format("load {}: {}", common::PathUtf8(dll), why)));
    }
    // Only successful loads are recorded, so a later call tries a failed path again.
    loaded.emplace(dll, module);
  }
  auto entry = reinterpret_cast<wv::CreateEnvironmentFn>(
      reinterpret_cast<void*>(GetProcAddress(module, wv::kCreateEnvironmentExport)));
  if (entry == nullptr) {
    return common::Fail(RuntimeFailure(
        messages, E_FAIL, fmt::format("{} has no {}", common::PathUtf8(dll), wv::kCreateEnvironmentExport)));
  }
  return entry;
}

// What a completion handler delivers, kept by the waiting caller.
template <typename T>
struct Outcome {
  // Tells on its own whether the handler has run; hr starts as a failure code and value stays null
  // after an error.
  bool done = false;
  HRESULT hr = E_PENDING;
  Com<T> value;
};

}  // namespace

// The process's pointer size decides, not the machine's: a 32-bit process on 64-bit Windows can
// load only 32-bit DLLs.
const wchar_t* ProcessArchitecture() { return sizeof(void*) == 4 ? L"x86" : L"x64"; }

fs::path RuntimeDll(const fs::path& runtimeFolder) {
  return runtimeFolder / L"EBWebView" / ProcessArchitecture() / L"EmbeddedBrowserWebView.dll";
}

// Takes ownership of `text`, which must not be used afterwards; null gives an empty string.
std::string TakeText(LPWSTR text) {
  if (text == nullptr) return {};
  std::string out = Utf8(text);
  CoTaskMemFree(text);
  return out;
}

std::wstring Wide(std::string_view utf8) {
  // Both character types are 16 bits wide on Windows, so copying unit by unit keeps surrogate
  // pairs intact.
  std::u16string w = common::Utf16FromUtf8(utf8);
  return std::wstring(w.begin(), w.end());
}

std::string Utf8(std::wstring_view wide) {
  return common::Utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

std::string DescribeResult(HRESULT hr) {
  std::string text = std::system_category().message(static_cast<int>(hr));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // The unsigned cast matters: 0x80070005 is negative as an HRESULT and would print as -7FF8FFFB.
  return fmt::format("HRESULT 0x{:08X} ({})", static_cast<uint32_t>(hr), text);
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Tested before the deadline, so a condition that already holds succeeds even with a zero
  // timeout.
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Sleeps 50 ms at most, because `done` may turn true without a message arriving: 120 ms left
    // waits 50, 30 ms left waits 30. MWMO_INPUTAVAILABLE also wakes it for input already seen but
    // still queued.
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(std::min<long long>(left.count(), 50)), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop that owns the thread
        // Looping on would only meet the reposted WM_QUIT again.
        return done();
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return true;
}

common::Result<void> EnterApartment() {
  thread_local bool entered = false;
  if (entered) return common::Ok();
  // A thread already in a single-threaded apartment yields S_FALSE, which counts as success; one
  // in the multithreaded apartment fails here.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(hr)) {
    return common::Failf("the window's thread cannot enter a single-threaded COM apartment: {}", DescribeResult(hr));
  }
  entered = true;  // left when the thread ends
  return common::Ok();
}

common::Result<Com<wv::ICoreWebView2Environment>> CreateEnvironment(const startup::WindowsOptions& options,
                                                                    std::chrono::milliseconds timeout) {
  INK_RETURN_IF_ERROR(EnterApartment());
  fs::path dll = RuntimeDll(options.RuntimeFolder);
  INK_ASSIGN_OR_RETURN(auto entry, LoadEntryPoint(dll, options.Messages));
  std::error_code ec;
  fs::create_directories(options.BrowserDataFolder, ec);  // the runtime reports what it cannot use

  // Shared with the handler, not a plain local: after a timeout the runtime may still call the
  // handler, which then writes to an object that is still alive.
  auto outcome = std::make_shared<Outcome<wv::ICoreWebView2Environment>>();
  auto handler = EnvironmentCreated::Make([outcome](HRESULT hr, wv::ICoreWebView2Environment* env) {
    outcome->done = true;
    outcome->hr = hr;
    // The handler's argument is only lent for the call, so a reference is taken; Share accepts the
    // null of a failed creation.
    outcome->value = Com<wv::ICoreWebView2Environment>::Share(env);
    return S_OK;
  });
  auto environmentOptions = Com<wv::ICoreWebView2EnvironmentOptions>::Adopt(
      new EnvironmentOptions(Wide(options.RuntimeVersion)));
  common::Logf("window: creating the browser environment from {}", common::PathUtf8(dll));
  // Success here means only that creation has begun; the environment itself arrives through the
  // handler.
  HRESULT hr = entry(true, wv::kFixedVersionRuntime, options.BrowserDataFolder.c_str(), environmentOptions.get(),
                     handler.get());
  if (FAILED(hr)) {
    return common::Fail(RuntimeFailure(options.Messages, hr,
                                       fmt::format("the browser environment was refused: {}", DescribeResult(hr))));
  }
  if (!PumpUntil([&] { return outcome->done; }, timeout)) {
    return common::Fail(RuntimeFailure(
        options.Messages, E_FAIL,
        fmt::format("the browser environment did not come within {} seconds",
                    std::chrono::duration_cast<std::chrono::seconds>(timeout).count())));
  }
  if (FAILED(outcome->hr) || !outcome->value) {
    // A success code without an object becomes E_POINTER, so that the message does not describe a
    // success.
    HRESULT why = FAILED(outcome->hr) ? outcome->hr : E_POINTER;
    return common::Fail(RuntimeFailure(options.Messages, why,
                                       fmt::format("the browser environment failed: {}", DescribeResult(why))));
  }
  return outcome->value;
}

// Enters no apartment itself, and `env` must not be null.
common::Result<Com<wv::ICoreWebView2Controller>> CreateController(wv::ICoreWebView2Environment* env, HWND parent,
                                                                  const startup::RuntimeMessages& messages,
                                                                  const std::function<bool()>& abandoned,
                                                                  std::chrono::milliseconds timeout) {
  auto outcome = std::make_shared<Outcome<wv::ICoreWebView2Controller>>();
  auto handler = ControllerCreated::Make([outcome](HRESULT hr, wv::ICoreWebView2Controller* controller) {
    outcome->done = true;
    outcome->hr = hr;
    outcome->value = Com<wv::ICoreWebView2Controller>::Share(controller);
    return S_OK;
  });
  HRESULT hr = env->CreateCoreWebView2Controller(parent, handler.get());
  if (FAILED(hr)) {
    return common::Fail(
        RuntimeFailure(messages, hr, fmt::format("the browser view was refused: {}", DescribeResult(hr))));
  }
  // An empty `abandoned` is skipped, since calling an empty std::function throws.
  bool answered = PumpUntil([&] { return outcome->done || (abandoned && abandoned()); }, timeout);
  // Checked before `answered`, so a controller that arrived just as the window closed is still
  // returned. Without one, a true `answered` can only come from `abandoned`, and that error leaves
  // out the operator's text about the runtime.
  if (!outcome->done) {
    if (answered) return common::Failf("the window was closed while the browser started");
    return common::Fail(RuntimeFailure(
        messages, E_FAIL,
        fmt::format("the browser view did not come within {} seconds",
                    std::chrono::duration_cast<std::chrono::seconds>(timeout).count())));
  }
  if (FAILED(outcome->hr) || !outcome->value) {
    HRESULT why = FAILED(outcome->hr) ? outcome->hr : E_POINTER;
    return common::Fail(
        RuntimeFailure(messages, why, fmt::format("the browser view failed: {}", DescribeResult(why))));
  }
  return outcome->value;
}

}  // namespace inkhaven::shell::webview
