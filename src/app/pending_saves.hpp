// Records of the data folder that could not be written, kept in memory and
// written again until they are on disk, with the alert the page shows
// meanwhile.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "common/thread_annotations.hpp"
#include "jobs/store.hpp"

namespace inkhaven::app {

using common::Error;

// Once the keys went out, what the press was sent is true whether or not its
// records reach the disk; a full disk must not make them vanish either. A
// job record or the active job that could not be saved stays here and is
// written again at every Retry (each reading, each send, each look at the
// application state) until it is on disk. Alert() tells the page as long as
// anything is waiting or the last write into the data folder failed.
class PendingSaves {
 public:
  // A job record whose save failed with `err`; a newer record of the same job
  // replaces the older one.
  void Job(const std::shared_ptr<jobs::Store>& store, jobs::Job job, const Error& err) EXCLUDES(mu_);
  // The active job (state.json) whose save failed with `err`.
  void Active(const std::shared_ptr<jobs::Store>& store, std::string id, const Error& err) EXCLUDES(mu_);
  // state.json was written since: an older active job must not be written over it.
  void ActiveSaved() EXCLUDES(mu_);
  // The record waiting for that job, when one is.
  std::optional<jobs::Job> Find(const std::string& id) const EXCLUDES(mu_);
  // The records waiting for jobs of `store`, by job id.
  std::map<std::string, jobs::Job> Waiting(const jobs::Store* store) const EXCLUDES(mu_);
  // That job's record reached the disk by other means (closing it, say).
  void Saved(const std::string& id) EXCLUDES(mu_);

  // A write into the data folder failed (a reading, an event), or one succeeded.
  void WriteFailed(const Error& err) EXCLUDES(mu_);
  void WriteSucceeded() EXCLUDES(mu_);

  // Writes everything waiting again; what succeeds is dropped.
  void Retry() EXCLUDES(mu_);
  // The page's alert; empty when nothing waits and the last write succeeded.
  std::string Alert() const EXCLUDES(mu_);

 private:
  struct WaitingJob {
    std::shared_ptr<jobs::Store> store;
    jobs::Job job;
  };
  mutable std::mutex mu_;  // held across the writes of a retry
  std::map<std::string, WaitingJob> jobs_ GUARDED_BY(mu_);
  std::shared_ptr<jobs::Store> activeStore_ GUARDED_BY(mu_);
  std::optional<std::string> active_ GUARDED_BY(mu_);
  std::string lastError_ GUARDED_BY(mu_);  // of the last failed write; empty after a good one
};

}  // namespace inkhaven::app
