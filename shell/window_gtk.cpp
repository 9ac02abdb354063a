// The window with GTK 3 and WebKitGTK 4.1.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/log.hpp"
#include "gtk_dialogs.hpp"
#include "page.hpp"
#include "window.hpp"

namespace inkhaven::shell {
namespace {

using common::Json;
using namespace std::chrono_literals;

constexpr char kMessageHandler[] = "inkhaven";

// With INKHAVEN_TRACE_START set, the steps of the window's start go to
// standard error with the milliseconds since the window was asked for.
void TraceStart(const char* step) {
  // Both statics are set by the first call and stay fixed after it, so the offsets count from the
  // first step reported. The origin is taken even when tracing is off.
  static const bool on = std::getenv("INKHAVEN_TRACE_START") != nullptr;
  static const auto origin = std::chrono::steady_clock::now();
  if (!on) return;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - origin);
  std::fprintf(stderr, "inkhaven: window start +%lld ms: %s\n", static_cast<long long>(ms.count()), step);
}

// Waits this long after the reply that first gave the page its state, so that
// the page has drawn it: two animation frames.
constexpr char kAfterTwoFrames[] =
    "await new Promise(done => requestAnimationFrame(() => requestAnimationFrame(() => done())));";

// The page file that `path` names on host `host`, or null.
const PageFile* FindPageFile(const std::map<std::string, PageFile>& files, std::string_view host,
                             std::string_view path) {
  if (host != kPageHost) return nullptr;
  return shell::FindPageFile(files, path);
}

std::string MimeOf(const std::string& contentType) {
  // Without a ';' find gives npos and substr keeps the whole text. "text/html ; charset=utf-8" is
  // cut to "text/html ", and the loop below then drops the space left at the end.
  std::string mime = contentType.substr(0, contentType.find(';'));
  while (!mime.empty() && mime.back() == ' ') mime.pop_back();
  return mime.empty() ? "application/octet-stream" : mime;
}

using PageFiles = std::shared_ptr<const std::map<std::string, PageFile>>;

// Finishes a request of the scheme with `bytes` (taken) as the body, its
// type, and the content security policy where one is given.
void Finish(WebKitURISchemeRequest* request, GBytes* bytes, int status, const char* contentType,
            const char* policy = nullptr) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), status == 200 ? "OK" : "Bad Request");
  webkit_uri_scheme_response_set_content_type(response, MimeOf(contentType).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", contentType);
  if (policy != nullptr) soup_message_headers_append(headers, "Content-Security-Policy", policy);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Serves inkhaven://app/<path> from the page files; anything else fails. The
// answer reads the file where it is (the files never change, and the answer
// holds them) instead of a copy of its bytes.
void ServePageFile(WebKitURISchemeRequest* request, const PageFiles& files) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string host;
  if (GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr)) {
    if (const char* h = g_uri_get_host(parsed)) host = h;
    g_uri_unref(parsed);
  }
  const PageFile* file = FindPageFile(*files, host, webkit_uri_scheme_request_get_path(request));
  TraceStart(webkit_uri_scheme_request_get_path(request));
  if (file == nullptr) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not a file of the page", uri);
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  GBytes* bytes = g_bytes_new_with_free_func(
      file->body.data(), file->body.size(), [](gpointer held) { delete static_cast<PageFiles*>(held); },
      new PageFiles(files));
  Finish(request, bytes, 200, file->contentType.c_str(), kContentPolicy);
}

bool IsPageAddress(const char* uri) {
  static const std::string prefix = std::string(kPageScheme) + "://" + kPageHost + "/";
  return uri != nullptr && std::string_view(uri).starts_with(prefix);
}

// Where the page posts a call with a file: the same address and form as the
// HTTP bridge's (op and the other arguments in the query, the file's bytes
// as the body), so that a dropped job reaches the App without being turned
// into a Base64 text and a message of its size on the page's side.
constexpr char kCallPath[] = "/api/call";

// The decoded value of `name` in the query of `uri`, or nothing.
std::optional<std::string> QueryValue(const char* uri, const char* name) {
  std::optional<std::string> value;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED_QUERY, nullptr);
  if (parsed == nullptr) return value;
  if (const char* query = g_uri_get_query(parsed)) {
    if (GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr)) {
      if (auto* v = static_cast<const char*>(g_hash_table_lookup(params, name))) value = v;
      g_hash_table_unref(params);
    }
  }
  g_uri_unref(parsed);
  return value;
}

