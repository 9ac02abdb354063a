// The browser runtime as the Windows window and `inkhaven doctor` use it:
// the runtime DLL from the folder that start-up checked, its environment and
// its controllers, each created on the calling thread (a single-threaded COM
// apartment) while that thread's messages are pumped.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "common/error.hpp"
#include "startup/startup.hpp"
#include "webview2_windows.hpp"

namespace inkhaven::shell::webview {

namespace wv = inkhaven::webview2;

// An owning COM pointer.
template <typename T>
class Com {
 public:
  Com() = default;
  Com(const Com& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Com(Com&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Com& operator=(Com o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Com() { reset(); }
  // Takes over a pointer that already carries a reference.
  static Com Adopt(T* p) {
    Com c;
    c.p_ = p;
    return c;
  }
  // Keeps a reference of its own to `p`.
  static Com Share(T* p) {
    if (p) p->AddRef();
    return Adopt(p);
  }
  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  T** out() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A completion or event handler of interface `I` whose Invoke(args...) calls `fn`.
template <typename I, typename... Args>
class Handler final : public I {
 public:
  using Fn = std::function<HRESULT(Args...)>;
  static Com<I> Make(Fn fn) { return Com<I>::Adopt(new Handler(std::move(fn))); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, I::kIid)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_ ? fn_(args...) : S_OK; }

 private:
  explicit Handler(Fn fn) : fn_(std::move(fn)) {}
  std::atomic<ULONG> refs_{1};
  Fn fn_;
};

using EnvironmentCreated = Handler<wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                   wv::ICoreWebView2Environment*>;
using ControllerCreated = Handler<wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                  wv::ICoreWebView2Controller*>;

// The folder of the runtime DLL for this process: "x86" for the shipped
// 32-bit program, "x64" for the 64-bit test build.
const wchar_t* ProcessArchitecture();
// EBWebView\<ProcessArchitecture>\EmbeddedBrowserWebView.dll in the runtime folder.
std::filesystem::path RuntimeDll(const std::filesystem::path& runtimeFolder);

// A text the runtime handed out (freed with CoTaskMemFree) as UTF-8.
std::string TakeText(LPWSTR text);
std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);
// "HRESULT 0x80070005 (Access is denied.)"
std::string DescribeResult(HRESULT hr);

// Runs this thread's messages until `done` holds or `timeout` passes;
// returns `done()`.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Enters a single-threaded COM apartment on this thread (once).
common::Result<void> EnterApartment();

// How long the runtime may take to create an environment or a controller:
// a first start on a slow PC unpacks its data folder.
inline constexpr std::chrono::seconds kRuntimeTimeout{120};

// Loads the runtime DLL and creates its environment with the browser data
// folder of `options`. Failures carry the operator's text from
// `options.Messages` followed by the detail.
common::Result<Com<wv::ICoreWebView2Environment>> CreateEnvironment(const startup::WindowsOptions& options,
                                                                    std::chrono::milliseconds timeout = kRuntimeTimeout);

// Creates a controller inside `parent`. `abandoned` (may be empty) ends the
// wait early, when the window went meanwhile.
common::Result<Com<wv::ICoreWebView2Controller>> CreateController(wv::ICoreWebView2Environment* env, HWND parent,
                                                                  const startup::RuntimeMessages& messages,
                                                                  const std::function<bool()>& abandoned = nullptr,
                                                                  std::chrono::milliseconds timeout = kRuntimeTimeout);

}  // namespace inkhaven::shell::webview
