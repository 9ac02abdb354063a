// The two job stores of the data folder (real jobs and simulated ones), the
// switch to another data folder, and the learning model fitted from the real
// store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/settings.hpp"
#include "common/error.hpp"
#include "common/thread_annotations.hpp"
#include "jobs/readlog.hpp"
#include "jobs/store.hpp"
#include "learn/learn.hpp"
#include "platform/platform.hpp"

namespace inkhaven::app {

// One job store with its position: the job on the press and the readings
// log new readings go to (the active job's, or the store's unassigned log).
struct Track {
  std::shared_ptr<jobs::Store> store;
  std::string active;
  std::shared_ptr<jobs::Log> log;
};

class Tracks {
 public:
  Tracks() = default;
  Tracks(const Tracks&) = delete;
  Tracks& operator=(const Tracks&) = delete;

  // Opens both tracks on `dir` and its "simulation" sub-folder, or gives
  // "data folder DIR: cause" with nothing changed. The model is not refitted.
  // The folder is locked against other running programs ("inkhaven.lock")
  // while it is open: another copy gets "data folder DIR: it is in use by
  // another running copy of Inkhaven".
  Result<void> Open(const std::string& dir) EXCLUDES(mu_);
  // Why the data folder could not be opened at start; empty once one is open.
  void SetOpenError(std::string why) EXCLUDES(mu_);
  std::string OpenError() const EXCLUDES(mu_);

  // The store, active id and log of one track; all empty when it is not open.
  Track View(bool simulation) const EXCLUDES(mu_);
  // The largest file id among the real store's jobs; 0 when none.
  int64_t HighestFileID() const EXCLUDES(mu_);

  // Refits the learning model from the real store's jobs (kept when the list fails).
  void Refit(const Settings& s) EXCLUDES(mu_, fitMu_);
  learn::Model Model() const EXCLUDES(mu_);

  // A send and a switch of the data folder exclude each other (and
  // themselves): each Begin that succeeds is followed by its End.
  Result<void> BeginSend() EXCLUDES(mu_);
  void EndSend() EXCLUDES(mu_);
  bool Sending() const EXCLUDES(mu_);
  Result<void> BeginSwitch() EXCLUDES(mu_);
  void EndSwitch() EXCLUDES(mu_);

  // Runs `fn` on the track with the lock held, when that track still uses
  // `store` (the data folder may have changed meanwhile). No reading can be
  // recorded on the track while `fn` runs.
  template <typename Fn>
  void Update(bool simulation, const std::shared_ptr<jobs::Store>& store, Fn&& fn) EXCLUDES(mu_) {
    std::lock_guard lock(mu_);
    std::optional<Track>& t = simulation ? sim_ : real_;
    if (t && t->store == store) fn(*t);
  }

 private:
  static Result<Track> OpenTrack(const std::filesystem::path& dir);

  std::mutex fitMu_ ACQUIRED_BEFORE(mu_);  // one refit at a time, so the newest listing gives the model
  learn::Fitter fitter_ GUARDED_BY(fitMu_);
  mutable std::mutex mu_;  // held for copies and updates, never while fitting
  std::optional<Track> real_ GUARDED_BY(mu_);
  std::optional<Track> sim_ GUARDED_BY(mu_);
  std::shared_ptr<platform::FileLock> folderLock_ GUARDED_BY(mu_);  // of the open data folder
  std::string openError_ GUARDED_BY(mu_);
  bool sending_ GUARDED_BY(mu_) = false;
  bool switching_ GUARDED_BY(mu_) = false;  // a new data folder is being opened
  learn::Model model_ GUARDED_BY(mu_);
};

}  // namespace inkhaven::app
