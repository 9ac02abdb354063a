// The Windows window with the real App on a temporary data folder, hosted by
// the test runtime (test_runtime_windows.cpp) instead of the browser. Under
// Wine the window needs a display driver: the Windows test run sets Wine's
// null driver where there is no display.
#include "window.hpp"

#include <windows.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "app/operations.hpp"
#include "common/json.hpp"
#include "common/utf16.hpp"
#include "page.hpp"
#include "support/test_support.hpp"
#include "webview/test_runtime.hpp"
#include "webview_runtime_windows.hpp"

namespace inkhaven::shell {
namespace {

using common::Json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// These three texts go into the window's settings through Spec(). They differ from each other, so
// a test can tell which one the window chose.
const std::string kInvalidRuntime = "The bundled browser is damaged. Extract the whole Inkhaven ZIP again.";
const std::string kContactAdmin =
    "Extract the whole Inkhaven ZIP to a local folder. Keep WebView2Runtime next to Inkhaven.exe.";
const std::string kProcessFailed = "The browser process stopped. Restart Inkhaven.";

// The test runtime's page side, looked up in the loaded DLL.
struct Runtime {
  // SetUpTestSuite fills these by position, so the order here and there must agree. The compiler
  // does not catch every mix-up: calls and nextPosted share one type, as do navigate and
  // openWindow.
  TestRuntimeCallsFn calls;
  TestRuntimeResetFn reset;
  TestRuntimeFailFn fail;
  TestRuntimeRequestFn request;
  TestRuntimeNavigateFn navigate;
  TestRuntimeOpenWindowFn openWindow;
  TestRuntimePostFn post;
  TestRuntimeNextPostedFn nextPosted;
  TestRuntimeFailProcessFn failProcess;
};

// F must be the exact type exported under `name`, since the casts check nothing. A missing name
// ends the test program here instead of leaving a null pointer to be called later.
template <typename F>
F Lookup(HMODULE module, const char* name) {
  auto f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (f == nullptr) std::abort();
  return f;
}

// The result is a temporary: W(...).c_str() may be passed to a call but not kept beyond it.
std::wstring W(std::string_view s) { return webview::Wide(s); }

// Each test gets its own folder, App and bridge, while the loaded test runtime and its recorded
// calls are shared by the suite. Open() starts a window on them; rt_ then plays the page, and
// Calls() shows what the window asked of the runtime.
class WindowsWindowTest : public ::testing::Test {
 protected:
  // One copy of the test runtime for the suite, laid out as the bundled
  // runtime is; each test starts it afresh.
  static void SetUpTestSuite() {
    home_ = new test::TempDir();
    folder_ = home_->path() / "WebView2Runtime" / "modern";
    // The path comes from the same function that names the window's DLL, so the test and the
    // window work with one loaded module. A second copy elsewhere would keep its own record, and
    // rt_ would see none of the window's calls.
    fs::path dll = webview::RuntimeDll(folder_);
    fs::create_directories(dll.parent_path());
    fs::copy_file(INKHAVEN_TEST_RUNTIME, dll);
    HMODULE module = LoadLibraryW(dll.c_str());
    ASSERT_NE(module, nullptr);
    rt_ = {Lookup<TestRuntimeCallsFn>(module, "TestRuntimeCalls"),
           Lookup<TestRuntimeResetFn>(module, "TestRuntimeReset"),
           Lookup<TestRuntimeFailFn>(module, "TestRuntimeFail"),
           Lookup<TestRuntimeRequestFn>(module, "TestRuntimeRequest"),
           Lookup<TestRuntimeNavigateFn>(module, "TestRuntimeNavigate"),
           Lookup<TestRuntimeOpenWindowFn>(module, "TestRuntimeOpenWindow"),
           Lookup<TestRuntimePostFn>(module, "TestRuntimePost"),
           Lookup<TestRuntimeNextPostedFn>(module, "TestRuntimeNextPosted"),
           Lookup<TestRuntimeFailProcessFn>(module, "TestRuntimeFailProcess")};
  }

  void SetUp() override {
    // The runtime outlives each test, so calls, posted messages and pending failures of the test
    // before must go first.
    rt_.reset();
    app::AppOptions options;
    // Keeps the data inside this test's temporary folder.
    options.dataDirOverride = common::PathUtf8(dir_ / "data");
    app_ = app::newApp(nullptr, nullptr, dir_ / "settings.json", std::move(options));
    app::RegisterOperations(bridge_, *app_);
  }

