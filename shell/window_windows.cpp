// The window on Windows: a Win32 window whose client area is a view of the
// fixed-version browser runtime that start-up checked.
//
// The page is served from memory under https://inkhaven.localhost/ through
// the web-resource-requested event; every other request gets 404, a
// navigation elsewhere is cancelled and no new window opens. The page calls
// the App with web messages:
//
//   window.chrome.webview.postMessage(JSON.stringify({id, op, args}))
//
// and gets {"type": "reply", "id", "ok", "value"} and {"type": "event",
// "name", "payload"} back as web messages. A message counts only when its
// source is the page's own origin. Operations run on threads of their own;
// replies and events are handed to the window's thread before they reach
// the page, as in the GTK window.
#include <windows.h>
#include <shlwapi.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "common/log.hpp"
#include "dialogs_windows.hpp"
#include "page.hpp"
#include "webview_runtime_windows.hpp"
#include "window.hpp"

namespace inkhaven::shell {
namespace {

using common::Json;
using webview::Com;
using webview::Handler;
using webview::TakeText;
using webview::Utf8;
using webview::Wide;
namespace wv = inkhaven::webview2;

constexpr wchar_t kWindowClass[] = L"InkhavenWindow";
// Posted to the window when the mailbox has work for its thread.
constexpr UINT kWakeMessage = WM_APP + 1;

// Operations that are running, so that the window can wait for them to end.
struct Running {
  std::mutex mu;
  std::condition_variable idle;
  int count = 0;  // guarded by mu

  void Add() {
    std::lock_guard lock(mu);
    ++count;
  }
  void Done() {
    std::lock_guard lock(mu);
    if (--count == 0) idle.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu);
    idle.wait(lock, [this] { return count == 0; });
  }
};

// The part of a request address after the page's origin ("/assets/x.js"),
// without query or fragment; empty when the address is elsewhere.
std::string PagePath(std::string_view uri) {
  const std::string_view origin = kPageOrigin;
  if (!uri.starts_with(origin) || uri.size() == origin.size() || uri[origin.size()] != '/') return {};
  std::string_view path = uri.substr(origin.size());
  path = path.substr(0, path.find_first_of("?#"));
  return std::string(path);
}

bool IsPageAddress(std::string_view uri) { return !PagePath(uri).empty(); }

// A client area of `width` × `height` as the outer size of the window.
SIZE OuterSize(int width, int height) {
  RECT r{0, 0, width, height};
  AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
  return {r.right - r.left, r.bottom - r.top};
}

}  // namespace

struct Window::Impl {
  // Work for the window's thread, posted from any thread. Shared with the
  // operation threads, the dialogs and the App's events function, which may
  // outlive the window: once closed, new work is refused and queued work is
  // dropped unrun.
  struct Mailbox {
    std::mutex mu;
    std::deque<std::function<void(Impl&)>> queue;  // guarded by mu
    HWND hwnd = nullptr;                            // guarded by mu; null once closed
    Impl* impl = nullptr;                           // window thread only

    static bool Post(const std::shared_ptr<Mailbox>& box, std::function<void(Impl&)> work) {
      std::lock_guard lock(box->mu);
      if (box->hwnd == nullptr) return false;
      const bool wake = box->queue.empty();
      box->queue.push_back(std::move(work));
      if (wake) PostMessageW(box->hwnd, kWakeMessage, 0, 0);
      return true;
    }
    void Flush() {
      std::deque<std::function<void(Impl&)>> batch;
      {
        std::lock_guard lock(mu);
        batch.swap(queue);
      }
      for (auto& work : batch) {
        if (impl != nullptr) work(*impl);
      }
    }
    void Close() {
      std::deque<std::function<void(Impl&)>> dropped;
      {
        std::lock_guard lock(mu);
        hwnd = nullptr;
        dropped.swap(queue);
      }
      impl = nullptr;
    }
  };

  app::App& app;
  const app::Bridge& bridge;
  const WindowSpec spec;

  HWND hwnd = nullptr;
  Com<wv::ICoreWebView2Environment> env;
  Com<wv::ICoreWebView2Controller> controller;
  Com<wv::ICoreWebView2> view;
  std::shared_ptr<WindowsDialogs> dialogs;
  const std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
  const std::shared_ptr<Running> running = std::make_shared<Running>();
  bool closed = false;
  bool started = false;  // app.startup has run
  std::string stopReason;

  Impl(app::App& a, const app::Bridge& b, WindowSpec s) : app(a), bridge(b), spec(std::move(s)) {}

