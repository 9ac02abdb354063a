// A browser runtime for the window's tests: EmbeddedBrowserWebView.dll with
// the runtime's entry point and objects of our own. It answers from the
// calling thread's message loop (through a message-only window of its own),
// records what it was asked, and plays the page through the functions of
// test_runtime.hpp. Nothing here knows the real runtime's insides; it proves
// that the window drives the interfaces as declared, nothing more.
//
// For a whole program run it also reads two variables:
//   INKHAVEN_TEST_RUNTIME_LOG    a file that gets every recorded call
//   INKHAVEN_TEST_RUNTIME_CLOSE  "1": close the window once the page loaded
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "webview/test_runtime.hpp"
#include "webview2_windows.hpp"

namespace {

namespace wv = inkhaven::webview2;

// Sizes the result with a first call that writes nothing, then converts into it. A length of -1
// makes the API count the terminator too, so for L"ab" n is 3 and the string gets two characters.
// Null becomes "(null)", so a log line can be built from an argument that was left out.
std::string Utf8(const wchar_t* w) {
  if (w == nullptr) return "(null)";
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  // The n bytes written include the terminator, which lands on the string's own. An n of 1 is an
  // empty text and needs no second call.
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// COM's rule for texts handed out: the callee allocates with CoTaskMemAlloc and the caller frees
// with CoTaskMemFree. The size counts one more character for the terminator, which the copy takes
// along.
LPWSTR TaskText(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
  return out;
}

// Grows until TestRuntimeReset. Each entry ends in a newline, so a reader can search for whole
// lines.
std::string calls;

// Keeps the line in memory and, if the variable names a file, appends it there as well. The file
// is opened and closed for each line, so what was recorded is already written if the program ends
// abruptly. A file that can't be opened costs only the copy on disk.
void Record(const std::string& line) {
  calls += line + "\n";
  if (const char* path = std::getenv("INKHAVEN_TEST_RUNTIME_LOG"); path != nullptr && *path) {
    if (FILE* f = std::fopen(path, "ab")) {
      std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
  }
}

// IUnknown for one interface.
template <typename I>
class Object : public I {
 public:
  // Release deletes through this base, so the destructor has to be virtual for those of
  // ResourceArgs and Controller to run and drop the references they hold.
  virtual ~Object() = default;
  // Knows just two IDs, IUnknown's and that of I, and answers both with the same pointer. For
  // other IDs it clears the result, so the caller never keeps a stale pointer.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, I::kIid)) {
      *out = static_cast<I*>(this);
      // The pointer handed out carries its own reference, which the caller has to release.
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // The new count is kept in a local because refs_ is gone once the object has deleted itself.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  // Starts at one: whoever calls new owns that reference and gives it up with Release, usually
  // right after the handlers ran. A handler that wants to keep the object must add its own.
  std::atomic<ULONG> refs_{1};
};

// Work answered from the message loop of the thread that created the environment.
struct Loop {
  // Created by the first call of Later. It belongs to the thread that made that call, and only
  // that thread's message loop runs the work.
  HWND hwnd = nullptr;
  std::deque<std::function<void()>> queue;

  // Runs everything queued on a single message. With two items queued before the loop turns, the
  // first WM_APP runs both and the second finds an empty queue, which is harmless.
  static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_APP) {
      auto* self = reinterpret_cast<Loop*>(GetWindowLongPtrW(h, GWLP_USERDATA));
      while (self != nullptr && !self->queue.empty()) {
        // The item leaves the queue before it runs. The work may call Later, or run a message loop
        // that enters this procedure again, and must not be found a second time.
        auto work = std::move(self->queue.front());
        self->queue.pop_front();
        work();
      }
      return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
  }
  // Puts work off until the caller has returned to its message loop, so a handler is never invoked
  // from inside the call that asked for it.
  void Later(std::function<void()> work) {
    if (hwnd == nullptr) {
      WNDCLASSW wc{};
      wc.lpfnWndProc = Proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"InkhavenTestRuntime";
      RegisterClassW(&wc);
      // HWND_MESSAGE makes a window that is never shown and gets no broadcasts; it exists only to
      // receive WM_APP.
      hwnd = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
      // Proc is static and finds the queue through this pointer. It is stored before the first
      // WM_APP is posted.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    queue.push_back(std::move(work));
    PostMessageW(hwnd, WM_APP, 0, 0);
  }
};
// Shared by environment, controller and navigation, so their answers come in the order in which
// they were asked for.
Loop loop;

// The next result to fail with, set by TestRuntimeFail. The creating call takes it and puts S_OK
// back, so one setting fails one attempt.
HRESULT failEnvironment = S_OK;
HRESULT failController = S_OK;
// JSON texts the window sent to the page, oldest first, until TestRuntimeNextPosted takes them.
std::deque<std::string> posted;

// Handlers the window registered, each holding a reference.
template <typename H>
struct Handlers {
  std::vector<H*> list;
  // The token is the handler's position counted from one, so the first handler gets 1. A handler
  // added twice is held and invoked twice.
  HRESULT Add(H* h, wv::EventRegistrationToken* token) {
    if (h == nullptr || token == nullptr) return E_POINTER;
    h->AddRef();
    list.push_back(h);
    token->value = static_cast<__int64>(list.size());
    return S_OK;
  }
  // Gives back the references taken in Add. Events sent afterwards reach nobody.
  void Clear() {
    for (H* h : list) h->Release();
    list.clear();
  }
};

class Request final : public Object<wv::ICoreWebView2WebResourceRequest> {
 public:
  Request(std::wstring uri, std::wstring method) : uri_(std::move(uri)), method_(std::move(method)) {}
  // The comma expression stores the copy and then yields S_OK. Each call allocates a new text,
  // which the caller owns.
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return (*uri = TaskText(uri_)), S_OK; }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return (*method = TaskText(method_)), S_OK; }

 private:
  std::wstring uri_, method_;
};

// A plain record: CreateWebResourceResponse fills it, and Fetch reads it back once the window has
// attached it to a request.
class Response final : public Object<wv::ICoreWebView2WebResourceResponse> {
 public:
  int status = 0;
  std::string body;
  std::string headers;
};

class ResourceArgs final : public Object<wv::ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  // Takes over the reference the request was created with instead of adding one; the destructor
  // releases it.
  explicit ResourceArgs(Request* r) : request_(r) {}
  ~ResourceArgs() override {
    request_->Release();
    if (response) response->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Request(wv::ICoreWebView2WebResourceRequest** out) override {
    request_->AddRef();
    *out = request_;
    return S_OK;
  }
  // Holds a reference of its own, so the window may release the response right after handing it
  // over. Null takes an earlier response away.
  HRESULT STDMETHODCALLTYPE put_Response(wv::ICoreWebView2WebResourceResponse* r) override {
    if (response) response->Release();
    response = static_cast<Response*>(r);  // only ours are ever handed back
    if (response) response->AddRef();
    return S_OK;
  }
  Response* response = nullptr;

 private:
  Request* request_;
};

class MessageArgs final : public Object<wv::ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::wstring message, bool asText)
      : source_(std::move(source)), message_(std::move(message)), asText_(asText) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return (*out = TaskText(source_)), S_OK; }
  // With asText_ false this plays a page that posted a JSON value which is not a string: the call
  // fails and the result is null.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    if (!asText_) {
      *out = nullptr;
      return E_INVALIDARG;
    }
    *out = TaskText(message_);
    return S_OK;
  }

 private:
  std::wstring source_, message_;
  bool asText_;
};

