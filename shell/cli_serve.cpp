// inkhaven serve: the operator page and the operations over HTTP on 127.0.0.1.
#include <iostream>
#include <thread>

#include "app/operations.hpp"
#include "commands.hpp"
#include "common/log.hpp"
#include "common/utf16.hpp"
#include "http_server.hpp"
#include "page.hpp"
#include "platform/platform.hpp"

namespace inkhaven::shell {
namespace {

// The browser has no native dialogs: the page uploads files instead.
class NoDialogs : public app::Dialogs {
 public:
  // The arguments are ignored, since the answer is the same whatever was asked for.
  common::Result<std::string> OpenFile(const std::string&, const std::string&,
                                       const std::vector<app::FileFilter>&) override {
    return Refuse();
  }
  common::Result<std::vector<std::string>> OpenFiles(const std::string&, const std::string&,
                                                     const std::vector<app::FileFilter>&) override {
    // Refuse gives a Result of one string, so its error is taken out and wrapped again for the
    // list type returned here.
    return common::Fail(Refuse().error());
  }
  common::Result<std::string> SaveFile(const std::string&, const std::string&, const std::string&,
                                       const std::vector<app::FileFilter>&) override {
    return Refuse();
  }
  common::Result<std::string> OpenDirectory(const std::string&, const std::string&) override { return Refuse(); }

 private:
  static common::Result<std::string> Refuse() {
    return common::Failf(
        "there is no file dialog in the browser: drop the PPF on the page, or type the folder in Settings");
  }
};

}  // namespace

// Runs the server on the calling thread and returns only after it has ended. Every early return
// comes before startup, so shutdown has nothing to undo on those paths.
int Serve(const ServeOptions& opt, const std::function<void(const std::string& url)>& on_ready) {
  if (!platform::HoldStopRequests()) {
    std::cerr << "inkhaven serve: cannot catch Ctrl-C\n";
    return 1;
  }

  // Declared before the application and the server, and so destroyed after them: the events
  // callback and the server both refer to it.
  app::Bridge bridge;
  auto dialogs = std::make_shared<NoDialogs>();
  auto events = [&bridge](std::string name, common::Json payload) { bridge.Emit(name, payload); };
  std::filesystem::path settings_path =
      opt.settings.empty() ? app::DefaultSettingsPath() : common::PathFromUtf8(opt.settings);
  // Two copies on one settings file would hand out the same file ids.
  auto held = app::HoldSettingsFile(settings_path);
  // The hold stays in this local until Serve returns, so it covers the whole run, shutdown
  // included.
  if (!held) {
    std::cerr << "inkhaven serve: " << held.error().message() << "\n";
    return 1;
  }
  app::AppOptions options;
  options.dataDirOverride = opt.dataDir;
  auto application = app::newApp(dialogs, events, settings_path, std::move(options));
  app::RegisterOperations(bridge, *application);

  HttpServer server(bridge, EmbeddedPage(), NewToken());
  auto port = server.Bind(opt.port);
  if (!port) {
    std::cerr << "inkhaven serve: " << port.error().message() << "\n";
    return 1;
  }
  // Printed after Bind, when port 0 has become a real port. std::endl flushes, so a program
  // reading the output through a pipe gets the address at once.
  std::cout << server.Url() << std::endl;
  if (on_ready) on_ready(server.Url());
  application->startup(app::ShellContext{dialogs, events});

  // Run blocks this thread, so a second one waits for the stop request and ends the server from
  // outside. It uses the server by reference and must be joined before the server goes out of
  // scope.
  std::thread waiter([&] {
    platform::WaitForStopRequest();
    server.Stop();
  });
  bool ok = server.Run();
  // Wake the waiter if the server ended by itself.
  platform::WakeStopWaiter();
  // Destroying a thread that is still joinable would terminate the program. After the join,
  // nothing else can call Stop while the application shuts down.
  waiter.join();
  application->shutdown();
  return ok ? 0 : 1;
}

void SetUpServe(CLI::App& cmd_ref, int& exit_code) {
  auto opt = std::make_shared<ServeOptions>();
  CLI::App* cmd = &cmd_ref;
  cmd->description(
      "Serve the operator page and its operations on 127.0.0.1 for a browser (prints the address to open)");
  cmd->add_option("--port", opt->port, "port to listen on (0: any free port)")->check(CLI::Range(0, 65535));
  cmd->add_option("--settings", opt->settings, "use this settings.json instead of the usual one");
  cmd->add_option("--data-dir", opt->dataDir, "use this data folder for this run (settings.json keeps its own)");
  // The nullptr becomes an empty on_ready, which Serve skips, so from the command line the address
  // is only printed.
  cmd->callback([opt, &exit_code] { exit_code = Serve(*opt, nullptr); });
}

}  // namespace inkhaven::shell
