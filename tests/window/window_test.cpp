// The window with the real App on a temporary data folder, driven through the
// page that it shows. Runs on a virtual X display (ctest starts xvfb-run).
#include "window.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/operations.hpp"
#include "common/codec.hpp"
#include "common/json.hpp"
#include "gtk_dialogs.hpp"
#include "page.hpp"
#include "support/test_support.hpp"

namespace inkhaven::shell {
namespace {

using common::Json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Everything the window and its browser processes might write lands in a
// temporary home, which the tests then look into.
const fs::path& FakeHome() {
  static const fs::path home = [] {
    std::string tmpl = (fs::temp_directory_path() / "inkhaven-window-home-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    fs::path h = tmpl;
    fs::create_directories(h / "run");
    fs::permissions(h / "run", fs::perms::owner_all, fs::perm_options::replace);
    setenv("HOME", h.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (h / "run").c_str(), 1);
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) unsetenv(v);
    setenv("GTK_USE_PORTAL", "0", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);  // no dconf writes
    return h;
  }();
  return home;
}

// Files under the fake home, other than the runtime folder.
std::vector<std::string> FilesInHome() {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(FakeHome()); it != fs::recursive_directory_iterator(); ++it) {
    auto rel = fs::relative(it->path(), FakeHome()).string();
    if (rel == "run" || rel.starts_with("run/")) continue;
    // GTK's file chooser keeps the desktop's list of recent files; that one is
    // the desktop's, as with any GTK program.
    if (rel == ".local/share/recently-used.xbel") continue;
    if (it->is_regular_file()) out.push_back(rel);
  }
  return out;
}

// A small page that speaks to the window as the operator page does: an ES
// module bundle (with an import of its own and a style sheet) that calls
// through the message handler and shows the machine's status.
std::map<std::string, PageFile> FixturePage() {
  const char* index = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Inkhaven</title>
<script type="module" crossorigin src="/assets/index-7f3a.js"></script>
<link rel="stylesheet" crossorigin href="/assets/index-7f3a.css">
</head><body><header><b>Inkhaven</b> <span id="status">Starting…</span></header>
<button id="connect">Connect</button></body></html>)";
  const char* bridge = R"(
const pending = new Map();
const handlers = {};
let next = 1;
window.__inkhaven = {
  reply(id, ok, value) {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    ok ? p.resolve(value) : p.reject(new Error(value));
  },
  event(name, payload) { (handlers[name] || []).forEach(h => h(payload)); },
};
export function call(op, ...args) {
  const id = next++;
  return new Promise((resolve, reject) => {
    pending.set(id, {resolve, reject});
    window.webkit.messageHandlers.inkhaven.postMessage(JSON.stringify({id, op, args}));
  });
}
export function on(name, h) { (handlers[name] ||= []).push(h); }
)";
  const char* app = R"(
import {call, on} from "./bridge-2c1d.js";
window.events = [];
const status = document.getElementById("status");
function show(m) {
  status.textContent = !m.connected ? "Disconnected" : m.simulation ? "Simulation" : "Connected " + m.port;
}
on("machine", m => { window.events.push("machine"); show(m); });
on("jobs", () => window.events.push("jobs"));
window.call = call;
const state = await call("GetAppState");
document.body.dataset.dataDir = state.dataDir;
show(state.machine);
document.getElementById("connect").onclick = async () => show(await call("Connect", "", true));
)";
  const char* css = "body { font-family: sans-serif; margin: 24px; } #status { color: rgb(0, 0, 255); }";
  return {{"/index.html", {"text/html; charset=utf-8", index}},
          {"/assets/index-7f3a.js", {"text/javascript; charset=utf-8", app}},
          {"/assets/bridge-2c1d.js", {"text/javascript; charset=utf-8", bridge}},
          {"/assets/index-7f3a.css", {"text/css; charset=utf-8", css}}};
}

