/*
 * Turns blocking calls for a file dialog into GTK work on the window's thread. A call fills a
 * request, adds it to the pending set, queues the showing of it and sleeps on a future until the
 * request's promise is set. Either the user's response or a cancel sets that promise, and
 * whichever takes the request out of the pending set under the mutex is the one that answers. The
 * GTK object and its handler id have no lock: they are touched on the window's thread alone, so
 * cancelling belongs there too.
 */
#include "gtk_dialogs.hpp"

#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "common/text.hpp"

namespace inkhaven::shell {
namespace {

using Paths = std::vector<std::string>;

enum class Kind { OpenFile, OpenFiles, SaveFile, OpenDirectory };

// Held by shared pointer, because the asking thread, the pending set, the queued closure and the
// signal's context may each be the last to let go of it.
struct Request {
  Kind kind = Kind::OpenFile;
  std::string title;
  std::string directory;
  std::string filename;
  std::vector<app::FileFilter> filters;
  // May be set once only, since a second set_value throws; leaving the pending set first is what
  // earns the right to set it.
  std::promise<common::Result<Paths>> answer;
  // Window thread only: the dialog while it is shown.
  GtkFileChooserNative* native = nullptr;
  gulong responseHandler = 0;
};

}  // namespace

// The queued closures and response contexts share ownership of this, so it can outlive the
// GtkDialogs object while a dialog is still up.
struct GtkDialogs::State {
  GtkWindow* const parent;
  const std::thread::id windowThread = std::this_thread::get_id();

  // Held just for bookkeeping, not across GTK calls or while an answer is set.
  std::mutex mu;
  bool cancelled = false;                      // guarded by mu
  std::set<std::shared_ptr<Request>> pending;  // guarded by mu: asked and not yet answered

  explicit State(GtkWindow* p) : parent(p) {}

  // Removes `r` from the pending requests; true when it was still pending, so
  // that exactly one side answers it.
  bool Take(const std::shared_ptr<Request>& r) {
    std::lock_guard lock(mu);
    return pending.erase(r) > 0;
  }

  common::Result<Paths> Ask(const std::shared_ptr<Request>& r, const std::shared_ptr<State>& self);
  void Show(const std::shared_ptr<Request>& r, const std::shared_ptr<State>& self);
  void Cancel();
};

namespace {

struct ResponseContext {
  std::shared_ptr<GtkDialogs::State> state;
  std::shared_ptr<Request> request;
};

// GTK hands over both the list and the strings in it, so each name is copied and freed, then the
// list itself.
Paths ChosenPaths(GtkFileChooser* chooser) {
  Paths out;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* n = names; n != nullptr; n = n->next) {
    out.emplace_back(static_cast<char*>(n->data));
    g_free(n->data);
  }
  g_slist_free(names);
  return out;
}

void OnResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* ctx = static_cast<ResponseContext*>(data);
  // A copy of its own, because disconnecting below may free the context while the request is still
  // needed.
  auto request = ctx->request;
  if (!ctx->state->Take(request)) return;  // already answered by Cancel
  Paths chosen;
  // Any other response leaves the list empty, which is how a cancel reaches the caller.
  if (response == GTK_RESPONSE_ACCEPT) chosen = ChosenPaths(GTK_FILE_CHOOSER(dialog));
  g_signal_handler_disconnect(dialog, request->responseHandler);  // frees ctx
  request->native = nullptr;
  request->answer.set_value(std::move(chosen));
  // Gives up the reference that creating the dialog returned.
  g_object_unref(dialog);
}

GtkFileChooserAction ActionOf(Kind k) {
  switch (k) {
    case Kind::SaveFile:
      return GTK_FILE_CHOOSER_ACTION_SAVE;
    case Kind::OpenDirectory:
      return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    // One file or several use the same action; Show turns on multiple selection separately.
    default:
      return GTK_FILE_CHOOSER_ACTION_OPEN;
  }
}

const char* AcceptLabel(Kind k) {
  switch (k) {
    case Kind::SaveFile:
      // The underscore marks the next letter as the keyboard mnemonic.
      return "_Save";
    case Kind::OpenDirectory:
      return "_Select";
    default:
      return "_Open";
  }
}

// The one path of a single-choice dialog; "" when cancelled.
common::Result<std::string> First(common::Result<Paths> r) {
  if (!r) return common::Fail(r.error());
  return r->empty() ? std::string() : r->front();
}

}  // namespace

void RunOnWindowThread(std::function<void()> fn) {
  // GLib carries a bare pointer, so the function moves to the heap; the destroy callback frees it
  // once the source is removed.
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// For "*.ppf; *.*;" the pieces are "*.ppf", " *.*" and an empty one after the last semicolon,
// giving {"*.ppf", "*"}. The loop condition admits start == size, where substr is still valid and
// yields that empty piece, which is dropped.
std::vector<std::string> FilterPatterns(const std::string& pattern) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= pattern.size()) {
    size_t end = pattern.find(';', start);
    if (end == std::string::npos) end = pattern.size();
    std::string one = common::TrimSpace(std::string_view(pattern).substr(start, end - start));
    if (one == "*.*") one = "*";
    if (!one.empty()) out.push_back(one);
    start = end + 1;
  }
  return out;
}