// Whether the request's Content-Type names a file's bytes (its parameters
// aside), as the HTTP bridge decides it.
bool IsFileBody(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* type = headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
  return type != nullptr && g_ascii_strcasecmp(type, "application/octet-stream") == 0;
}

// The whole of a request's body; takes the stream. Runs on the operation's
// thread: the body can be a job of many megabytes.
common::Result<std::string> ReadBody(GInputStream* stream) {
  std::string body;
  if (stream == nullptr) return body;
  std::string chunk(1 << 16, '\0');
  for (;;) {
    GError* err = nullptr;
    gssize n = g_input_stream_read(stream, chunk.data(), chunk.size(), nullptr, &err);
    if (n < 0) {
      std::string why = err ? err->message : "read error";
      if (err) g_error_free(err);
      g_object_unref(stream);
      return common::Failf("the call's body could not be read: {}", why);
    }
    if (n == 0) break;
    body.append(chunk.data(), static_cast<size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

// Answers a request of the scheme with a JSON text. Window thread only.
void FinishJson(WebKitURISchemeRequest* request, int status, std::string json) {
  auto* held = new std::string(std::move(json));
  GBytes* bytes = g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer s) { delete static_cast<std::string*>(s); }, held);
  Finish(request, bytes, status, "application/json");
}

// The page never leaves its own files: links elsewhere, dropped files and
// new windows are ignored.
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Other decisions, such as those about a response, have no navigation action to read. FALSE
  // leaves them to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Only a navigation inside the view can pass. A request for a new window is ignored even when it
  // names a page file, because no second view is ever made for it. TRUE at the end tells WebKit
  // that the decision has been taken here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && IsPageAddress(uri)) return FALSE;
  common::Logf("window: not opened: {}", uri ? uri : "");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Text of a value that the page posted: a text as it is, anything else as JSON.
std::string PostedText(JSCValue* value) {
  // The page posts JSON.stringify(...), which arrives as a string and must not be encoded a second
  // time. An object posted directly is turned into the same kind of JSON text. Both calls return
  // memory that the caller frees, and g_free accepts null.
  char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  std::string text = raw ? raw : "";
  g_free(raw);
  return text;
}

// Operations that are running, so that the window can wait for them to end.
struct Running {
  std::mutex mu;
  std::condition_variable idle;
  int count = 0;  // guarded by mu

  // Must run before the operation's thread starts. If the thread did its own counting, Wait could
  // see zero while an operation was about to begin.
  void Add() {
    std::lock_guard lock(mu);
    ++count;
  }
  void Done() {
    std::lock_guard lock(mu);
    // Only the step to zero wakes the waiter. With two operations running, the first Done leaves
    // count at 1 and notifies nobody.
    if (--count == 0) idle.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu);
    idle.wait(lock, [this] { return count == 0; });
  }
};

// The result of an asynchronous call on the window's thread, filled in by its
// callback (which may come after the caller gave up waiting).
template <typename T>
struct Pending {
  bool done = false;
  // The timeout message is the starting value, so a caller that gives up returns `result` as it
  // stands. A callback that comes in time overwrites it.
  common::Result<T> result = common::Failf("no answer from the page in time");
};

// What the scheme's handler needs; it lives as long as the web context.
struct Served {
  PageFiles files;
  const app::Bridge* bridge;  // outlives the window
  std::shared_ptr<Running> running;
};