// Dialogs that answer as the test says and remember what they were asked.
class ScriptedDialogs : public app::Dialogs {
 public:
  common::Result<std::string> OpenFile(const std::string& title, const std::string& dir,
                                       const std::vector<app::FileFilter>& filters) override {
    std::lock_guard lock(mu);
    asked.push_back("OpenFile " + title + " [" + dir + "] " + std::to_string(filters.size()) + " filters");
    return answer;
  }
  common::Result<std::vector<std::string>> OpenFiles(const std::string&, const std::string&,
                                                     const std::vector<app::FileFilter>&) override {
    return std::vector<std::string>{};
  }
  common::Result<std::string> SaveFile(const std::string&, const std::string&, const std::string&,
                                       const std::vector<app::FileFilter>&) override {
    return std::string();
  }
  common::Result<std::string> OpenDirectory(const std::string& title, const std::string& dir) override {
    std::lock_guard lock(mu);
    asked.push_back("OpenDirectory " + title + " [" + dir + "]");
    return answer;
  }

  std::mutex mu;
  std::vector<std::string> asked;
  common::Result<std::string> answer = std::string();
};

// A loopback listener that counts the connections made to it.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { close(fd_); }
  int port() const { return port_; }
  int Accepted() {
    for (;;) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return accepted_;
      close(c);
      ++accepted_;
    }
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  int accepted_ = 0;
};

// The chosen path, or "error: " and the error's text.
std::string Text(const common::Result<std::string>& r) { return r ? *r : "error: " + r.error().message(); }

GtkWindow* WindowTitled(const std::string& title) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* w = all; w != nullptr; w = w->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(w->data));
    if (t != nullptr && title == t && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_WINDOW(w->data);
  }
  g_list_free(all);
  return found;
}

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FakeHome(); }

  void SetUp() override {
    test::Spit(dir_ / "settings.json",
               common::DumpJson(Json{{"dataDir", (dir_ / "data").string()}, {"pollSeconds", 600}}));
    dialogs_ = std::make_shared<ScriptedDialogs>();
    app_ = app::newApp(dialogs_, nullptr, dir_ / "settings.json");
    app::RegisterOperations(bridge_, *app_);
  }

  void Open(std::map<std::string, PageFile> page) {
    WindowSpec spec;
    spec.page = std::move(page);
    spec.onStatePainted = [this] {
      ++painted_;
      paintedAt_ = std::chrono::steady_clock::now();
    };
    openedAt_ = std::chrono::steady_clock::now();
    auto w = Window::Open(*app_, bridge_, std::move(spec));
    ASSERT_TRUE(w) << w.error().message();
    window_ = std::move(*w);
  }

  void TearDown() override {
    window_.reset();
    app_.reset();
    // The browser kept no cache, cookies or storage on disk.
    EXPECT_EQ(FilesInHome(), std::vector<std::string>{});
  }

  // The result of `body` (an async function body) in the page.
  Json Eval(const std::string& body) {
    auto r = window_->Evaluate(body);
    EXPECT_TRUE(r) << body << ": " << (r ? "" : r.error().message());
    return r ? *r : Json();
  }
  // Waits until the expression holds in the page.
  bool WaitFor(const std::string& expression, std::chrono::milliseconds timeout = 15s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto r = window_->Evaluate("return Boolean(" + expression + ");");
      if (r && *r == Json(true)) return true;
      window_->RunUntil([] { return false; }, 50ms);
    }
    return false;
  }
  std::string Status() { return Eval("return document.getElementById('status').textContent;").get<std::string>(); }

  test::TempDir dir_;
  std::shared_ptr<ScriptedDialogs> dialogs_;
  app::Bridge bridge_;
  std::unique_ptr<app::App> app_;
  std::unique_ptr<Window> window_;
  int painted_ = 0;
  std::chrono::steady_clock::time_point openedAt_, paintedAt_;
};

