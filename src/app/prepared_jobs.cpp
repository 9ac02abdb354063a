/*
 * Keeps a short mutex-guarded list of prepared jobs, oldest first; Find hands out shared
 * ownership, so a job a caller already holds stays valid after Drop or a later Add takes it off
 * the list.
 */
#include "app/prepared_jobs.hpp"

namespace inkhaven::app {

void PreparedJobs::Add(std::shared_ptr<const PreparedJob> job) {
  common::MutexLock lock(mu_);
  jobs_.push_back(std::move(job));
  while (jobs_.size() > kMaxPrepared) jobs_.erase(jobs_.begin());
}

Result<std::shared_ptr<const PreparedJob>> PreparedJobs::Find(const std::string& id) const {
  common::MutexLock lock(mu_);
  for (const auto& p : jobs_) {
    if (p->info.ID == id) return p;
  }
  return common::Failf("this job is no longer prepared; open the PPF again");
}

void PreparedJobs::Drop(const std::string& id) {
  common::MutexLock lock(mu_);
  std::erase_if(jobs_, [&](const auto& p) { return p->info.ID == id; });
}

}  // namespace inkhaven::app