// POST inkhaven://app/api/call, answered as the HTTP bridge answers it:
// {"result": ..} or {"error": ".."} (status 200), or status 400 with
// {"error": ".."} for a call that cannot be read. With an
// application/octet-stream body the call is in the file form
// (?op=OP&args=[...], the body being the file), else the body is the call's
// JSON text. The body is read and the operation run on a thread of its own;
// the answer goes back to the page on the window's thread.
// The page must send the body as bytes (an ArrayBuffer or a typed array):
// WebKitGTK (seen with 2.50) crashes this process inside
// webkit_uri_scheme_request_get_http_body when a custom scheme's request
// body is a Blob or FormData.
void CallWithBody(WebKitURISchemeRequest* request, const app::Bridge& bridge, const std::shared_ptr<Running>& running) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const bool fileForm = IsFileBody(request);
  std::string op = QueryValue(uri, "op").value_or("");
  std::string args = QueryValue(uri, "args").value_or("[]");
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);  // ours, or null
  g_object_ref(request);
  running->Add();
  auto work = [&bridge = bridge, running = running, request, body, fileForm, op, args] {
    int status = 200;
    std::string answer;
    common::Result<std::string> bytes = ReadBody(body);
    app::ParsedCall parsed{common::Json(), common::Failf("no call")};
    if (!bytes) {
      parsed.request = common::Fail(bytes.error());
    } else {
      parsed = fileForm ? app::Bridge::ParseFileCall(op, args, *bytes) : app::Bridge::ParseCall(*bytes);
      std::string().swap(*bytes);
    }
    if (!parsed.request) {
      status = 400;
      answer = common::DumpJson(common::Json{{"error", parsed.request.error().message()}});
    } else {
      common::Result<std::string> result = common::Failf("the operation failed");
      try {
        result = bridge.CallText(parsed.request->op, std::move(parsed.request->args));
      } catch (const std::exception& e) {
        result = common::Failf("{} failed: {}", parsed.request->op, e.what());
      }
      // The result's text as the operation gave it, as the HTTP bridge sends it.
      answer =
          result ? "{\"result\":" + *result + "}" : common::DumpJson(common::Json{{"error", result.error().message()}});
    }
    RunOnWindowThread([request, status, answer = std::move(answer), running]() mutable {
      FinishJson(request, status, std::move(answer));
      g_object_unref(request);
      running->Done();
    });
  };
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error& e) {
    if (body != nullptr) g_object_unref(body);
    FinishJson(request, 200,
               common::DumpJson(common::Json{{"error", fmt::format("no thread for {}: {}", op, e.what())}}));
    g_object_unref(request);
    running->Done();
  }
}

// A request of the page's scheme: a call posted to /api/call, else one of
// the page's files.
void Serve(WebKitURISchemeRequest* request, const Served& served) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method != nullptr && std::string_view(method) == "POST" &&
      std::string_view(webkit_uri_scheme_request_get_path(request)) == kCallPath &&
      IsPageAddress(webkit_uri_scheme_request_get_uri(request))) {
    CallWithBody(request, *served.bridge, served.running);
    return;
  }
  ServePageFile(request, served.files);
}

}  // namespace

struct Window::Impl {
  // A script for the page, posted from any thread.
  struct Delivery {
    std::string script;
    bool appState = false;  // the reply that gives the page its state
  };

  // Scripts on their way to the page, in the order they were posted. Shared
  // with operation threads and the App's events function, which may outlive
  // the window: once `impl` is null, deliveries are dropped.
  struct Mailbox {
    std::mutex mu;
    std::deque<Delivery> queue;  // guarded by mu
    bool scheduled = false;      // guarded by mu: a flush is queued on the window's thread
    // Needs no lock because it is set, cleared and read on the window's thread alone. Build sets
    // it and OnDestroyed clears it.
    Impl* impl = nullptr;        // window thread only

    // Callable from any thread. The first post queues a flush and later ones only join the queue:
    // three posts before the flush runs cost one wake-up and reach the page in the order they were
    // made.
    static void Post(const std::shared_ptr<Mailbox>& box, Delivery d) {
      std::lock_guard lock(box->mu);
      box->queue.push_back(std::move(d));
      if (box->scheduled) return;
      box->scheduled = true;
      // The closure shares ownership of the box, so the mailbox is still there when the flush runs
      // after the window has gone. mu is held here and Flush locks it again, so the closure has to
      // be queued, not run on the spot.
      RunOnWindowThread([box] { box->Flush(); });
    }
    void Flush() {
      std::deque<Delivery> batch;
      {
        std::lock_guard lock(mu);
        // The queue is emptied and `scheduled` reset under one lock. A script posted from here on
        // finds the flag false and queues a flush of its own, so none is left behind. Delivery
        // then happens without the lock, and posting threads do not wait for WebKit.
        batch.swap(queue);
        scheduled = false;
      }
      for (auto& d : batch) {
        // Looked at for each script and not once per batch, so a window that closes partway gets
        // none of the rest.
        if (impl != nullptr) impl->Deliver(d);
      }
    }
  };