class StartingArgs final : public Object<wv::ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit StartingArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return (*out = TaskText(uri_)), S_OK; }
  // Only notes the decision. Navigation reads it after the last handler returned, so if several
  // handlers set it, the last one counts.
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override { return (cancelled = cancel != FALSE), S_OK; }
  bool cancelled = false;

 private:
  std::wstring uri_;
};

class CompletedArgs final : public Object<wv::ICoreWebView2NavigationCompletedEventArgs> {
 public:
  explicit CompletedArgs(bool ok) : ok_(ok) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override { return (*out = ok_ ? TRUE : FALSE), S_OK; }
  // Tells success (0) from failure (1) and nothing finer: a 404 and a request nobody answered both
  // give 1.
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(int* out) override { return (*out = ok_ ? 0 : 1), S_OK; }

 private:
  bool ok_;
};

class NewWindowArgs final : public Object<wv::ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return (*out = TaskText(uri_)), S_OK; }
  // The parameter hides the field of the same name, so the field needs this->.
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override { return (this->handled = handled != FALSE), S_OK; }
  bool handled = false;

 private:
  std::wstring uri_;
};

class FailedArgs final : public Object<wv::ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit FailedArgs(int kind) : kind_(kind) {}
  // The number given to TestRuntimeFailProcess passes through as it is, so a test can choose any
  // kind.
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(wv::ProcessFailedKind* out) override {
    *out = static_cast<wv::ProcessFailedKind>(kind_);
    return S_OK;
  }

 private:
  int kind_;
};