TEST_F(WindowTest, PageCallsTheAppAndHearsItsEvents) {
  Open(FixturePage());
  ASSERT_TRUE(WaitFor("document.getElementById('status').textContent === 'Disconnected'"));
  EXPECT_EQ(Eval("return location.href;"), "inkhaven://app/index.html");
  EXPECT_EQ(Eval("return document.body.dataset.dataDir;"), (dir_ / "data").string());
  // The style sheet came with the module bundle.
  EXPECT_EQ(Eval("return getComputedStyle(document.getElementById('status')).color;"), "rgb(0, 0, 255)");
  EXPECT_TRUE(window_->RunUntil([&] { return painted_ == 1; }, 10s));
  std::printf(
      "window opened to page with the app state painted: %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(paintedAt_ - openedAt_).count()));

  // A picture of the window for a person to look at, kept with the build.
  const fs::path shot = fs::path(INKHAVEN_BINARY_DIR) / "window-screenshot.png";
  ASSERT_TRUE(window_->Snapshot(shot));
  std::string png = test::Slurp(shot);
  ASSERT_GE(png.size(), 24u);
  auto be32 = [&](size_t at) {
    return (uint8_t(png[at]) << 24) | (uint8_t(png[at + 1]) << 16) | (uint8_t(png[at + 2]) << 8) | uint8_t(png[at + 3]);
  };
  EXPECT_EQ(be32(16), 1280u);
  EXPECT_EQ(be32(20), 860u);

  // Connect from the page: its own reply and the "machine" event both arrive.
  Eval("document.getElementById('connect').click();");
  ASSERT_TRUE(WaitFor("document.getElementById('status').textContent === 'Simulation'"));
  ASSERT_TRUE(WaitFor("window.events.includes('machine') && window.events.includes('jobs')"));

  // A change that the page did not ask for reaches it only as an event.
  app_->Disconnect();
  EXPECT_TRUE(WaitFor("document.getElementById('status').textContent === 'Disconnected'"));

  // Errors come back as the operation's text; arguments travel as JSON.
  EXPECT_EQ(Eval("try { await call('Nope'); return 'resolved'; } catch (e) { return e.message; }"),
            "The backend has no method Nope. Update the app.");
  EXPECT_EQ(Eval("try { await call('GetJob', 'x', 1); return 'resolved'; } catch (e) { return e.message; }"),
            "argument 2 of GetJob must be true or false");
  EXPECT_EQ(Eval("return await call('ListJobs', true);"), Json::array());
  EXPECT_EQ(Eval("return await call('GetDefaultSettings');")["pollSeconds"], 30);
  EXPECT_EQ(painted_, 1);
}

// The operator page carried in the program, end to end.
TEST_F(WindowTest, OperatorPageConnectsAndFollowsTheMachine) {
  Open(EmbeddedPage());
  const std::string header = "document.querySelector('header') && document.querySelector('header').innerText";
  ASSERT_TRUE(WaitFor("(" + header + " || '').includes('Disconnected')", 60s))
      << Eval("return document.body.innerText;").dump();
  EXPECT_TRUE(window_->RunUntil([&] { return painted_ == 1; }, 10s));
  Eval("[...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Connect').click();");
  ASSERT_TRUE(WaitFor("(" + header + ").includes('Simulation')", 30s));
  window_->RunUntil([] { return false; }, 500ms);
  const fs::path shot = fs::path(INKHAVEN_BINARY_DIR) / "window-operator-page.png";
  EXPECT_TRUE(window_->Snapshot(shot));
  // Disconnected behind the page's back: only the "machine" event tells it.
  app_->Disconnect();
  EXPECT_TRUE(WaitFor("(" + header + ").includes('Disconnected')", 30s));
  window_->Close();
  EXPECT_FALSE(app_->GetAppState().Machine.Connected);
}

TEST_F(WindowTest, OperationsRunOffTheWindowThreadAndAtTheSameTime) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::thread::id ranOn;
  bridge_.Add("Hold", 0, [&](const Json&) -> common::Result<Json> {
    std::unique_lock lock(mu);
    ranOn = std::this_thread::get_id();
    cv.wait_for(lock, 30s, [&] { return release; });
    return Json("released");
  });
  Open(FixturePage());
  ASSERT_TRUE(WaitFor("document.getElementById('status').textContent === 'Disconnected'"));
  Eval("window.held = 'waiting'; call('Hold').then(v => window.held = v);");
  // The call reaches its thread in its own time (late on a loaded machine).
  ASSERT_TRUE(window_->RunUntil(
      [&] {
        std::lock_guard lock(mu);
        return ranOn != std::thread::id();
      },
      30s));
  // While Hold blocks its thread, the page and other operations go on.
  EXPECT_EQ(Eval("return (await call('GetAppState')).machine.connected;"), false);
  EXPECT_EQ(Eval("return window.held;"), "waiting");
  {
    std::lock_guard lock(mu);
    EXPECT_NE(ranOn, std::thread::id());
    EXPECT_NE(ranOn, std::this_thread::get_id());
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(WaitFor("window.held === 'released'"));
}

TEST_F(WindowTest, MalformedCallsAreAnsweredOrDropped) {
  Open(FixturePage());
  ASSERT_TRUE(WaitFor("window.call !== undefined"));
  // No operation name: the caller hears why; a text that is not JSON has no
  // caller to answer and is dropped without harm.
  EXPECT_EQ(Eval(R"(
    const answer = new Promise(done => {
      const before = window.__inkhaven.reply;
      window.__inkhaven.reply = (id, ok, value) => { if (id === 'x') done([ok, value]); else before(id, ok, value); };
    });
    window.webkit.messageHandlers.inkhaven.postMessage('not json');
    window.webkit.messageHandlers.inkhaven.postMessage(JSON.stringify({id: 'x', args: []}));
    return await answer;)"),
            Json::array({false, "the call names no operation"}));
  EXPECT_EQ(Eval("return (await call('GetAppState')).machine.connected;"), false);
}

// A call nested far deeper than any operation takes is refused while its
// message is read, and its caller hears why; the window goes on.
TEST_F(WindowTest, DeeplyNestedCallsAreRefused) {
  Open(FixturePage());
  ASSERT_TRUE(WaitFor("window.call !== undefined"));
  Json answer = Eval(R"(
    const depth = 100000;
    const answer = new Promise(done => {
      const before = window.__inkhaven.reply;
      window.__inkhaven.reply = (id, ok, value) => { if (id === 'deep') done([ok, value]); else before(id, ok, value); };
    });
    window.webkit.messageHandlers.inkhaven.postMessage(
        '{"id":"deep","op":"GetAppState","args":' + '['.repeat(depth) + ']'.repeat(depth) + '}');
    return await answer;)");
  ASSERT_TRUE(answer.is_array() && answer.size() == 2) << answer.dump();
  EXPECT_EQ(answer[0], false);
  EXPECT_NE(answer[1].get<std::string>().find("64 levels"), std::string::npos) << answer[1];
  EXPECT_EQ(Eval("return (await call('GetAppState')).machine.connected;"), false);
}

// A file goes to the App either as its bytes, the body of a POST to the
// page's own scheme (the HTTP bridge's file form), or in Base64 inside the
// message: both reach the operation as the same call, and the answer comes
// back to the page.
TEST_F(WindowTest, DroppedFileReachesTheBridgeAsBytesOrInBase64) {
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> got;  // name, bytes
  bridge_.Add("Take", 2, [&](Json& args) -> common::Result<Json> {
    auto bytes = common::Base64Decode(args[1].get<std::string>());
    if (!bytes) return common::Fail(bytes.error());
    std::lock_guard lock(mu);
    got.emplace_back(args[0].get<std::string>(), *bytes);
    return Json{{"name", args[0]}, {"size", bytes->size()}};
  });
  // Every byte value, over several of the reader's chunks.
  std::string file;
  for (int i = 0; i < 300 * 1024 + 7; ++i) file.push_back(static_cast<char>((i * 7 + i / 256) & 0xff));
  const std::string name = "B\xc3\xaata & co.ppf";
  Open(FixturePage());
  ASSERT_TRUE(WaitFor("window.call !== undefined"));
  ASSERT_EQ(Eval("const b = atob(" + common::DumpJson(Json(common::Base64Encode(file))) +
                 "); window.file = Uint8Array.from(b, c => c.charCodeAt(0)); return window.file.length;"),
            file.size());
  // The page's own helper for the file form, as the page's bridge sends it.
  Eval(R"(window.post = async (query, body, type = "application/octet-stream") => {
    const res = await fetch("/api/call?" + query, {method: "POST", headers: {"Content-Type": type}, body});
    return [res.status, res.headers.get("Content-Type"), await res.json()];
  };)");
  const std::string query = "op=Take&args=' + encodeURIComponent(JSON.stringify([" + common::DumpJson(Json(name)) + "]))";
  Json viaBody = Eval("return await post('" + query + ", window.file.buffer);");
  ASSERT_EQ(viaBody.size(), 3u) << viaBody;
  EXPECT_EQ(viaBody[0], 200);
  EXPECT_EQ(viaBody[1], "application/json");
  EXPECT_EQ(viaBody[2]["result"]["name"], name);
  EXPECT_EQ(viaBody[2]["result"]["size"], file.size());
  // The message path, with the file read as a data URL as the page reads it.
  Json viaMessage = Eval(
      "const content = await new Promise(done => { const r = new FileReader(); "
      "r.onload = () => done(r.result.slice(r.result.indexOf(',') + 1)); r.readAsDataURL(new Blob([window.file])); });"
      "return await call('Take', " + common::DumpJson(Json(name)) + ", content);");
  EXPECT_EQ(viaMessage["name"], name);
  EXPECT_EQ(viaMessage["size"], file.size());
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, name);
    EXPECT_TRUE(got[0].second == file) << "the bytes of the file form differ, " << got[0].second.size() << " bytes";
    EXPECT_EQ(got[1].first, name);
    EXPECT_TRUE(got[1].second == file) << "the bytes of the message path differ, " << got[1].second.size() << " bytes";
  }

  // Refusals read as the HTTP bridge's: an unreadable call is a 400, an
  // operation's error is an answer.
  struct Case {
    std::string query, body;
    Json answer;
  } cases[] = {
      {"op=Take&args=%7B%7D'", "window.file", {400, "application/json", {{"error", "the call's arguments must be a list"}}}},
      {"op=Nope'", "new Uint8Array([1])", {200, "application/json", {{"error", "The backend has no method Nope. Update the app."}}}},
      {"op=Take&args=%5B%5D'", "new Uint8Array([1])", {200, "application/json", {{"error", "Take expects 2 arguments, got 1"}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Eval("return await post('" + c.query + ", " + c.body + ");"), c.answer) << c.query;
  }
  // Without the file form's type the body is the call's JSON text.
  EXPECT_EQ(Eval(R"(return await post("", JSON.stringify({op: "ListJobs", args: [true]}), "application/json");)"),
            Json::array({200, "application/json", {{"result", Json::array()}}}));
  // The page files are still served by the scheme, and the window goes on.
  EXPECT_EQ(Eval("return (await fetch('/assets/index-7f3a.css')).status;"), 200);
  EXPECT_EQ(Eval("return (await call('GetAppState')).machine.connected;"), false);
}

TEST_F(WindowTest, AppDialogsAreTheOnesItWasGiven) {
  dialogs_->answer = (dir_ / "chosen").string();
  Open(FixturePage());
  ASSERT_TRUE(WaitFor("window.call !== undefined"));
  EXPECT_EQ(Eval("return await call('ChooseFolder', 'Choose the data folder', '/srv/jobs');"),
            (dir_ / "chosen").string());
  dialogs_->answer = std::string();
  EXPECT_EQ(Eval("return await call('OpenPPF');"), Json());
  dialogs_->answer = common::Failf("the portal is gone");
  EXPECT_EQ(Eval("try { await call('ChooseFolder', 'T', ''); } catch (e) { return e.message; }"), "the portal is gone");
  std::lock_guard lock(dialogs_->mu);
  EXPECT_EQ(dialogs_->asked, (std::vector<std::string>{"OpenDirectory Choose the data folder [/srv/jobs]",
                                                       "OpenFile Open a PPF job [] 2 filters", "OpenDirectory T []"}));
}

TEST_F(WindowTest, OnlyThePageFilesCanBeLoaded) {
  Listener net;
  test::Spit(dir_ / "secret.txt", "secret");
  Open(FixturePage());
  ASSERT_TRUE(WaitFor("window.call !== undefined"));
  const std::string http = "http://127.0.0.1:" + std::to_string(net.port());
  const std::string file = "file://" + (dir_ / "secret.txt").string();
  struct Case {
    std::string what, body;
  };
  const Case cases[] = {
      {"a path that is not a page file", "await fetch('/assets/missing.js');"},
      {"the page folder itself", "await fetch('/assets/');"},
      {"another host of the scheme", "await fetch('inkhaven://other/index.html');"},
      {"a module that is not there", "await import('/assets/nope.js');"},
      {"a file on disk", "await fetch('" + file + "');"},
      {"a network address", "await fetch('" + http + "/x.json');"},
      {"a network script", "await import('" + http + "/x.js');"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Eval("try { " + c.body + " return 'loaded'; } catch (e) { return 'refused'; }"), "refused") << c.what;
  }
  // Images, style sheets and a navigation away do not reach the network either.
  EXPECT_EQ(Eval("const img = new Image(); img.src = '" + http +
                 "/i.png'; return await new Promise(done => { img.onload = () => done('loaded'); "
                 "img.onerror = () => done('refused'); });"),
            "refused");
  Eval("const l = document.createElement('link'); l.rel = 'stylesheet'; l.href = '" + http +
       "/s.css'; document.head.append(l);");
  Eval("location.href = '" + http + "/';");
  window_->RunUntil([] { return false; }, 1s);
  EXPECT_EQ(Eval("return location.href;"), "inkhaven://app/index.html");
  EXPECT_EQ(net.Accepted(), 0);
  // The page itself still works.
  EXPECT_EQ(Eval("return (await call('GetAppState')).machine.connected;"), false);
}

TEST_F(WindowTest, WindowShapeAndCloseDisconnects) {
  Open(FixturePage());
  ASSERT_TRUE(WaitFor("document.getElementById('status').textContent === 'Disconnected'"));
  GtkWindow* top = WindowTitled("Inkhaven");
  ASSERT_NE(top, nullptr);
  int w = 0, h = 0;
  gtk_window_get_size(top, &w, &h);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 860);
  gtk_window_resize(top, 640, 480);
  window_->RunUntil([] { return false; }, 300ms);
  gtk_window_get_size(top, &w, &h);
  EXPECT_GE(w, 1024);
  EXPECT_GE(h, 700);
  GtkWidget* view = gtk_bin_get_child(GTK_BIN(top));
  ASSERT_TRUE(WEBKIT_IS_WEB_VIEW(view));
  GdkRGBA bg{};
  webkit_web_view_get_background_color(WEBKIT_WEB_VIEW(view), &bg);
  EXPECT_EQ((std::vector<double>{bg.red, bg.green, bg.blue, bg.alpha}), (std::vector<double>{1, 1, 1, 1}));

  Eval("document.getElementById('connect').click();");
  ASSERT_TRUE(WaitFor("document.getElementById('status').textContent === 'Simulation'"));
  ASSERT_TRUE(app_->GetAppState().Machine.Connected);
  // The operator closes the window: shutdown disconnects the press.
  gtk_window_close(top);
  EXPECT_TRUE(window_->RunUntil([&] { return window_->closed(); }, 10s));
  EXPECT_FALSE(app_->GetAppState().Machine.Connected);
  EXPECT_FALSE(window_->Evaluate("return 1;"));
  // Events after the window went are dropped quietly.
  app_->emit("jobs", nullptr);
  window_->RunUntil([] { return false; }, 100ms);
}