  app::App& app;
  const app::Bridge& bridge;
  // Moved out of `spec.page`, so that the page is held once.
  const PageFiles files;
  const WindowSpec spec;

  GtkWidget* window = nullptr;  // null once closed
  // A borrowed pointer: the GTK window owns the view as its child, and OnDestroyed clears it.
  // `scripts` is in turn kept alive by the view, whereas `context` is a reference that Impl itself
  // releases.
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* scripts = nullptr;
  WebKitWebContext* context = nullptr;
  std::shared_ptr<GtkDialogs> dialogs;
  const std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
  const std::shared_ptr<Running> running = std::make_shared<Running>();
  bool closed = false;
  bool paintWatched = false;

  Impl(app::App& a, const app::Bridge& b, WindowSpec s)
      : app(a),
        bridge(b),
        files(std::make_shared<const std::map<std::string, PageFile>>(std::move(s.page))),
        spec(std::move(s)) {}

  ~Impl() {
    if (context != nullptr) g_object_unref(context);
  }

  common::Result<void> Build();
  void Dispatch(const std::string& text);
  void Deliver(const Delivery& d);
  void OnDestroyed();
  static void Reply(const std::shared_ptr<Mailbox>& box, const Json& id, const common::Result<std::string>& result,
                    const std::string& op);

  // The function captures the mailbox and not `this`, so the App may call it from any thread and
  // even after the window has closed.
  app::Events EventsForPage() const {
    return [box = mailbox](std::string name, Json payload) {
      // The "window.__inkhaven &&" guard makes a script do nothing when the page has not set up
      // its receiver yet; such an event is lost, not kept for later. DumpJson turns the name into
      // a quoted script string, with its special characters escaped.
      Mailbox::Post(box, {fmt::format("window.__inkhaven && window.__inkhaven.event({}, {})", common::DumpJson(name),
                                      common::DumpJson(payload)),
                          false});
    };
  }
};

// The result goes into the script as its JSON text, which is a script
// expression of the same value.
void Window::Impl::Reply(const std::shared_ptr<Mailbox>& box, const Json& id, const common::Result<std::string>& result,
                         const std::string& op) {
  // A successful result is already JSON text and goes in unchanged, while an error message has to
  // be encoded first. For id 7 the calls look like reply(7, true, {"n":1}) and reply(7, false,
  // "text of the error").
  const std::string value = result ? *result : common::DumpJson(Json(result.error().message()));
  // Only a successful GetAppState marks the delivery as the app state. After a failed one, a later
  // successful call can still start the wait for the first drawing.
  Mailbox::Post(box, {fmt::format("window.__inkhaven && window.__inkhaven.reply({}, {}, {})", common::DumpJson(id),
                                  result ? "true" : "false", value),
                      result.has_value() && op == "GetAppState"});
}

// A call from the page: {"id": .., "op": "..", "args": [..]}. The operation
// runs on a thread of its own; its answer comes back through the mailbox.
void Window::Impl::Dispatch(const std::string& text) {
  app::ParsedCall parsed = app::Bridge::ParseCall(text);
  if (!parsed.request) {
    // Without an id there is no caller to answer.
    if (parsed.id.is_null()) {
      common::Logf("window: a call from the page could not be read: {}", parsed.request.error().message());
    } else {
      Reply(mailbox, parsed.id, common::Fail(parsed.request.error()), "");
    }
    return;
  }
  const Json id = std::move(parsed.id);
  // A copy, because the request is moved into the thread below and the handler for a failed thread
  // start still needs the name.
  const std::string op = parsed.request->op;
  if (op == "GetAppState") TraceStart("the page asks for the app state");
  running->Add();
  try {
    // The thread holds what it needs; the window waits for it before it goes.
    std::thread([&bridge = bridge, box = mailbox, running = running, id, call = std::move(*parsed.request)]() mutable {
      common::Result<std::string> result = common::Failf("the operation failed");
      try {
        // An exception that left the thread's function would end the whole process, so it becomes
        // an error reply and the page's caller still gets an answer.
        result = bridge.CallText(call.op, std::move(call.args));
      } catch (const std::exception& e) {
        result = common::Failf("{} failed: {}", call.op, e.what());
      }
      // The reply is posted before the operation counts as ended. When the destructor's Wait
      // returns, every answer is therefore already in the mailbox, and no operation is still using
      // the bridge.
      Reply(box, id, result, call.op);
      running->Done();
    }).detach();
  } catch (const std::system_error& e) {
    // No thread exists to call Done, so the count is taken back here. Otherwise the destructor
    // would wait for ever.
    running->Done();
    Reply(mailbox, id, common::Failf("no thread for {}: {}", op, e.what()), "");
  }
}