class Settings final : public Object<wv::ICoreWebView2Settings> {
 public:
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override { return Set("IsWebMessageEnabled", v); }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return Set("IsStatusBarEnabled", v); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return Set("AreDevToolsEnabled", v); }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override {
    return Set("AreDefaultContextMenusEnabled", v);
  }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) override { return Set("AreHostObjectsAllowed", v); }

 private:
  // Stores nothing: the log line, for example "settings AreDevToolsEnabled=0", is the only trace.
  // That is why get_Settings can hand out a new object for each call.
  static HRESULT Set(const char* name, BOOL v) {
    Record(std::string("settings ") + name + "=" + (v ? "1" : "0"));
    return S_OK;
  }
};

class View;
// Holds no reference. It is set when a controller is created and cleared by Controller::Close;
// while it is null, the page functions at the end do nothing or return a zero value.
View* view = nullptr;  // the one view of the running window

class View final : public Object<wv::ICoreWebView2> {
 public:
  explicit View(HWND parent) : parent_(parent) {}
  HRESULT STDMETHODCALLTYPE get_Settings(wv::ICoreWebView2Settings** out) override {
    *out = new Settings();
    return S_OK;
  }
  // Returns before anything is loaded; the navigation itself runs from the message loop. The
  // address is copied because the caller's text need only last for this call.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    Record("navigate " + Utf8(uri));
    std::wstring target = uri;
    // Keeps the view alive until the queued work has run, even if the window lets go of it in
    // between. The Release at the end of that work balances it.
    AddRef();
    loop.Later([this, target] {
      Navigation(target);
      Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(wv::ICoreWebView2NavigationStartingEventHandler* h,
                                                   wv::EventRegistrationToken* t) override {
    return starting.Add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(wv::ICoreWebView2NavigationCompletedEventHandler* h,
                                                    wv::EventRegistrationToken* t) override {
    return completed.Add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(wv::ICoreWebView2ProcessFailedEventHandler* h,
                                              wv::EventRegistrationToken* t) override {
    return failed.Add(h, t);
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    posted.push_back(Utf8(json));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(wv::ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   wv::EventRegistrationToken* t) override {
    return messages.Add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(wv::ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   wv::EventRegistrationToken* t) override {
    return newWindows.Add(h, t);
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(wv::ICoreWebView2WebResourceRequestedEventHandler* h,
                                                     wv::EventRegistrationToken* t) override {
    return resources.Add(h, t);
  }
  // The filter is recorded but not applied: Fetch shows every request to all registered handlers.
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, wv::WebResourceContext context) override {
    Record("filter " + Utf8(uri) + " context=" + std::to_string(static_cast<int>(context)));
    return S_OK;
  }

  // The page's side.
  bool Navigation(const std::wstring& uri) {
    // The starting handlers decide first. A cancelled navigation ends without a request and
    // without a completed event; otherwise the document is fetched and the completed handlers hear
    // whether its status was 200. All of it happens before this returns.
    auto* args = new StartingArgs(uri);
    for (auto* h : starting.list) h->Invoke(this, args);
    // Read before the Release below, which may destroy the arguments.
    bool allowed = !args->cancelled;
    args->Release();
    if (!allowed) {
      Record("navigation cancelled " + Utf8(uri.c_str()));
      return false;
    }
    // Only the document itself is requested. Files it refers to are not, so a test asks for those
    // with TestRuntimeRequest.
    int status = Fetch(uri, L"GET");
    auto* done = new CompletedArgs(status == 200);
    for (auto* h : completed.list) h->Invoke(this, done);
    done->Release();
    const char* close = std::getenv("INKHAVEN_TEST_RUNTIME_CLOSE");
    // Climbs from the view's parent to the top-level window. The message is posted, not sent, so
    // this navigation and its callers finish before the window starts to close.
    if (close != nullptr && std::string(close) == "1") PostMessageW(GetAncestor(parent_, GA_ROOT), WM_CLOSE, 0, 0);
    return true;
  }
  // Plays one request of the page. The status stays 0 if no handler attached a response, which
  // tells a request the window left alone from one it refused with 404.
  int Fetch(const std::wstring& uri, const std::wstring& method) {
    auto* args = new ResourceArgs(new Request(uri, method));
    for (auto* h : resources.list) h->Invoke(this, args);
    // Without this, a request that got no response would still show the body and headers of the
    // one before.
    lastBody.clear();
    lastHeaders.clear();
    int status = 0;
    // Copied out while args still holds the response; releasing args may free it.
    if (args->response != nullptr) {
      status = args->response->status;
      lastBody = args->response->body;
      lastHeaders = args->response->headers;
    }
    args->Release();
    Record("request " + Utf8(method.c_str()) + " " + Utf8(uri.c_str()) + " -> " + std::to_string(status));
    return status;
  }
  // True means a handler took charge. Without that the log says "opened", though no window is
  // created here.
  bool OpenWindow(const std::wstring& uri) {
    auto* args = new NewWindowArgs(uri);
    for (auto* h : newWindows.list) h->Invoke(this, args);
    bool handled = args->handled;
    args->Release();
    Record("new window " + Utf8(uri.c_str()) + (handled ? " handled" : " opened"));
    return handled;
  }
  void Post(const std::wstring& source, const std::wstring& message, bool asText) {
    auto* args = new MessageArgs(source, message, asText);
    for (auto* h : messages.list) h->Invoke(this, args);
    args->Release();
  }
  void Fail(int kind) {
    auto* args = new FailedArgs(kind);
    for (auto* h : failed.list) h->Invoke(this, args);
    args->Release();
  }
  // Lets go of all handlers, and with them of whatever they hold. Navigation work still queued
  // then finds empty lists and records a request with status 0.
  void Close() {
    starting.Clear();
    completed.Clear();
    failed.Clear();
    messages.Clear();
    newWindows.Clear();
    resources.Clear();
  }

  // The answer to the latest Fetch, kept for TestRuntimeRequest until the next one replaces it.
  std::string lastBody, lastHeaders;

 private:
  HWND parent_;
  Handlers<wv::ICoreWebView2NavigationStartingEventHandler> starting;
  Handlers<wv::ICoreWebView2NavigationCompletedEventHandler> completed;
  Handlers<wv::ICoreWebView2ProcessFailedEventHandler> failed;
  Handlers<wv::ICoreWebView2WebMessageReceivedEventHandler> messages;
  Handlers<wv::ICoreWebView2NewWindowRequestedEventHandler> newWindows;
  Handlers<wv::ICoreWebView2WebResourceRequestedEventHandler> resources;
};

class Controller final : public Object<wv::ICoreWebView2Controller> {
 public:
  // Keeps the reference the view was created with; the destructor gives it back. get_CoreWebView2
  // adds another for its caller.
  explicit Controller(HWND parent) : view_(new View(parent)) {}
  ~Controller() override { view_->Release(); }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    Record(std::string("visible ") + (v ? "1" : "0"));
    return S_OK;
  }
  // The four numbers are edges in the order left, top, right, bottom, not a width and a height.
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    Record("bounds " + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(int reason) override {
    Record("focus " + std::to_string(reason));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    Record("moved");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    Record("closed");
    view_->Close();
    // Cleared only if it is still this view, since a newer controller may have put its own there.
    // The object lives on until its last reference is released.
    if (view == view_) view = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(wv::ICoreWebView2** out) override {
    view_->AddRef();
    *out = view_;
    return S_OK;
  }
  View* view_;
};

class Environment final : public Object<wv::ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    Record(std::string("controller parent=") + (IsWindow(parent) ? "window" : "none"));
    if (handler == nullptr) return E_POINTER;
    // Handler and environment must both outlive this call, because the queued work uses them. Each
    // gets a reference here that the work releases at its end.
    handler->AddRef();
    AddRef();
    // Taken now rather than when the work runs, so a reset in between does not change this
    // attempt.
    HRESULT fail = std::exchange(failController, S_OK);
    loop.Later([this, handler, parent, fail] {
      if (FAILED(fail)) {
        handler->Invoke(fail, nullptr);
      } else {
        auto* c = new Controller(parent);
        // Set before the handler runs, so the page functions already work from inside it.
        view = c->view_;
        handler->Invoke(S_OK, c);
        // Gives up the creator's reference. The controller survives only if the handler added its
        // own.
        c->Release();
      }
      handler->Release();
      Release();
    });
    return S_OK;
  }
  // Reads the whole stream at once into the response, so later changes to the stream do not affect
  // it.
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      wv::ICoreWebView2WebResourceResponse** out) override {
    auto* r = new Response();
    r->status = status;
    r->headers = Utf8(headers);
    if (content != nullptr) {
      LARGE_INTEGER zero{};
      // A stream that was just written stands at its end, and reading from there would give an
      // empty body.
      content->Seek(zero, STREAM_SEEK_SET, nullptr);
      // Read piece by piece until a read yields nothing. If the stream fills the buffer each time,
      // a body of 10000 bytes arrives as 4096, 4096 and 1808.
      char buf[4096];
      ULONG got = 0;
      while (SUCCEEDED(content->Read(buf, sizeof buf, &got)) && got > 0) r->body.append(buf, got);
    }
    (void)reason;
    *out = r;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override {
    *out = TaskText(L"120.0.2210.91 (test runtime)");
    return S_OK;
  }
};

// Keeps the bytes alive behind the pointer a caller receives. TestRuntimeRequest and
// TestRuntimeNextPosted share it, so either one invalidates what the other returned.
std::string reply;  // what the last control call hands out

}  // namespace

extern "C" {

// The entry point the window looks up by name. It records its arguments at once but answers the
// handler from the message loop, so the caller has to run messages before it learns the outcome.
__declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool checkRunningInstance, int runtimeType, LPCWSTR userDataFolder, IUnknown* environmentOptions,
    wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Stays in the log line if there are no options, if they lack the interface, or if they name no
  // version.
  std::string target = "(none)";
  wv::ICoreWebView2EnvironmentOptions* options = nullptr;
  if (environmentOptions != nullptr &&
      SUCCEEDED(environmentOptions->QueryInterface(wv::ICoreWebView2EnvironmentOptions::kIid,
                                                   reinterpret_cast<void**>(&options)))) {
    LPWSTR raw = nullptr;
    if (SUCCEEDED(options->get_TargetCompatibleBrowserVersion(&raw)) && raw != nullptr) {
      target = Utf8(raw);
      CoTaskMemFree(raw);
    }
    // Balances the reference that QueryInterface added.
    options->Release();
  }
  Record("environment runtimeType=" + std::to_string(runtimeType) +
         " checkRunningInstance=" + (checkRunningInstance ? "1" : "0") + " userDataFolder=" + Utf8(userDataFolder) +
         " targetVersion=" + target);
  if (handler == nullptr) return E_POINTER;
  handler->AddRef();
  HRESULT fail = std::exchange(failEnvironment, S_OK);
  loop.Later([handler, fail] {
    if (FAILED(fail)) {
      handler->Invoke(fail, nullptr);
    } else {
      auto* env = new Environment();
      handler->Invoke(S_OK, env);
      // As with the controller, the environment lives on only if the handler kept a reference.
      env->Release();
    }
    handler->Release();
  });
  return S_OK;
}

// The pointer goes stale with the next recorded call or reset, so callers copy the text at once.
__declspec(dllexport) const char* TestRuntimeCalls() { return calls.c_str(); }

// Clears the records and pending failures, but neither an open view nor work still queued: a test
// has to close its window itself.
__declspec(dllexport) void TestRuntimeReset() {
  calls.clear();
  posted.clear();
  failEnvironment = failController = S_OK;
}

// Arms one failure for the next attempt at that step. Other step names change nothing.
__declspec(dllexport) void TestRuntimeFail(const char* step, HRESULT hr) {
  if (std::string(step) == "environment") failEnvironment = hr;
  if (std::string(step) == "controller") failController = hr;
}

__declspec(dllexport) int TestRuntimeRequest(const wchar_t* uri, const wchar_t* method, const char** body,
                                             int* bodyLength, const char** headers) {
  if (view == nullptr) return 0;
  int status = view->Fetch(uri, method);
  reply = view->lastBody;
  // Static, so the pointer handed out stays valid after the return, until the next request.
  static std::string lastHeaders;
  lastHeaders = view->lastHeaders;
  if (body) *body = reply.data();
  // The length goes along because a body may contain zero bytes, which would cut it short if read
  // as a C string.
  if (bodyLength) *bodyLength = static_cast<int>(reply.size());
  if (headers) *headers = lastHeaders.c_str();
  return status;
}

// TRUE says the window allowed the navigation, not that the page loaded: an allowed address
// answered with 404 gives TRUE as well.
__declspec(dllexport) BOOL TestRuntimeNavigate(const wchar_t* uri) {
  return view != nullptr && view->Navigation(uri) ? TRUE : FALSE;
}

__declspec(dllexport) BOOL TestRuntimeOpenWindow(const wchar_t* uri) {
  return view != nullptr && view->OpenWindow(uri) ? TRUE : FALSE;
}

__declspec(dllexport) void TestRuntimePost(const wchar_t* source, const wchar_t* message, BOOL asText) {
  if (view != nullptr) view->Post(source, message, asText != FALSE);
}

__declspec(dllexport) const char* TestRuntimeNextPosted() {
  if (posted.empty()) return nullptr;
  // Copied before pop_front destroys the original; the returned pointer lasts until reply is next
  // written.
  reply = posted.front();
  posted.pop_front();
  return reply.c_str();
}

__declspec(dllexport) void TestRuntimeFailProcess(int kind) {
  if (view != nullptr) view->Fail(kind);
}

}  // extern "C"