  // The default is the working test runtime; the start-up failure test passes other folders.
  WindowSpec Spec(const fs::path& runtimeFolder = folder_) const {
    WindowSpec spec;
    spec.page = EmbeddedPage();
    spec.runtime.RuntimeFolder = runtimeFolder;
    spec.runtime.BrowserDataFolder = dir_ / "browser";
    spec.runtime.RuntimeVersion = "120.0.2210.91";
    spec.runtime.Messages.InvalidRuntime = kInvalidRuntime;
    spec.runtime.Messages.ContactAdmin = kContactAdmin;
    spec.runtime.Messages.ProcessFailed = kProcessFailed;
    return spec;
  }

  std::string Calls() const { return rt_.calls(); }
  // The line breaks on both sides make this match whole lines only: "visible 1" is not found in
  // "visible 10". A line at the very start matches through the break put in front.
  bool Called(const std::string& line) const { return ("\n" + Calls()).find("\n" + line + "\n") != std::string::npos; }

  // Opens the window and runs it until the page's document was served.
  std::unique_ptr<Window> Open() {
    // The result is an error or a window. An error is recorded and becomes null, so callers must
    // assert on the pointer before they use it.
    auto window = Window::Open(*app_, bridge_, Spec());
    if (!window) {
      ADD_FAILURE() << window.error().message();
      return nullptr;
    }
    // Waits for an answer of any status, so a test that needs 200 checks it itself. A timeout is
    // reported after 10 s, but the window is still returned.
    EXPECT_TRUE((*window)->RunUntil(
        [&] { return Calls().find("request GET " + Origin("/index.html") + " -> ") != std::string::npos; }, 10s))
        << Calls();
    return std::move(*window);
  }

  static std::string Origin(std::string_view path) { return std::string(kPageOrigin) + std::string(path); }

  // The next message the window posted to the page.
  Json NextPosted(Window& window) {
    // The condition takes the message as well as testing for it, so the pointer is kept in `text`
    // and not asked for again. Running the window's loop meanwhile lets replies and events arrive.
    const char* text = nullptr;
    window.RunUntil([&] { return (text = rt_.nextPosted()) != nullptr; }, 10s);
    // Nothing within 10 s gives a null value; text that is not JSON comes back as a plain string,
    // so a failed check can print it.
    if (text == nullptr) return Json();
    auto parsed = common::ParseJson(text);
    return parsed ? *parsed : Json(text);
  }

  // Posts as text, the form the window accepts; a test passes another source to play a foreign
  // document.
  void PostFromPage(const std::string& message, const std::string& source = Origin("/index.html")) {
    rt_.post(W(source).c_str(), W(message).c_str(), TRUE);
  }