void Window::Impl::Deliver(const Delivery& d) {
  // `view` is valid here because Flush delivers only while the mailbox points to an open window.
  // No callback is given, so the script's value and its errors are not looked at.
  webkit_web_view_evaluate_javascript(view, d.script.data(), static_cast<gssize>(d.script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  if (!d.appState || paintWatched) return;
  TraceStart("the app state handed to the page");
  paintWatched = true;
  // WebKit's callback carries one plain pointer, so a shared pointer is put on the heap for it.
  // The callback takes it over in a unique_ptr and frees it on every path.
  auto* box = new std::shared_ptr<Mailbox>(mailbox);
  webkit_web_view_call_async_javascript_function(
      view, kAfterTwoFrames, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<Mailbox>> box(static_cast<std::shared_ptr<Mailbox>*>(data));
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err);
        if (v) g_object_unref(v);
        if (err) g_error_free(err);
        TraceStart("the page has drawn the app state");
        // The window may have closed during the two frames. The mailbox tells this by its null
        // `impl`, where a captured `this` would be left dangling.
        Impl* impl = (*box)->impl;
        if (impl != nullptr && impl->spec.onStatePainted) impl->spec.onStatePainted();
      },
      box);
}

void Window::Impl::OnDestroyed() {
  // GTK can emit "destroy" more than once for a widget, and app.shutdown must run only once.
  if (closed) return;
  closed = true;
  // The order matters. Deliveries are cut off first, then calls from the page, and only then are
  // the widget pointers cleared, so neither path can use a view that is going away. The App is
  // shut down last, after waiting dialogs have been cancelled.
  mailbox->impl = nullptr;
  g_signal_handlers_disconnect_by_data(scripts, this);
  window = nullptr;
  view = nullptr;
  // Operations waiting for a dialog get "cancelled" and can end.
  dialogs->Cancel();
  app.shutdown();
}

namespace {

// Runs `make` with the environment variable `name` set to `value`, then puts
// the variable back as it was, so that processes started later (WebKit's web
// process) do not inherit it.
template <typename F>
auto WithEnvironment(const char* name, const char* value, F make) {
  const char* was = std::getenv(name);
  std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
  setenv(name, value, 1);
  auto made = make();
  if (saved) {
    setenv(name, saved->c_str(), 1);
  } else {
    unsetenv(name);
  }
  return made;
}

// An empty list of EGL drivers for the window's own process. The web process
// draws the page on the processor (hardware acceleration is off) and hands
// the window finished pictures, so the window never uses OpenGL; yet
// WebKit's web context opens an EGL display on creation, which loads Mesa's
// driver and with it LLVM: 30 ms, and (with GTK's look at GLX, see
// InitDisplay) 55 MB of resident memory in this process. glvnd reads
// the list once, on the first EGL call, so the variable is set only for that
// call; the web process, which needs its EGL display, gets the usual drivers.
constexpr char kNoEglDrivers[] = "/dev/null";

}  // namespace

