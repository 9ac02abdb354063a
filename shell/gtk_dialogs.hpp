// The window's native file and folder dialogs. GtkFileChooserNative goes
// through the desktop portal where one runs and falls back to GTK's own
// dialog elsewhere.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"

namespace inkhaven::shell {

// Runs `fn` on the window's thread (the one that runs the GTK main loop),
// after what is already queued there; never runs it at once, even when
// called on that thread.
void RunOnWindowThread(std::function<void()> fn);

// GTK patterns for one filter of the page: the semicolon-separated wildcards
// of `pattern`, trimmed, with "*.*" read as every file (as Windows reads it).
std::vector<std::string> FilterPatterns(const std::string& pattern);

// Dialogs of one window. The operations may be called from any thread but the
// window's: they show the dialog on the window's thread and wait for the
// operator. Created on the window's thread.
class GtkDialogs : public app::Dialogs {
 public:
  // `parent` (may be null) must stay alive until Cancel.
  static std::shared_ptr<GtkDialogs> Create(GtkWindow* parent);
  ~GtkDialogs() override;

  common::Result<std::string> OpenFile(const std::string& title, const std::string& defaultDirectory,
                                       const std::vector<app::FileFilter>& filters) override;
  common::Result<std::vector<std::string>> OpenFiles(const std::string& title, const std::string& defaultDirectory,
                                                     const std::vector<app::FileFilter>& filters) override;
  common::Result<std::string> SaveFile(const std::string& title, const std::string& defaultDirectory,
                                       const std::string& defaultFilename,
                                       const std::vector<app::FileFilter>& filters) override;
  common::Result<std::string> OpenDirectory(const std::string& title, const std::string& defaultDirectory) override;

  // On the window's thread, when the window goes: the open dialogs close as
  // cancelled, and every later request is answered as cancelled.
  void Cancel();

  struct State;

 private:
  explicit GtkDialogs(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace inkhaven::shell