  common::Result<void> Build();
  common::Result<void> WireView();
  void FitView();
  void Dispatch(const std::string& text);
  void PostToPage(const std::string& json);
  void OnDestroyed();
  void OnProcessFailed(wv::ProcessFailedKind kind);
  HRESULT ServeRequest(wv::ICoreWebView2WebResourceRequestedEventArgs* args);
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static common::Result<void> RegisterWindowClass();

  // The result goes to the page as the JSON text the operation gave: a long
  // job list is not parsed and written again on its way.
  static void Reply(const std::shared_ptr<Mailbox>& box, const Json& id, const common::Result<std::string>& result) {
    std::string message = "{\"type\":\"reply\",\"id\":" + common::DumpJson(id) +
                          ",\"ok\":" + (result ? "true" : "false") + ",\"value\":" +
                          (result ? *result : common::DumpJson(Json(result.error().message()))) + "}";
    Mailbox::Post(box, [message = std::move(message)](Impl& w) { w.PostToPage(message); });
  }

  app::Events EventsForPage() const {
    return [box = mailbox](std::string name, Json payload) {
      Json message = {{"type", "event"}, {"name", std::move(name)}, {"payload", std::move(payload)}};
      Mailbox::Post(box, [message = common::DumpJson(message)](Impl& w) { w.PostToPage(message); });
    };
  }
};

LRESULT CALLBACK Window::Impl::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case kWakeMessage:
      self->mailbox->Flush();
      return 0;
    case WM_GETMINMAXINFO: {
      SIZE min = OuterSize(self->spec.minWidth, self->spec.minHeight);
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      info->ptMinTrackSize = {min.cx, min.cy};
      return 0;
    }
    case WM_SIZE:
      self->FitView();
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      if (self->controller) self->controller->NotifyParentWindowPositionChanged();
      break;
    case WM_SETFOCUS:
      if (self->controller) self->controller->MoveFocus(wv::kMoveFocusProgrammatic);
      return 0;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      self->OnDestroyed();
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void Window::Impl::FitView() {
  if (!controller) return;
  RECT client{};
  GetClientRect(hwnd, &client);
  controller->put_Bounds(client);
}

void Window::Impl::PostToPage(const std::string& json) {
  if (!view) return;
  std::wstring text = Wide(json);
  HRESULT hr = view->PostWebMessageAsJson(text.c_str());
  if (FAILED(hr)) common::Logf("window: a message to the page was lost: {}", webview::DescribeResult(hr));
}

// A call from the page. The operation runs on a thread of its own; its answer
// comes back through the mailbox.
void Window::Impl::Dispatch(const std::string& text) {
  app::ParsedCall parsed = app::Bridge::ParseCall(text);
  if (!parsed.request) {
    // Without an id there is no caller to answer.
    if (parsed.id.is_null()) {
      common::Logf("window: a call from the page could not be read: {}", parsed.request.error().message());
    } else {
      Reply(mailbox, parsed.id, common::Fail(parsed.request.error()));
    }
    return;
  }
  const Json id = std::move(parsed.id);
  const std::string op = parsed.request->op;
  running->Add();
  try {
    // The thread holds what it needs; the window waits for it before it goes.
    std::thread([&bridge = bridge, box = mailbox, running = running, id, call = std::move(*parsed.request)]() mutable {
      common::Result<std::string> result = common::Failf("the operation failed");
      try {
        result = bridge.CallText(call.op, std::move(call.args));
      } catch (const std::exception& e) {
        result = common::Failf("{} failed: {}", call.op, e.what());
      }
      Reply(box, id, result);
      running->Done();
    }).detach();
  } catch (const std::system_error& e) {
    running->Done();
    Reply(mailbox, id, common::Failf("no thread for {}: {}", op, e.what()));
  }
}

HRESULT Window::Impl::ServeRequest(wv::ICoreWebView2WebResourceRequestedEventArgs* args) {
  Com<wv::ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.out())) || !request) return S_OK;
  LPWSTR rawUri = nullptr;
  LPWSTR rawMethod = nullptr;
  request->get_Uri(&rawUri);
  request->get_Method(&rawMethod);
  const std::string uri = TakeText(rawUri);
  const std::string method = TakeText(rawMethod);
  const std::string path = PagePath(uri);
  const PageFile* file = (method == "GET" && !path.empty()) ? FindPageFile(spec.page, path) : nullptr;
  Com<wv::ICoreWebView2WebResourceResponse> response;
  HRESULT hr;
  if (file != nullptr) {
    Com<IStream> body = Com<IStream>::Adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>(file->body.data()),
                                                              static_cast<UINT>(file->body.size())));
    if (!body) return E_OUTOFMEMORY;
    std::wstring headers = Wide("Content-Type: " + file->contentType + "\r\nContent-Security-Policy: " +
                                kContentPolicy + "\r\nCache-Control: no-store");
    hr = env->CreateWebResourceResponse(body.get(), 200, L"OK", headers.c_str(), response.out());
  } else {
    common::Logf("window: not served: {} {}", method, uri);
    hr = env->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"Content-Type: text/plain", response.out());
  }
  if (FAILED(hr)) return hr;
  return args->put_Response(response.get());
}