  static inline test::TempDir* home_ = nullptr;
  static inline fs::path folder_;
  static inline Runtime rt_{};
  // Members are destroyed in reverse order: the bridge first, then the App its operations were
  // registered with, and the folder last, once the App no longer uses it.
  test::TempDir dir_;
  std::unique_ptr<app::App> app_;
  app::Bridge bridge_;
};

TEST_F(WindowsWindowTest, StartsTheRuntimeSizesTheViewAndLoadsThePage) {
  auto window = Open();
  ASSERT_TRUE(window);
  EXPECT_TRUE(Called("environment runtimeType=1 checkRunningInstance=1 userDataFolder=" +
                     common::PathUtf8(dir_ / "browser") + " targetVersion=120.0.2210.91"))
      << Calls();
  EXPECT_TRUE(Called("controller parent=window")) << Calls();
  for (const char* line : {"settings IsWebMessageEnabled=1", "settings AreDevToolsEnabled=0",
                           "settings AreDefaultContextMenusEnabled=0", "settings AreHostObjectsAllowed=0",
                           "filter * context=0", "visible 1"}) {
    EXPECT_TRUE(Called(line)) << line << "\n" << Calls();
  }
  EXPECT_TRUE(Called("navigate " + Origin("/index.html"))) << Calls();
  EXPECT_TRUE(Called("request GET " + Origin("/index.html") + " -> 200")) << Calls();

  HWND hwnd = FindWindowW(L"InkhavenWindow", L"Inkhaven");
  ASSERT_NE(hwnd, nullptr);
  // A client area of 1280 × 860, unless the screen is smaller: Windows keeps
  // a new window within the screen (Wine's null display is 1024 × 768).
  RECT outer{0, 0, 1280, 860};
  // Grows the client size to the whole window; the difference is the frame. With a frame 16 wide,
  // the window would be 1296, and a track limit of 1044 would leave a client width of 1044 - 16 =
  // 1028.
  AdjustWindowRectEx(&outer, WS_OVERLAPPEDWINDOW, FALSE, 0);
  const int frameX = (outer.right - outer.left) - 1280;
  const int frameY = (outer.bottom - outer.top) - 860;
  RECT client{};
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right - client.left, std::min<int>(outer.right - outer.left, GetSystemMetrics(SM_CXMAXTRACK)) - frameX);
  EXPECT_EQ(client.bottom - client.top,
            std::min<int>(outer.bottom - outer.top, GetSystemMetrics(SM_CYMAXTRACK)) - frameY);
  // A client rectangle starts at 0,0, so right and bottom are its width and height, and the view
  // must fill all of it.
  EXPECT_TRUE(Called("bounds 0,0," + std::to_string(client.right) + "," + std::to_string(client.bottom))) << Calls();
  // The smallest size the operator can drag the window to holds a client area of 1024 × 700.
  MINMAXINFO info{};
  // Asks the window directly for its limits, as Windows does while the user drags an edge.
  // ptMinTrackSize counts the frame, so the expected client size is widened by the frame first.
  SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  RECT min{0, 0, 1024, 700};
  AdjustWindowRectEx(&min, WS_OVERLAPPEDWINDOW, FALSE, 0);
  EXPECT_EQ(info.ptMinTrackSize.x, min.right - min.left);
  EXPECT_EQ(info.ptMinTrackSize.y, min.bottom - min.top);