TEST_F(WindowTest, NativeDialogsShowTheirOptionsAndAnswer) {
  Open(FixturePage());
  ASSERT_TRUE(WaitFor("window.call !== undefined"));
  auto native = window_->dialogs();
  // Should a check fail while a dialog is open, closing the window answers it.
  struct CloseAtEnd {
    Window& w;
    ~CloseAtEnd() { w.Close(); }
  };
  test::Spit(dir_ / "jobs" / "poster.ppf", "%!PS");
  fs::create_directories(dir_ / "jobs" / "old");

  // A PPF chosen in the file dialog that OpenPPF shows.
  auto chosen = std::async(std::launch::async, [&] {
    return native->OpenFile("Open a PPF job", (dir_ / "jobs").string(),
                            {{"PPF files (*.ppf)", "*.ppf;*.PPF"}, {"All files", "*.*"}});
  });
  CloseAtEnd closeFirst{*window_};
  GtkWindow* dialog = nullptr;
  ASSERT_TRUE(window_->RunUntil([&] { return (dialog = WindowTitled("Open a PPF job")) != nullptr; }, 10s));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_TRUE(gtk_window_get_modal(dialog));
  EXPECT_EQ(gtk_window_get_transient_for(dialog), WindowTitled("Inkhaven"));
  std::vector<std::string> filters;
  GSList* list = gtk_file_chooser_list_filters(chooser);
  for (GSList* f = list; f != nullptr; f = f->next)
    filters.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
  g_slist_free(list);
  EXPECT_EQ(filters, (std::vector<std::string>{"PPF files (*.ppf)", "All files"}));
  // The operator picks the file and presses Open.
  ASSERT_TRUE(gtk_file_chooser_select_filename(chooser, (dir_ / "jobs" / "poster.ppf").c_str()));
  window_->RunUntil([] { return false; }, 300ms);
  gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT)));
  ASSERT_TRUE(window_->RunUntil([&] { return chosen.wait_for(0s) == std::future_status::ready; }, 10s));
  auto path = chosen.get();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, (dir_ / "jobs" / "poster.ppf").string());

  // The folder dialog starts in the given folder; cancelling gives "".
  auto folder = std::async(std::launch::async,
                           [&] { return native->OpenDirectory("Choose the data folder", (dir_ / "jobs").string()); });
  CloseAtEnd closeSecond{*window_};
  ASSERT_TRUE(window_->RunUntil([&] { return (dialog = WindowTitled("Choose the data folder")) != nullptr; }, 10s));
  chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_TRUE(gtk_file_chooser_get_create_folders(chooser));
  std::string current;
  window_->RunUntil(
      [&] {
        char* c = gtk_file_chooser_get_current_folder(chooser);
        current = c ? c : "";
        g_free(c);
        return !current.empty();
      },
      5s);
  EXPECT_EQ(current, (dir_ / "jobs").string());
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(window_->RunUntil([&] { return folder.wait_for(0s) == std::future_status::ready; }, 10s));
  EXPECT_EQ(Text(folder.get()), "");

  // A dialog still open when the window closes answers "cancelled", so the
  // operation waiting for it ends.
  auto orphan = std::async(std::launch::async, [&] { return native->OpenDirectory("Left open", ""); });
  CloseAtEnd closeThird{*window_};
  ASSERT_TRUE(window_->RunUntil([&] { return WindowTitled("Left open") != nullptr; }, 10s));
  window_->Close();
  ASSERT_EQ(orphan.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(Text(orphan.get()), "");
  window_->RunUntil([] { return false; }, 200ms);
  EXPECT_EQ(WindowTitled("Left open"), nullptr);
  // Later requests are cancelled at once.
  EXPECT_EQ(Text(std::async(std::launch::async, [&] { return native->OpenFile("After", "", {}); }).get()), "");
  // The window's own thread cannot wait for a dialog.
  EXPECT_EQ(Text(native->OpenFile("Here", "", {})),
            "error: a file dialog cannot be opened from the window's own thread");
}

TEST(FilterPatternsTest, WindowsWildcardsBecomeGtkPatterns) {
  EXPECT_EQ(FilterPatterns("*.ppf;*.PPF"), (std::vector<std::string>{"*.ppf", "*.PPF"}));
  EXPECT_EQ(FilterPatterns("*.*"), (std::vector<std::string>{"*"}));
  EXPECT_EQ(FilterPatterns(" *.dem ; ;*.DEM;"), (std::vector<std::string>{"*.dem", "*.DEM"}));
  EXPECT_EQ(FilterPatterns(""), (std::vector<std::string>{}));
}

}  // namespace
}  // namespace inkhaven::shell
