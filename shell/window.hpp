// The desktop window: the embedded page in a GTK window with a WebKitGTK
// view, bound to the one App.
//
// The page is served from memory under inkhaven://app/ and nowhere else: a
// path that is not one of the page files is an error, never a file on disk
// or a network address. The page calls the App through the script message
// handler "inkhaven":
//
//   window.webkit.messageHandlers.inkhaven.postMessage(JSON.stringify({id, op, args}))
//
// and gets the answer as window.__inkhaven.reply(id, ok, value) (value: the
// result, or the error text when ok is false). A call that carries a file
// goes instead as the HTTP bridge's file form, the file's bytes as the body
// (an ArrayBuffer, never a Blob):
//
//   POST inkhaven://app/api/call?op=OP&args=[...]   (application/octet-stream)
//
// answered with {"result": ..} or {"error": ".."}. Events arrive as
// window.__inkhaven.event(name, payload). Operations run on threads of their
// own, so a long conversion or send never freezes the window; replies and
// events are handed to the window's thread before they reach the page.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/bridge.hpp"
#include "common/error.hpp"
#include "common/json.hpp"
#include "http_server.hpp"
#include "startup/startup.hpp"

namespace inkhaven::shell {

// Where the page lives inside the window: a scheme of its own with GTK, one
// fixed https origin in the Windows window (served from memory, never the
// network).
inline constexpr char kPageOrigin[] = "https://inkhaven.localhost";
inline constexpr char kPageScheme[] = "inkhaven";
inline constexpr char kPageHost[] = "app";
inline constexpr char kPageStart[] = "inkhaven://app/index.html";

struct WindowSpec {
  std::string title = "Inkhaven";
  int width = 1280;
  int height = 860;
  int minWidth = 1024;
  int minHeight = 700;
  // Path ("/", "/assets/index.js", ...) -> file; "/index.html" and "/" name
  // the same page.
  std::map<std::string, PageFile> page;
  // Called once, on the window's thread, when the page has drawn itself after
  // its first successful GetAppState (two animation frames after the reply).
  // GTK window only.
  std::function<void()> onStatePainted;
  // Windows: the browser runtime, data folder and messages that start-up prepared.
  startup::WindowsOptions runtime;
};

// Opens the display for GTK on the calling thread, which becomes the thread
// of every window. Fails with a one-line reason when there is no display.
common::Result<void> InitDisplay();

// One window showing the page, bound to one App. Every method must be called
// on the thread that called InitDisplay.
class Window {
 public:
  // Creates and shows the window, loads the page and calls app.startup with
  // the window's native dialogs and its event delivery. `app` and `bridge`
  // (holding the App's operations) must outlive the window.
  static common::Result<std::unique_ptr<Window>> Open(app::App& app, const app::Bridge& bridge, WindowSpec spec);

  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  // Closes the window when it is still open, then waits for the operations
  // still running.
  ~Window();

  // Runs the window until it is closed (by the operator, by Close or when the
  // process is asked to stop).
  void Run();
  // Closes the window as the operator would: the page goes, the native
  // dialogs are cancelled and app.shutdown runs, once. A no-op when closed.
  void Close();
  bool closed() const;

  // Runs the window until `done` holds or `timeout` passes; returns `done()`.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Why the window ended by itself (the browser process stopped), or empty
  // when the operator or Close ended it. Windows window only.
  const std::string& stopReason() const;

  // Runs `body` as the body of an async function in the page and returns its
  // result as JSON (undefined gives null), or the exception's text. GTK
  // window only, as is Snapshot.
  common::Result<common::Json> Evaluate(std::string_view body,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Writes what the window shows as a PNG file.
  common::Result<void> Snapshot(const std::filesystem::path& png,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The window's native dialogs (the ones handed to app.startup).
  std::shared_ptr<app::Dialogs> dialogs() const;

 private:
  struct Impl;
  explicit Window(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace inkhaven::shell
