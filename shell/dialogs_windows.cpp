/*
 * Shows the Windows file dialogs on behalf of callers that wait for the answer. Each
 * WindowsDialogs method packs its arguments into a DialogRequest. Ask passes that to run_ as a
 * task and blocks on a future, and the task calls Show, whose result comes back through a promise.
 * A dialog the operator cancels, a Cancel call made before it is shown and a task that never runs
 * all give an empty list or path, not an error. The cancelled_ flag is shared between the asking
 * side and the task, and mu_ guards it.
 */
#include "dialogs_windows.hpp"

#include <shobjidl.h>

#include <future>

#include "common/utf16.hpp"
#include "webview_runtime_windows.hpp"

namespace inkhaven::shell {
namespace {

using webview::Com;
using webview::DescribeResult;
using webview::Wide;

// Fails for an item that has no file system path, such as a virtual shell folder.
common::Result<std::string> PathOf(IShellItem* item) {
  PWSTR raw = nullptr;
  HRESULT hr = item->GetDisplayName(SIGDN_FILESYSPATH, &raw);
  if (FAILED(hr)) return common::Failf("the chosen item is not a file system path: {}", DescribeResult(hr));
  return webview::TakeText(raw);
}

// Returns the chosen paths, an empty list when the operator cancels, or an error. The calling
// thread must have COM initialised, as CoCreateInstance requires.
common::Result<std::vector<std::string>> Show(HWND owner, const DialogRequest& r) {
  const bool save = r.kind == DialogRequest::Kind::SaveFile;
  Com<IFileDialog> dialog;
  // The save and open interfaces both derive from IFileDialog, so one pointer serves for all the
  // shared settings below.
  HRESULT hr = CoCreateInstance(save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                save ? IID_IFileSaveDialog : IID_IFileOpenDialog,
                                reinterpret_cast<void**>(dialog.out()));
  if (FAILED(hr)) return common::Failf("the file dialog could not be opened: {}", DescribeResult(hr));

  FILEOPENDIALOGOPTIONS options = 0;
  // Reads the dialog's default options first, so that the flags below add to them.
  // FOS_FORCEFILESYSTEM limits the choice to items that PathOf can turn into a path, and
  // FOS_NOCHANGEDIR keeps browsing from changing the process's current directory.
  dialog->GetOptions(&options);
  options |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR;
  switch (r.kind) {
    case DialogRequest::Kind::OpenFile:
      options |= FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST;
      break;
    case DialogRequest::Kind::OpenFiles:
      options |= FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST | FOS_ALLOWMULTISELECT;
      break;
    case DialogRequest::Kind::SaveFile:
      options |= FOS_OVERWRITEPROMPT;
      break;
    case DialogRequest::Kind::OpenDirectory:
      options |= FOS_PICKFOLDERS | FOS_PATHMUSTEXIST;
      break;
  }
  dialog->SetOptions(options);
  if (!r.title.empty()) dialog->SetTitle(Wide(r.title).c_str());

  // The filter texts must outlive Show.
  std::vector<std::wstring> texts;
  std::vector<COMDLG_FILTERSPEC> specs;
  if (r.kind != DialogRequest::Kind::OpenDirectory && !r.filters.empty()) {
    texts.reserve(r.filters.size() * 2);
    for (const auto& f : r.filters) {
      texts.push_back(Wide(f.DisplayName));
      texts.push_back(Wide(f.Pattern));
    }
    // Each filter put two texts in the list, so two filters give the pairs (0, 1) and (2, 3). The
    // pointers are taken only now that the list is complete, because a vector that grows moves its
    // strings and could leave them dangling.
    for (size_t i = 0; i < texts.size(); i += 2) specs.push_back({texts[i].c_str(), texts[i + 1].c_str()});
    dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
    // File type indexes start at 1, so this selects the first filter.
    dialog->SetFileTypeIndex(1);
  }
  if (!r.defaultDirectory.empty()) {
    Com<IShellItem> folder;
    // A folder that no longer exists fails here and is passed over, and the dialog opens where
    // Windows chooses.
    if (SUCCEEDED(SHCreateItemFromParsingName(Wide(r.defaultDirectory).c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(folder.out())))) {
      dialog->SetFolder(folder.get());
    }
  }
  if (save && !r.defaultFilename.empty()) dialog->SetFileName(Wide(r.defaultFilename).c_str());

  // Blocks until the dialog closes and keeps the owner window disabled meanwhile.
  hr = dialog->Show(owner);
  // Must come before the FAILED check, since the code for a cancelled dialog is itself a failure
  // code.
  if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::vector<std::string>{};
  if (FAILED(hr)) return common::Failf("the file dialog failed: {}", DescribeResult(hr));

  std::vector<std::string> chosen;
  if (r.kind == DialogRequest::Kind::OpenFiles) {
    // Several results can be read only through IFileOpenDialog; the IFileDialog base has just
    // GetResult.
    Com<IFileOpenDialog> open;
    dialog->QueryInterface(IID_IFileOpenDialog, reinterpret_cast<void**>(open.out()));
    Com<IShellItemArray> items;
    if (!open || FAILED(hr = open->GetResults(items.out()))) {
      return common::Failf("the chosen files could not be read: {}", DescribeResult(hr));
    }
    DWORD count = 0;
    items->GetCount(&count);
    for (DWORD i = 0; i < count; ++i) {
      Com<IShellItem> item;
      if (FAILED(items->GetItemAt(i, item.out()))) continue;
      // The macro returns PathOf's error from Show, so one chosen item without a path ends the
      // whole request.
      INK_ASSIGN_OR_RETURN(std::string path, PathOf(item.get()));
      chosen.push_back(std::move(path));
    }
    return chosen;
  }
  Com<IShellItem> item;
  if (FAILED(hr = dialog->GetResult(item.out()))) {
    return common::Failf("the chosen path could not be read: {}", DescribeResult(hr));
  }
  INK_ASSIGN_OR_RETURN(std::string path, PathOf(item.get()));
  chosen.push_back(std::move(path));
  return chosen;
}

// Turns the empty list of a cancelled dialog into an empty path for the methods that return a
// single one.
std::string First(const std::vector<std::string>& paths) { return paths.empty() ? std::string() : paths.front(); }

}  // namespace

common::Result<std::vector<std::string>> ShowDialog(HWND owner, const DialogRequest& request) {
  return Show(owner, request);
}

WindowsDialogs::WindowsDialogs(HWND owner, Run run) : owner_(owner), run_(std::move(run)) {}

// Affects dialogs not yet shown: later requests, and queued ones when their task runs. A dialog
// already open stays open, and nothing here clears the flag again.
void WindowsDialogs::Cancel() {
  std::lock_guard lock(mu_);
  cancelled_ = true;
}

// Blocks the caller until the task has answered. If run_ queues the task for another thread, Ask
// must not be called on that thread, which would then wait for itself.
common::Result<std::vector<std::string>> WindowsDialogs::Ask(DialogRequest request) {
  {
    std::lock_guard lock(mu_);
    if (cancelled_) return std::vector<std::string>{};
  }
  // Only the task holds the promise: a window that drops the task unrun
  // breaks it, and the dialog counts as cancelled.
  std::future<common::Result<std::vector<std::string>>> future;
  bool queued = false;
  {
    // A promise can only be moved; the shared pointer lets the lambda be copied. This block ends
    // before the wait, so the local pointer is gone by then and a dropped task really does destroy
    // the promise.
    auto answer = std::make_shared<std::promise<common::Result<std::vector<std::string>>>>();
    future = answer->get_future();
    queued = run_([this, answer, request = std::move(request)] {
      bool cancelled;
      {
        std::lock_guard lock(mu_);
        // Checked again because Cancel may have come between queueing and running. The lock is
        // released before Show; otherwise Cancel would block for as long as the dialog is open.
        cancelled = cancelled_;
      }
      answer->set_value(cancelled ? common::Result<std::vector<std::string>>(std::vector<std::string>{})
                                  : Show(owner_, request));
    });
  }
  // A refused task counts as a cancelled dialog too.
  if (!queued) return std::vector<std::string>{};
  try {
    // Throws future_error when the promise was destroyed without a value, which the handler turns
    // into a cancel.
    return future.get();
  } catch (const std::future_error&) {
    return std::vector<std::string>{};
  }
}

common::Result<std::string> WindowsDialogs::OpenFile(const std::string& title, const std::string& defaultDirectory,
                                                     const std::vector<app::FileFilter>& filters) {
  // An error goes straight back to the caller; a cancel arrives as an empty list and leaves as an
  // empty string.
  INK_ASSIGN_OR_RETURN(auto paths, Ask({DialogRequest::Kind::OpenFile, title, defaultDirectory, "", filters}));
  return First(paths);
}

common::Result<std::vector<std::string>> WindowsDialogs::OpenFiles(const std::string& title,
                                                                   const std::string& defaultDirectory,
                                                                   const std::vector<app::FileFilter>& filters) {
  // Passes the list on unchanged, so an empty one means that nothing was chosen.
  return Ask({DialogRequest::Kind::OpenFiles, title, defaultDirectory, "", filters});
}

common::Result<std::string> WindowsDialogs::SaveFile(const std::string& title, const std::string& defaultDirectory,
                                                     const std::string& defaultFilename,
                                                     const std::vector<app::FileFilter>& filters) {
  // The only request that carries a file name, which Show suggests to the operator.
  INK_ASSIGN_OR_RETURN(auto paths,
                       Ask({DialogRequest::Kind::SaveFile, title, defaultDirectory, defaultFilename, filters}));
  return First(paths);
}

common::Result<std::string> WindowsDialogs::OpenDirectory(const std::string& title,
                                                          const std::string& defaultDirectory) {
  // Sends no filters, since Show sets no file types when a folder is picked.
  INK_ASSIGN_OR_RETURN(auto paths, Ask({DialogRequest::Kind::OpenDirectory, title, defaultDirectory, "", {}}));
  return First(paths);
}

}  // namespace inkhaven::shell