common::Result<void> Window::Impl::Build() {
  TraceStart("building the window");
  // No cookies, caches or storage on disk. WebKit opens its EGL display once
  // in a process, with the first context: only that one needs the empty list
  // of drivers, and the environment changes before the App's threads run.
  // Only measured under X11: on Wayland the window's process may need EGL to
  // take the web process's pictures, so it keeps its drivers there.
  static bool firstContext = true;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool x11 = wayland == nullptr || *wayland == '\0';
  context = firstContext && x11 ? WithEnvironment("__EGL_VENDOR_LIBRARY_FILENAMES", kNoEglDrivers,
                                                  [] { return webkit_web_context_new_ephemeral(); })
                                : webkit_web_context_new_ephemeral();
  firstContext = false;
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  auto* served = new Served{files, &bridge, running};
  webkit_web_context_register_uri_scheme(
      context, kPageScheme,
      [](WebKitURISchemeRequest* request, gpointer data) { Serve(request, *static_cast<Served*>(data)); }, served,
      [](gpointer data) { delete static_cast<Served*>(data); });
  // A secure origin of its own, so that module scripts load from it.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);

  TraceStart("web context made");
  scripts = webkit_user_content_manager_new();
  g_signal_connect(scripts, (std::string("script-message-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self) {
                     static_cast<Impl*>(self)->Dispatch(PostedText(webkit_javascript_result_get_js_value(r)));
                   }),
                   this);
  if (!webkit_user_content_manager_register_script_message_handler(scripts, kMessageHandler)) {
    g_object_unref(scripts);
    scripts = nullptr;
    return common::Failf("the page's message handler could not be registered");
  }

  view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", scripts, nullptr));
  g_object_unref(scripts);  // the view keeps it
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  TraceStart("web view made");
  webkit_settings_set_enable_developer_extras(settings, std::getenv("INKHAVEN_DEVTOOLS") != nullptr);
  // The page is flat forms and tables. Composited drawing goes through GL,
  // which on a computer without a GPU driver (and under Xvfb) is Mesa's
  // software renderer: the first paint came three times later and the web
  // process took 100 MB more.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  const GdkRGBA white = {1.0, 1.0, 1.0, 1.0};
  webkit_web_view_set_background_color(view, &white);
  g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_COMMITTED) TraceStart("page load committed");
                     if (event == WEBKIT_LOAD_FINISHED) TraceStart("page load finished");
                   }),
                   nullptr);
  g_signal_connect(view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char* uri, GError* err, gpointer) -> gboolean {
                     common::Logf("window: {} could not be loaded: {}", uri ? uri : "", err ? err->message : "");
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer) {
                     common::Logf("window: the browser process stopped (reason {})", static_cast<int>(reason));
                     GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v));
                     GtkWidget* box = gtk_message_dialog_new(
                         GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                         GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "The browser process stopped. Restart Inkhaven.");
                     gtk_window_set_title(GTK_WINDOW(box), "Inkhaven");
                     g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
                     gtk_widget_show(box);
                   }),
                   nullptr);

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  GdkGeometry minimum{};
  minimum.min_width = spec.minWidth;
  minimum.min_height = spec.minHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #ffffff; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<Impl*>(self)->OnDestroyed(); }), this);

  dialogs = GtkDialogs::Create(GTK_WINDOW(window));
  mailbox->impl = this;
  webkit_web_view_load_uri(view, kPageStart);
  TraceStart("page requested");
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  TraceStart("window shown");
  app.startup(app::ShellContext{dialogs, EventsForPage()});
  TraceStart("app started");
  return common::Ok();
}

common::Result<void> InitDisplay() {
  static bool initialised = false;
  if (initialised) return common::Ok();
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x11 == nullptr || *x11 == '\0') && (wayland == nullptr || *wayland == '\0')) {
    return common::Failf("there is no display to show the window on (DISPLAY and WAYLAND_DISPLAY are not set)");
  }
  // GTK picks its X visuals with a look at GLX, which loads Mesa's driver
  // (and LLVM, 50 ms) although no widget here draws with OpenGL.
  if (!WithEnvironment("GDK_GL", "disable", [] { return gtk_init_check(nullptr, nullptr); })) {
    return common::Failf("the display {} cannot be opened", x11 && *x11 ? x11 : wayland);
  }
  initialised = true;
  return common::Ok();
}

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

common::Result<std::unique_ptr<Window>> Window::Open(app::App& app, const app::Bridge& bridge, WindowSpec spec) {
  if (auto r = InitDisplay(); !r) return common::Fail(r.error());
  auto impl = std::make_unique<Impl>(app, bridge, std::move(spec));
  // On failure the Impl is destroyed without a Window around it, so ~Window, with its Close and
  // Wait, does not run.
  if (auto r = impl->Build(); !r) return common::Fail(r.error());
  return std::unique_ptr<Window>(new Window(std::move(impl)));
}

