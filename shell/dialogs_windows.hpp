// The Windows file dialogs (the common item dialogs) behind app::Dialogs.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.hpp"

namespace inkhaven::shell {

// What one dialog is asked for.
struct DialogRequest {
  enum class Kind { OpenFile, OpenFiles, SaveFile, OpenDirectory };
  Kind kind = Kind::OpenFile;
  std::string title;
  std::string defaultDirectory;
  std::string defaultFilename;
  std::vector<app::FileFilter> filters;
};

// Shows one dialog owned by `owner` and waits for the operator; runs on the
// window's thread (a single-threaded apartment). The chosen paths, none when
// the operator cancelled.
common::Result<std::vector<std::string>> ShowDialog(HWND owner, const DialogRequest& request);

// Dialogs of one window. The operations are called on the operations'
// threads: each hands its dialog to the window's thread through `run` and
// waits for it. `run` returns false when the window is gone; the dialog then
// counts as cancelled, as does every one asked for after Cancel.
class WindowsDialogs : public app::Dialogs {
 public:
  using Run = std::function<bool(std::function<void()> onWindowThread)>;
  WindowsDialogs(HWND owner, Run run);

  common::Result<std::string> OpenFile(const std::string& title, const std::string& defaultDirectory,
                                       const std::vector<app::FileFilter>& filters) override;
  common::Result<std::vector<std::string>> OpenFiles(const std::string& title, const std::string& defaultDirectory,
                                                     const std::vector<app::FileFilter>& filters) override;
  common::Result<std::string> SaveFile(const std::string& title, const std::string& defaultDirectory,
                                       const std::string& defaultFilename,
                                       const std::vector<app::FileFilter>& filters) override;
  common::Result<std::string> OpenDirectory(const std::string& title, const std::string& defaultDirectory) override;

  // Every dialog asked for from now on is cancelled.
  void Cancel();

 private:
  common::Result<std::vector<std::string>> Ask(DialogRequest request);

  const HWND owner_;
  const Run run_;
  std::mutex mu_;
  bool cancelled_ = false;  // guarded by mu_
};

}  // namespace inkhaven::shell
