/*
 * Starts the operator's window on Linux and tries out the first steps of that start for the doctor
 * command. RunDesktop opens the log, then the display, takes hold of the settings file, builds the
 * application, registers its operations on the bridge and gives both to the window, whose Run
 * blocks until it closes. The log comes first so that later failures can be recorded in it. A step
 * that fails ends the start with 1. RunDoctor goes through the log and display steps only, and
 * stops at the first failure.
 */
#include "desktop.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/utsname.h>

#include <chrono>
#include <cstdlib>
#include <iostream>

#include "app/app.hpp"
#include "app/operations.hpp"
#include "app/settings.hpp"
#include "app/views.hpp"
#include "common/log.hpp"
#include "common/utf16.hpp"
#include "page.hpp"
#include "platform/platform.hpp"
#include "window.hpp"

namespace inkhaven::shell {
namespace fs = std::filesystem;

namespace {

// What the operator reads when the window cannot open: where it failed, and
// where the log is.
void ShowStartupError(const std::string& text, bool displayOpen) {
  std::string shown = text;
  if (fs::path log = common::LogFilePath(); !log.empty()) {
    // Logged only when there is a log file. Without one, log lines go to standard error, and the
    // text would appear there twice.
    common::LogLine(text);
    shown += "\n\nLog file: " + common::PathUtf8(log);
  }
  std::cerr << shown << std::endl;
  // GTK widgets need an open display, so without one the text on standard error has to do.
  if (!displayOpen) return;
  // The text goes in through "%s", so a percent sign in a path or an error message is not read as
  // a format.
  GtkWidget* box =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", shown.c_str());
  gtk_window_set_title(GTK_WINDOW(box), "Inkhaven");
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  gtk_window_present(GTK_WINDOW(box));
  // Runs its own main loop until the operator answers, so the box works although the window's loop
  // has not started.
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

std::string KernelRelease() {
  struct utsname u {};
  return uname(&u) == 0 ? u.release : "unknown";
}

// Gives the part after the slash: "linux/amd64" becomes "amd64". Without a slash, find returns
// npos, npos + 1 wraps to 0, and the whole text is returned.
std::string Architecture() {
  std::string os = platform::OsArch();
  return os.substr(os.find('/') + 1);
}

// GLib calls this from the main loop and not inside the signal handler, so it may use the window.
// G_SOURCE_CONTINUE keeps the source installed, so its id is still valid when RunDesktop removes
// it.
gboolean CloseOnSignal(gpointer window) {
  static_cast<Window*>(window)->Close();
  return G_SOURCE_CONTINUE;
}

}  // namespace

common::Result<void> PrepareStartup() {
  auto local = platform::LocalAppDataDir();
  if (!local) {
    return common::Failf("cannot find your local app folder: neither XDG_STATE_HOME nor HOME is set");
  }
  fs::path folder = *local / "Inkhaven";
  std::error_code ec;
  bool made = fs::create_directories(folder, ec);
  // Only a folder made just now is restricted to its owner; one that was already there keeps its
  // permissions. The same ec is passed on, so a failure here is reported by the check below.
  if (!ec && made) fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec || !fs::is_directory(folder)) {
    std::string why = ec ? ec.message() : "not a folder";
    return common::Failf("cannot create the local app folder: {}: {}", common::PathUtf8(folder), why);
  }
  platform::OpenStartupLog(folder);  // without a log file, lines go to standard error
  common::Logf("Inkhaven {}; gcc {}; {}; Linux {}", app::kVersion, __VERSION__, Architecture(), KernelRelease());
  return common::Ok();
}

int RunDesktop(const DesktopOptions& options) {
  // Taken before any other step, so the traced time includes the preparation and the opening of
  // the display.
  auto started = std::chrono::steady_clock::now();
  if (auto prepared = PrepareStartup(); !prepared) {
    // The display is tried here only to learn whether a message box can be shown as well.
    ShowStartupError(prepared.error().message(), InitDisplay().has_value());
    return 1;
  }
  if (auto display = InitDisplay(); !display) {
    common::LogLine("Inkhaven could not start: " + display.error().message());
    std::cerr << "inkhaven: " << display.error().message()
              << "; run \"inkhaven serve\" to use Inkhaven in a browser instead" << std::endl;
    return 1;
  }

  app::AppOptions appOptions;
  appOptions.dataDirOverride = options.dataDir;
  fs::path settingsPath =
      options.settings.empty() ? app::DefaultSettingsPath() : common::PathFromUtf8(options.settings);
  // Two copies on one settings file would hand out the same file ids.
  auto held = app::HoldSettingsFile(settingsPath);
  if (!held) {
    ShowStartupError(held.error().message(), true);
    return 1;
  }
  auto application = app::newApp(nullptr, nullptr, settingsPath, std::move(appOptions));
  app::Bridge bridge;
  app::RegisterOperations(bridge, *application);

  WindowSpec spec;
  spec.page = EmbeddedPage();
  // Only the presence of the variable counts; an empty value turns the trace on too.
  if (std::getenv("INKHAVEN_TRACE_START") != nullptr) {
    // For the start-up benchmark: when the page first shows the app state.
    spec.onStatePainted = [started] {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      std::cerr << "inkhaven: page with the app state painted " << ms.count() << " ms after the window's start"
                << std::endl;
    };
  }
  // The window comes after the application and the bridge it works with, so on every return it is
  // destroyed before them.
  auto window = Window::Open(*application, bridge, std::move(spec));
  if (!window) {
    ShowStartupError("Inkhaven could not start.\n\n" + window.error().message(), true);
    return 1;
  }
  // Ctrl-C or a stop request closes the window as the operator would, so the
  // press is disconnected.
  guint onInt = g_unix_signal_add(SIGINT, CloseOnSignal, window->get());
  guint onTerm = g_unix_signal_add(SIGTERM, CloseOnSignal, window->get());
  (*window)->Run();
  // Both sources hold the raw window pointer, so they are removed before reset destroys the
  // window.
  g_source_remove(onInt);
  g_source_remove(onTerm);
  window->reset();
  return 0;
}

// Runs the real PrepareStartup, so the check itself creates the folder and opens the log if
// needed.
int RunDoctor(std::ostream& out) {
  out << "inkhaven doctor: the steps of the window's start. The browser runtime checks are the Windows\n"
         "program's; here the window is WebKitGTK's, and these steps apply:\n";
  if (auto prepared = PrepareStartup(); !prepared) {
    out << "[FAILED] local app folder and start-up log: " << prepared.error().message() << "\n";
    return 1;
  }
  fs::path log = common::LogFilePath();
  out << "[ok]     local app folder and start-up log: "
      << (log.empty() ? std::string("no log file; lines go to standard error") : common::PathUtf8(log)) << "\n";
  if (auto display = InitDisplay(); !display) {
    out << "[FAILED] display: " << display.error().message() << "\n";
    return 1;
  }
  out << "[ok]     display: GTK opened it\n";
  return 0;
}

}  // namespace inkhaven::shell
