/*
 * Opens the real and simulated stores of a data folder as a pair and swaps them in together, so
 * readers see both old tracks or both new ones. Callers take copies through View and work on them
 * without the lock. The learning model is fitted from the real track alone. Two flags keep a send
 * and a folder switch from overlapping.
 */
#include "app/tracks.hpp"

#include <algorithm>

#include "common/files.hpp"
#include "common/utf16.hpp"

namespace inkhaven::app {

// The active id has to be read before the log is opened, because it decides which readings file
// the log belongs to.
Result<Track> Tracks::OpenTrack(const std::filesystem::path& dir) {
  Track t;
  INK_ASSIGN_OR_RETURN(t.store, jobs::Store::Open(dir));
  t.active = t.store->Active();
  INK_ASSIGN_OR_RETURN(t.log, jobs::OpenLog(t.store->ReadingsPath(t.active)));
  return t;
}

Result<void> Tracks::Open(const std::string& dir) {
  // The folder is made first because the lock file lives inside it.
  const std::filesystem::path folder = common::PathFromUtf8(dir);
  INK_RETURN_IF_ERROR(common::WithContext(common::MakeDirs(folder), "data folder {}", dir));
  auto held = platform::LockFile(folder / "inkhaven.lock");
  if (!held && common::Is(held.error(), platform::ErrLockedElsewhere)) {
    return common::Failf("data folder {}: it is in use by another running copy of Inkhaven", dir);
  }
  INK_RETURN_IF_ERROR(common::WithContext(held, "data folder {}", dir));
  INK_ASSIGN_OR_RETURN(Track real, common::WithContext(OpenTrack(folder), "data folder {}", dir));
  INK_ASSIGN_OR_RETURN(Track sim, common::WithContext(OpenTrack(folder / "simulation"), "data folder {}", dir));
  // Every step that can fail has worked on locals up to here, so an early return leaves the tracks
  // in use as they were.
  std::lock_guard lock(mu_);
  real_ = std::move(real);
  sim_ = std::move(sim);
  folderLock_ = std::move(*held);  // the old folder's lock goes with its tracks
  openError_.clear();
  return common::Ok();
}

void Tracks::SetOpenError(std::string why) {
  std::lock_guard lock(mu_);
  openError_ = std::move(why);
}

std::string Tracks::OpenError() const {
  std::lock_guard lock(mu_);
  return openError_;
}

// The copy shares ownership of the store and log, so they stay alive for the caller even when Open
// replaces the track meanwhile.
Track Tracks::View(bool simulation) const {
  std::lock_guard lock(mu_);
  const std::optional<Track>& t = simulation ? sim_ : real_;
  return t ? *t : Track{};
}

int64_t Tracks::HighestFileID() const {
  Track t = View(false);
  if (!t.store) return 0;
  auto list = t.store->ListSummaries();
  // A listing that fails counts like a store without jobs.
  if (!list) return 0;
  int64_t highest = 0;
  for (const auto& job : *list) highest = std::max(highest, job->FileID);
  return highest;
}

void Tracks::Refit(const Settings& s) {
  std::lock_guard fitting(fitMu_);
  Track t = View(false);
  if (!t.store) return;
  learn::Options opt;
  opt.MinJobs = s.LearningMinJobs;
  opt.CurvePrior = 8;
  opt.KeyPrior = 3;
  opt.MaxKeyOffset = 5;
  auto fitted = fitter_.Fit(*t.store, s.Curves, opt);
  if (!fitted) return;  // the jobs folder could not be listed: the model stays
  std::lock_guard lock(mu_);
  model_ = std::move(*fitted);
}

learn::Model Tracks::Model() const {
  std::lock_guard lock(mu_);
  return model_;
}

Result<void> Tracks::BeginSend() {
  std::lock_guard lock(mu_);
  // Testing and setting the flag under one lock means two callers cannot both pass.
  if (sending_) return common::Failf("a send is already running");
  if (switching_) return common::Failf("the data folder is being changed; try again");
  sending_ = true;
  return common::Ok();
}

void Tracks::EndSend() {
  std::lock_guard lock(mu_);
  sending_ = false;
}

bool Tracks::Sending() const {
  std::lock_guard lock(mu_);
  return sending_;
}

Result<void> Tracks::BeginSwitch() {
  std::lock_guard lock(mu_);
  if (sending_ || switching_) return common::Failf("wait until the send is finished before changing the data folder");
  switching_ = true;
  return common::Ok();
}

void Tracks::EndSwitch() {
  std::lock_guard lock(mu_);
  switching_ = false;
}

}  // namespace inkhaven::app
