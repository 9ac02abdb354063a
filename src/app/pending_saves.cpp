/*
 * Keeps failed job records in a map by id and a failed active job in a single slot, each with the
 * store it belongs to, all behind one mutex. Job() and Active() fill them, Retry() empties them as
 * writes succeed. The error text is cleared only once nothing waits, so the alert cannot vanish
 * while a record is still unsaved.
 */
#include "app/pending_saves.hpp"

#include "common/log.hpp"

namespace inkhaven::app {

void PendingSaves::Job(const std::shared_ptr<jobs::Store>& store, jobs::Job job, const Error& err) {
  std::lock_guard lock(mu_);
  // Copied before the job is moved into the map, since the key must outlive the move.
  std::string id = job.ID;
  jobs_[id] = WaitingJob{store, std::move(job)};
  lastError_ = err.message();
}

void PendingSaves::Active(const std::shared_ptr<jobs::Store>& store, std::string id, const Error& err) {
  std::lock_guard lock(mu_);
  activeStore_ = store;
  active_ = std::move(id);
  lastError_ = err.message();
}

void PendingSaves::ActiveSaved() {
  std::lock_guard lock(mu_);
  active_.reset();
  activeStore_.reset();
}

std::optional<jobs::Job> PendingSaves::Find(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  return it->second.job;
}

std::map<std::string, jobs::Job> PendingSaves::Waiting(const jobs::Store* store) const {
  std::lock_guard lock(mu_);
  std::map<std::string, jobs::Job> out;
  for (const auto& [id, w] : jobs_) {
    if (w.store.get() == store) out.emplace(id, w.job);
  }
  return out;
}

void PendingSaves::Saved(const std::string& id) {
  std::lock_guard lock(mu_);
  jobs_.erase(id);
}

void PendingSaves::WriteFailed(const Error& err) {
  std::lock_guard lock(mu_);
  lastError_ = err.message();
}

void PendingSaves::WriteSucceeded() {
  std::lock_guard lock(mu_);
  if (jobs_.empty() && !active_) lastError_.clear();
}

void PendingSaves::Retry() {
  std::lock_guard lock(mu_);
  // With nothing waiting, an error left by WriteFailed stays; WriteSucceeded clears it.
  if (jobs_.empty() && !active_) return;
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    // A failed record stays and the loop goes on, so one bad record does not hold back the rest or
    // the active job.
    if (auto r = it->second.store->SaveJob(it->second.job); !r) {
      lastError_ = r.error().message();
      ++it;
      continue;
    }
    // The id is read here and in the log line before erase destroys it.
    it->second.store->OutcomeSaved(it->first);
    common::Logf("saved job {} after all", it->first);
    it = jobs_.erase(it);
  }
  if (active_) {
    if (auto r = activeStore_->SetActive(*active_); !r) {
      lastError_ = r.error().message();
    } else {
      active_.reset();
      activeStore_.reset();
    }
  }
  if (jobs_.empty() && !active_) lastError_.clear();
}

std::string PendingSaves::Alert() const {
  std::lock_guard lock(mu_);
  if (lastError_.empty() && jobs_.empty() && !active_) return "";
  std::string text = "Not everything could be saved in the data folder";
  if (!lastError_.empty()) text += ": " + lastError_;
  return text + ". Make room there; Inkhaven saves again with the next reading.";
}

}  // namespace inkhaven::app