Window::~Window() {
  // Closing comes before waiting because it cancels the dialogs. An operation blocked on a dialog
  // could otherwise never end, and Wait would never return.
  Close();
  impl_->running->Wait();
  // Deliveries queued by the last operations find no window and are dropped.
  for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

// Each pass sleeps until there is something to handle. OnDestroyed sets `closed` during such a
// pass, which ends the loop; a window that is already closed returns at once.
void Window::Run() {
  while (!impl_->closed) g_main_context_iteration(nullptr, TRUE);
}

void Window::Close() {
  if (impl_->closed) return;
  // The signal is emitted inside this call, so the window is already closed and app.shutdown has
  // run when it returns.
  gtk_widget_destroy(impl_->window);  // "destroy" runs OnDestroyed
}

bool Window::closed() const { return impl_->closed; }

std::shared_ptr<app::Dialogs> Window::dialogs() const { return impl_->dialogs; }

bool Window::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the deadline, so a timeout of zero still checks it once. With
  // 50 ms and an idle loop the checks fall at about 0, 20, 40 and 60 ms, and the last one gives
  // up.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Wake now and then, for conditions that change off the window's thread.
    GSource* tick = g_timeout_source_new(20);
    g_source_set_callback(
        tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    // Another event may have woken the loop before the tick fired. Without this, the unused timers
    // would pile up in the main context.
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  return true;
}

common::Result<Json> Window::Evaluate(std::string_view body, std::chrono::milliseconds timeout) {
  if (impl_->closed) return common::Failf("the window is closed");
  // Shared with the callback, which may run after this method has timed out and returned. The
  // callback's own heap pointer keeps the result alive until then.
  auto pending = std::make_shared<Pending<Json>>();
  webkit_web_view_call_async_javascript_function(
      impl_->view, body.data(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<Pending<Json>>> p(static_cast<std::shared_ptr<Pending<Json>>*>(data));
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err);
        auto& out = **p;
        out.done = true;
        if (v == nullptr) {
          out.result = common::Failf("{}", err ? err->message : "no result");
          if (err) g_error_free(err);
          return;
        }
        // undefined has no JSON form, so it is answered as null before the conversion is tried.
        if (jsc_value_is_undefined(v)) {
          out.result = Json();
        } else {
          char* text = jsc_value_to_json(v, 0);
          auto parsed = common::ParseJson(text ? text : "null");
          g_free(text);
          out.result = parsed ? common::Result<Json>(*parsed) : common::Fail(parsed.error());
        }
        g_object_unref(v);
      },
      new std::shared_ptr<Pending<Json>>(pending));
  // The return value is not needed: after a timeout `result` still holds its starting error.
  RunUntil([&] { return pending->done; }, timeout);
  return pending->result;
}

common::Result<void> Window::Snapshot(const std::filesystem::path& png, std::chrono::milliseconds timeout) {
  if (impl_->closed) return common::Failf("the window is closed");
  // Holds its own copy of the path, because the callback may run after the caller's arguments are
  // gone. A snapshot that arrives after the timeout still writes its file.
  struct Shot {
    std::filesystem::path path;
    Pending<void> state;
  };
  auto shot = std::make_shared<Shot>();
  shot->path = png;
  webkit_web_view_get_snapshot(
      impl_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<Shot>> s(static_cast<std::shared_ptr<Shot>*>(data));
        auto& out = **s;
        out.state.done = true;
        GError* err = nullptr;
        // Success hands over a surface that this callback must destroy; null comes with the reason
        // in `err`.
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, &err);
        if (surface == nullptr) {
          out.state.result = common::Failf("no snapshot: {}", err ? err->message : "");
          if (err) g_error_free(err);
          return;
        }
        // The status is kept so that the surface can be released before the result is chosen, on
        // both outcomes.
        cairo_status_t written = cairo_surface_write_to_png(surface, out.path.c_str());
        cairo_surface_destroy(surface);
        if (written != CAIRO_STATUS_SUCCESS) {
          out.state.result = common::Failf("{}: {}", out.path.string(), cairo_status_to_string(written));
        } else {
          out.state.result = common::Ok();
        }
      },
      new std::shared_ptr<Shot>(shot));
  RunUntil([&] { return shot->state.done; }, timeout);
  return shot->state.result;
}

}  // namespace inkhaven::shell