common::Result<Paths> GtkDialogs::State::Ask(const std::shared_ptr<Request>& r, const std::shared_ptr<State>& self) {
  // The window's thread shows the dialog; waiting for it there would never end.
  if (std::this_thread::get_id() == windowThread) {
    return common::Failf("a file dialog cannot be opened from the window's own thread");
  }
  auto answer = r->answer.get_future();
  {
    std::lock_guard lock(mu);
    // Checked under the same lock as the insert, so a request either sees the cancel or is in the
    // set for Cancel to find; none is left waiting.
    if (cancelled) return Paths{};
    pending.insert(r);
  }
  RunOnWindowThread([self, r] { self->Show(r, self); });
  // Blocks without a time limit, until OnResponse or Cancel sets the answer.
  return answer.get();
}

void GtkDialogs::State::Show(const std::shared_ptr<Request>& r, const std::shared_ptr<State>& self) {
  {
    std::lock_guard lock(mu);
    // Cancel runs on this same thread, so once this check passes it cannot intervene before the
    // dialog is stored and shown.
    if (!pending.contains(r)) return;  // cancelled before it could be shown
  }
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(r->title.c_str(), parent, ActionOf(r->kind), AcceptLabel(r->kind), "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  for (const auto& f : r->filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.DisplayName.c_str());
    for (const auto& p : FilterPatterns(f.Pattern)) gtk_file_filter_add_pattern(filter, p.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  if (!r->directory.empty()) gtk_file_chooser_set_current_folder(chooser, r->directory.c_str());
  switch (r->kind) {
    case Kind::OpenFiles:
      gtk_file_chooser_set_select_multiple(chooser, TRUE);
      break;
    case Kind::SaveFile:
      gtk_file_chooser_set_create_folders(chooser, TRUE);
      // Has the dialog itself ask before an existing file's name is accepted.
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!r->filename.empty()) gtk_file_chooser_set_current_name(chooser, r->filename.c_str());
      break;
    case Kind::OpenDirectory:
      gtk_file_chooser_set_create_folders(chooser, TRUE);
      break;
    case Kind::OpenFile:
      break;
  }
  r->native = native;
  // The closure owns the context and deletes it when the handler goes. The id is stored before the
  // dialog is shown because OnResponse needs it to disconnect.
  r->responseHandler = g_signal_connect_data(
      native, "response", G_CALLBACK(OnResponse), new ResponseContext{self, r},
      [](gpointer data, GClosure*) { delete static_cast<ResponseContext*>(data); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void GtkDialogs::State::Cancel() {
  std::set<std::shared_ptr<Request>> open;
  {
    std::lock_guard lock(mu);
    cancelled = true;
    // Emptying the set makes a later Take return false and a Show still in the queue return early;
    // a second Cancel finds nothing to answer.
    open.swap(pending);
  }
  for (const auto& r : open) {
    // Null when the request was queued but not yet shown; it then needs just its answer.
    if (r->native != nullptr) {
      // Disconnected first so that closing the dialog cannot call back into OnResponse.
      g_signal_handler_disconnect(r->native, r->responseHandler);
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(r->native));
      // Destroying a native dialog does not release the creator's reference, so that is dropped
      // separately.
      g_object_unref(r->native);
      r->native = nullptr;
    }
    r->answer.set_value(Paths{});
  }
}

GtkDialogs::GtkDialogs(std::shared_ptr<State> state) : state_(std::move(state)) {}

GtkDialogs::~GtkDialogs() = default;

std::shared_ptr<GtkDialogs> GtkDialogs::Create(GtkWindow* parent) {
  // The constructor is private, which rules out make_shared here.
  return std::shared_ptr<GtkDialogs>(new GtkDialogs(std::make_shared<State>(parent)));
}

void GtkDialogs::Cancel() { state_->Cancel(); }

common::Result<std::string> GtkDialogs::OpenFile(const std::string& title, const std::string& defaultDirectory,
                                                 const std::vector<app::FileFilter>& filters) {
  auto r = std::make_shared<Request>();
  r->kind = Kind::OpenFile;
  r->title = title;
  r->directory = defaultDirectory;
  r->filters = filters;
  return First(state_->Ask(r, state_));
}

common::Result<std::vector<std::string>> GtkDialogs::OpenFiles(const std::string& title,
                                                               const std::string& defaultDirectory,
                                                               const std::vector<app::FileFilter>& filters) {
  auto r = std::make_shared<Request>();
  r->kind = Kind::OpenFiles;
  r->title = title;
  r->directory = defaultDirectory;
  r->filters = filters;
  // Returned whole, unlike the single-choice calls: an empty list means cancelled.
  return state_->Ask(r, state_);
}

common::Result<std::string> GtkDialogs::SaveFile(const std::string& title, const std::string& defaultDirectory,
                                                 const std::string& defaultFilename,
                                                 const std::vector<app::FileFilter>& filters) {
  auto r = std::make_shared<Request>();
  r->kind = Kind::SaveFile;
  r->title = title;
  r->directory = defaultDirectory;
  // Show reads the name for this kind alone, as the suggestion in the name field.
  r->filename = defaultFilename;
  r->filters = filters;
  return First(state_->Ask(r, state_));
}

common::Result<std::string> GtkDialogs::OpenDirectory(const std::string& title, const std::string& defaultDirectory) {
  auto r = std::make_shared<Request>();
  r->kind = Kind::OpenDirectory;
  r->title = title;
  r->directory = defaultDirectory;
  return First(state_->Ask(r, state_));
}

}  // namespace inkhaven::shell
