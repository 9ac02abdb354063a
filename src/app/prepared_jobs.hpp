// Prepared jobs as kept in memory until they are sent or pushed out.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/views.hpp"
#include "common/mutex.hpp"
#include "common/error.hpp"
#include "common/thread_annotations.hpp"
#include "records/curve.hpp"

namespace inkhaven::app {

// Prepared jobs kept at once; a newer one pushes out the oldest.
inline constexpr size_t kMaxPrepared = 4;

struct PreparedJob {
  Prepared info;
  std::string ppf;
  std::string demBytes;
  records::Curves curves;  // the settings' curves at preparation time
};

class PreparedJobs {
 public:
  // Keeps `job`, pushing out the oldest beyond kMaxPrepared.
  void Add(std::shared_ptr<const PreparedJob> job) EXCLUDES(mu_);
  // The prepared job with that id, or "this job is no longer prepared; open the PPF again".
  Result<std::shared_ptr<const PreparedJob>> Find(const std::string& id) const EXCLUDES(mu_);
  void Drop(const std::string& id) EXCLUDES(mu_);

 private:
  mutable common::Mutex mu_;
  std::vector<std::shared_ptr<const PreparedJob>> jobs_ GUARDED_BY(mu_);  // oldest first
};

}  // namespace inkhaven::app