void Window::Impl::OnProcessFailed(wv::ProcessFailedKind kind) {
  common::Logf("window: a browser process failed (kind {})", static_cast<int>(kind));
  // The helper processes (GPU, utilities) come back by themselves; without
  // the browser or the page's process nothing works any more.
  if (kind != wv::kBrowserProcessExited && kind != wv::kRenderProcessExited) return;
  stopReason = spec.runtime.Messages.ProcessFailed;
  if (hwnd != nullptr) DestroyWindow(hwnd);
}

common::Result<void> Window::Impl::WireView() {
  HRESULT got = controller->get_CoreWebView2(view.out());
  if (FAILED(got) || !view) return common::Failf("the browser view gave no page: {}", webview::DescribeResult(got));
  Com<wv::ICoreWebView2Settings> settings;
  if (SUCCEEDED(view->get_Settings(settings.out())) && settings) {
    const bool devtools = std::getenv("INKHAVEN_DEVTOOLS") != nullptr;
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDevToolsEnabled(devtools ? TRUE : FALSE);
    settings->put_AreDefaultContextMenusEnabled(devtools ? TRUE : FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
  }

  wv::EventRegistrationToken token{};
  auto serve = Handler<wv::ICoreWebView2WebResourceRequestedEventHandler, wv::ICoreWebView2*,
                       wv::ICoreWebView2WebResourceRequestedEventArgs*>::Make(
      [this](wv::ICoreWebView2*, wv::ICoreWebView2WebResourceRequestedEventArgs* args) {
        return ServeRequest(args);
      });
  view->add_WebResourceRequested(serve.get(), &token);
  // Every request, so that nothing the page asks for reaches the network.
  view->AddWebResourceRequestedFilter(L"*", wv::kWebResourceContextAll);

  auto starting =
      Handler<wv::ICoreWebView2NavigationStartingEventHandler, wv::ICoreWebView2*,
              wv::ICoreWebView2NavigationStartingEventArgs*>::Make([](wv::ICoreWebView2*,
                                                                       wv::ICoreWebView2NavigationStartingEventArgs* a) {
        LPWSTR raw = nullptr;
        a->get_Uri(&raw);
        std::string uri = TakeText(raw);
        if (!IsPageAddress(uri)) {
          common::Logf("window: not opened: {}", uri);
          a->put_Cancel(TRUE);
        }
        return S_OK;
      });
  view->add_NavigationStarting(starting.get(), &token);

  auto newWindow =
      Handler<wv::ICoreWebView2NewWindowRequestedEventHandler, wv::ICoreWebView2*,
              wv::ICoreWebView2NewWindowRequestedEventArgs*>::Make([](wv::ICoreWebView2*,
                                                                       wv::ICoreWebView2NewWindowRequestedEventArgs* a) {
        LPWSTR raw = nullptr;
        a->get_Uri(&raw);
        common::Logf("window: no new window for {}", TakeText(raw));
        a->put_Handled(TRUE);  // handled without a window: nothing opens
        return S_OK;
      });
  view->add_NewWindowRequested(newWindow.get(), &token);

  auto completed = Handler<wv::ICoreWebView2NavigationCompletedEventHandler, wv::ICoreWebView2*,
                           wv::ICoreWebView2NavigationCompletedEventArgs*>::Make(
      [this](wv::ICoreWebView2*, wv::ICoreWebView2NavigationCompletedEventArgs* a) {
        BOOL ok = FALSE;
        a->get_IsSuccess(&ok);
        if (!ok) {
          int status = 0;
          a->get_WebErrorStatus(&status);
          common::Logf("window: the page could not be loaded (web error {})", status);
        }
        if (!started && !closed) {
          started = true;
          app.startup(app::ShellContext{dialogs, EventsForPage()});
        }
        return S_OK;
      });
  view->add_NavigationCompleted(completed.get(), &token);

  auto message = Handler<wv::ICoreWebView2WebMessageReceivedEventHandler, wv::ICoreWebView2*,
                         wv::ICoreWebView2WebMessageReceivedEventArgs*>::Make(
      [this](wv::ICoreWebView2*, wv::ICoreWebView2WebMessageReceivedEventArgs* a) {
        LPWSTR rawSource = nullptr;
        a->get_Source(&rawSource);
        std::string source = TakeText(rawSource);
        if (!IsPageAddress(source)) {
          common::Logf("window: a message from {} was ignored", source);
          return S_OK;
        }
        LPWSTR rawText = nullptr;
        if (FAILED(a->TryGetWebMessageAsString(&rawText)) || rawText == nullptr) {
          common::Logf("window: a message from the page that is not a text was ignored");
          return S_OK;
        }
        Dispatch(TakeText(rawText));
        return S_OK;
      });
  view->add_WebMessageReceived(message.get(), &token);

  auto failed = Handler<wv::ICoreWebView2ProcessFailedEventHandler, wv::ICoreWebView2*,
                        wv::ICoreWebView2ProcessFailedEventArgs*>::Make(
      [this](wv::ICoreWebView2*, wv::ICoreWebView2ProcessFailedEventArgs* a) {
        wv::ProcessFailedKind kind = wv::kBrowserProcessExited;
        a->get_ProcessFailedKind(&kind);
        OnProcessFailed(kind);
        return S_OK;
      });
  view->add_ProcessFailed(failed.get(), &token);

  FitView();
  controller->put_IsVisible(TRUE);
  std::wstring start = Wide(std::string(kPageOrigin) + "/index.html");
  HRESULT hr = view->Navigate(start.c_str());
  if (FAILED(hr)) return common::Failf("the page could not be opened: {}", webview::DescribeResult(hr));
  return common::Ok();
}

common::Result<void> Window::Impl::Build() {
  INK_RETURN_IF_ERROR(InitDisplay());
  INK_RETURN_IF_ERROR(RegisterWindowClass());
  SIZE outer = OuterSize(spec.width, spec.height);
  std::wstring title = Wide(spec.title);
  hwnd = CreateWindowExW(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, outer.cx,
                         outer.cy, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (hwnd == nullptr) {
    return common::Failf("the window could not be created: {}",
                         webview::DescribeResult(HRESULT_FROM_WIN32(GetLastError())));
  }
  {
    std::lock_guard lock(mailbox->mu);
    mailbox->hwnd = hwnd;
  }
  mailbox->impl = this;
  dialogs = std::make_shared<WindowsDialogs>(hwnd, [box = mailbox](std::function<void()> fn) {
    return Mailbox::Post(box, [fn = std::move(fn)](Impl&) { fn(); });
  });
  ShowWindow(hwnd, SW_SHOWNORMAL);
  UpdateWindow(hwnd);

  INK_ASSIGN_OR_RETURN(env, webview::CreateEnvironment(spec.runtime));
  if (closed) return common::Failf("the window was closed while the browser started");
  INK_ASSIGN_OR_RETURN(controller, webview::CreateController(env.get(), hwnd, spec.runtime.Messages,
                                                             [this] { return closed; }));
  if (closed) return common::Failf("the window was closed while the browser started");
  return WireView();
}

void Window::Impl::OnDestroyed() {
  if (closed) return;
  closed = true;
  mailbox->Close();
  if (dialogs) dialogs->Cancel();
  if (controller) controller->Close();
  view.reset();
  controller.reset();
  hwnd = nullptr;
  app.shutdown();
}

common::Result<void> Window::Impl::RegisterWindowClass() {
  static bool registered = false;
  if (registered) return common::Ok();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = kWindowClass;
  if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return common::Failf("the window class could not be registered: {}",
                         webview::DescribeResult(HRESULT_FROM_WIN32(GetLastError())));
  }
  registered = true;
  return common::Ok();
}

// The browser runtime needs a single-threaded apartment on the window's thread.
common::Result<void> InitDisplay() { return webview::EnterApartment(); }

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

common::Result<std::unique_ptr<Window>> Window::Open(app::App& app, const app::Bridge& bridge, WindowSpec spec) {
  auto impl = std::make_unique<Impl>(app, bridge, std::move(spec));
  if (auto built = impl->Build(); !built) {
    if (impl->hwnd != nullptr) DestroyWindow(impl->hwnd);  // runs shutdown once
    impl->running->Wait();
    return common::Fail(built.error());
  }
  return std::unique_ptr<Window>(new Window(std::move(impl)));
}

Window::~Window() {
  Close();
  impl_->running->Wait();
}

void Window::Run() {
  MSG msg;
  while (!impl_->closed) {
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {  // WM_QUIT: the process is asked to stop
      Close();
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (got < 0) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void Window::Close() {
  if (impl_->closed || impl_->hwnd == nullptr) return;
  DestroyWindow(impl_->hwnd);  // WM_DESTROY runs OnDestroyed
}

bool Window::closed() const { return impl_->closed; }

const std::string& Window::stopReason() const { return impl_->stopReason; }

std::shared_ptr<app::Dialogs> Window::dialogs() const { return impl_->dialogs; }

bool Window::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return webview::PumpUntil(done, timeout);
}

}  // namespace inkhaven::shell