  // The view follows the window's size and position.
  SetWindowPos(hwnd, nullptr, 40, 30, 1500, 1000, SWP_NOZORDER | SWP_NOACTIVATE);
  // Read again after the move, because the system may grant another size than the 1500 x 1000
  // asked for; the view must match what the window really got.
  GetClientRect(hwnd, &client);
  EXPECT_TRUE(window->RunUntil([&] {
    return Called("bounds 0,0," + std::to_string(client.right) + "," + std::to_string(client.bottom));
  }, 5s)) << Calls();
  EXPECT_TRUE(Called("moved")) << Calls();
}

TEST_F(WindowsWindowTest, ServesEachPageFileAndNothingElse) {
  auto window = Open();
  ASSERT_TRUE(window);
  const auto files = EmbeddedPage();
  ASSERT_GE(files.size(), 3u);
  for (const auto& [path, file] : files) {
    const char* body = nullptr;
    const char* headers = nullptr;
    int length = 0;
    EXPECT_EQ(rt_.request(W(Origin(path)).c_str(), L"GET", &body, &length, &headers), 200) << path;
    // Built with the length, since a file may hold zero bytes. The body and headers last only
    // until the next request, so they are compared inside the loop.
    EXPECT_EQ(std::string(body, length), file.body) << path;
    std::string h = headers;
    EXPECT_NE(h.find("Content-Type: " + file.contentType), std::string::npos) << path << ": " << h;
    EXPECT_NE(h.find(std::string("Content-Security-Policy: ") + kContentPolicy), std::string::npos) << path;
  }
  // A query does not change which file is meant.
  EXPECT_EQ(rt_.request(W(Origin("/index.html?from=test")).c_str(), L"GET", nullptr, nullptr, nullptr), 200);

  struct Case {
    std::string uri;
    const wchar_t* method;
  } refused[] = {
      {Origin("/assets/missing.js"), L"GET"},
      {Origin("/settings.json"), L"GET"},
      {Origin("/index.html"), L"POST"},
      {Origin(""), L"GET"},
      {"https://inkhaven.localhost.example.com/index.html", L"GET"},
      {"http://inkhaven.localhost/index.html", L"GET"},
      {"https://example.com/index.html", L"GET"},
      {"file:///C:/windows/win.ini", L"GET"},
  };
  // The cases cover unknown files, another method, an origin without a path, another scheme, and a
  // host that only begins like the page's, which a plain prefix comparison would let through. 404
  // means the window answered by itself; 0 would mean it left the request unanswered.
  for (const auto& c : refused) {
    EXPECT_EQ(rt_.request(W(c.uri).c_str(), c.method, nullptr, nullptr, nullptr), 404) << c.uri;
  }
}

TEST_F(WindowsWindowTest, KeepsThePageAtHomeAndOpensNoOtherWindow) {
  auto window = Open();
  ASSERT_TRUE(window);
  EXPECT_FALSE(rt_.navigate(L"https://example.com/"));
  EXPECT_FALSE(rt_.navigate(L"https://inkhaven.localhost.example.com/index.html"));
  EXPECT_FALSE(rt_.navigate(L"file:///C:/"));
  // The page's own address must still pass, or the window could not load its page.
  EXPECT_TRUE(rt_.navigate(W(Origin("/index.html")).c_str()));
  EXPECT_TRUE(rt_.openWindow(L"https://example.com/"));
  // Even the page's own address opens no second window: TRUE says the request was handled, not
  // that something opened.
  EXPECT_TRUE(rt_.openWindow(W(Origin("/index.html")).c_str()));
  EXPECT_FALSE(window->closed());
}

TEST_F(WindowsWindowTest, CarriesCallsAndEventsAndDisconnectsOnClose) {
  auto window = Open();
  ASSERT_TRUE(window);
  // The reply repeats the call's id, a number here and a text in the next call, so the page can
  // match answers to calls. On failure `value` holds the message instead of the result.
  PostFromPage(R"({"id": 1, "op": "GetAppState", "args": []})");
  Json reply = NextPosted(*window);
  EXPECT_EQ(reply.value("type", ""), "reply") << reply;
  EXPECT_EQ(reply.value("id", 0), 1) << reply;
  EXPECT_EQ(reply.value("ok", false), true) << reply;
  EXPECT_EQ(reply["value"].value("version", ""), app::kVersion) << reply;

  PostFromPage(R"({"id": "b", "op": "Nope", "args": []})");
  reply = NextPosted(*window);
  EXPECT_EQ(reply.value("id", ""), "b") << reply;
  EXPECT_EQ(reply.value("ok", true), false) << reply;
  EXPECT_EQ(reply.value("value", ""), "The backend has no method Nope. Update the app.") << reply;

  // A call nested far deeper than any operation takes is refused to its
  // caller while it is read; the window goes on.
  PostFromPage(R"({"id": 4, "op": "GetAppState", "args": )" + std::string(100000, '[') + std::string(100000, ']') + "}");
  reply = NextPosted(*window);
  EXPECT_EQ(reply.value("id", 0), 4) << reply;
  EXPECT_EQ(reply.value("ok", true), false) << reply;
  EXPECT_EQ(reply.value("value", ""), "the call is nested more than 64 levels deep") << reply;

  // Connecting to the simulator: the answer, and the "machine" event that
  // the App sends through the window.
  PostFromPage(R"({"id": 3, "op": "Connect", "args": ["", true]})");
  bool replied = false;
  bool evented = false;
  // The reply and the event may come in either order, with other messages between them, so up to
  // six are looked at and both flags must be set by then.
  for (int i = 0; i < 6 && !(replied && evented); ++i) {
    Json m = NextPosted(*window);
    if (m.value("type", "") == "reply" && m.value("id", 0) == 3) {
      replied = true;
      EXPECT_TRUE(m.value("ok", false)) << m;
    }
    if (m.value("type", "") == "event" && m.value("name", "") == "machine" && m["payload"].value("connected", false)) {
      evented = true;
    }
  }
  EXPECT_TRUE(replied);
  EXPECT_TRUE(evented);
  EXPECT_TRUE(app_->GetAppState().Machine.Connected);

  window->Close();
  EXPECT_TRUE(window->closed());
  // An ordinary close leaves no stop reason; a browser failure sets one.
  EXPECT_TRUE(window->stopReason().empty());
  EXPECT_TRUE(Called("closed")) << Calls();
  // Closing the window also ends the machine connection, although the App itself lives on.
  EXPECT_FALSE(app_->GetAppState().Machine.Connected);
}

TEST_F(WindowsWindowTest, IgnoresMessagesFromElsewhereAndMessagesThatAreNoText) {
  auto window = Open();
  ASSERT_TRUE(window);
  // Connect is used because it leaves traces if it runs: a reply with id 1 and a settings file.
  const std::string connect = R"({"id": 1, "op": "Connect", "args": ["", true]})";
  PostFromPage(connect, "https://example.com/");
  PostFromPage(connect, "https://inkhaven.localhost.example.com/index.html");
  rt_.post(W(Origin("/index.html")).c_str(), W(connect).c_str(), FALSE);  // a JSON value, not a text
  PostFromPage("not json");
  PostFromPage(R"({"id": 2, "op": "GetAppState", "args": []})");
  // The valid call comes last. Its id 2 in the first message shows that none of the four before it
  // was answered ahead of it.
  Json reply = NextPosted(*window);
  EXPECT_EQ(reply.value("id", 0), 2) << reply;
  window.reset();  // waits for every operation that was started
  // Checked only after the window is gone, so a late reply or event from a wrongly accepted
  // message would be found too.
  EXPECT_EQ(rt_.nextPosted(), nullptr);
  // A connect persists the settings: none ran.
  EXPECT_FALSE(fs::exists(dir_ / "settings.json"));
}

TEST_F(WindowsWindowTest, AStoppedBrowserProcessEndsTheWindowWithItsMessage) {
  auto window = Open();
  ASSERT_TRUE(window);
  rt_.failProcess(6);  // the GPU process comes back by itself
  EXPECT_FALSE(window->closed());
  rt_.failProcess(0);  // the browser process
  // The window is already closed when the failure call returns; no message loop has to run in
  // between.
  EXPECT_TRUE(window->closed());
  EXPECT_EQ(window->stopReason(), kProcessFailed);
  EXPECT_TRUE(Called("closed")) << Calls();
}

TEST_F(WindowsWindowTest, ARuntimeThatCannotStartGivesTheOperatorsText) {
  test::TempDir other;
  fs::path noEntry = other / "no-entry";
  fs::path noEntryDll = webview::RuntimeDll(noEntry);
  fs::create_directories(noEntryDll.parent_path());
  // A real DLL that loads but lacks the entry point, so the start gets past loading and fails at
  // the lookup.
  fs::copy_file(fs::path(INKHAVEN_VERSIONED_DLLS) / "unversioned.dll", noEntryDll);
  struct Case {
    const char* name;
    const char* failStep;
    HRESULT hr;
    fs::path folder;
    std::string want;
  } cases[] = {
      {"environment refused access", "environment", E_ACCESSDENIED, folder_,
       kContactAdmin + "\n\nDetail: the browser environment failed: HRESULT 0x80070005"},
      {"view failed", "controller", E_FAIL, folder_,
       kInvalidRuntime + "\n\nDetail: the browser view failed: HRESULT 0x80004005"},
      {"DLL without the entry point", "", S_OK, noEntry,
       kInvalidRuntime + "\n\nDetail: " + common::PathUtf8(noEntryDll) +
           " has no CreateWebViewEnvironmentWithOptionsInternal"},
      {"no DLL", "", S_OK, other / "empty", kInvalidRuntime + "\n\nDetail: load " +
                                                common::PathUtf8(webview::RuntimeDll(other / "empty")) + ": "},
  };
  // Access refused gives the text about where to extract the program; the other failures give the
  // one about a damaged browser. Both are followed by the technical detail.
  for (const auto& c : cases) {
    rt_.reset();
    // An empty step means that the folder itself causes the failure. A planned failure must be set
    // after the reset, which clears it.
    if (*c.failStep) rt_.fail(c.failStep, c.hr);
    auto window = Window::Open(*app_, bridge_, Spec(c.folder));
    ASSERT_FALSE(window) << c.name;
    // Only the beginning is compared, because the text after "load ...: " comes from the failed
    // load and is not fixed here.
    EXPECT_EQ(window.error().message().substr(0, c.want.size()), c.want) << c.name;
    // Searched by class with any title: a failed start must leave no window behind, even when the
    // failure comes as late as the view.
    EXPECT_EQ(FindWindowW(L"InkhavenWindow", nullptr), nullptr) << c.name;
  }
}

}  // namespace
}  // namespace inkhaven::shell
