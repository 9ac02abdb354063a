// A mutex and its scoped lock that Clang's -Wthread-safety can follow: fields
// say GUARDED_BY(mu_), functions REQUIRES(mu_) or EXCLUDES(mu_), and a
// MutexLock takes the mutex for its scope. On g++ the annotations vanish and
// these are a plain std::mutex and lock guard.
#pragma once

#include <condition_variable>
#include <mutex>

#include "common/thread_annotations.hpp"

namespace inkhaven::common {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }
  // For code the analysis cannot see into (a condition variable's wait).
  void AssertHeld() ASSERT_CAPABILITY(this) {}

  // The standard names, so that std::condition_variable_any can wait on it.
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }

 private:
  std::mutex mu_;
};

// Holds `mu` from construction to destruction, or to Unlock().
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;
  ~MutexLock() RELEASE() {
    if (held_) mu_.Unlock();
  }

  // Gives the mutex back before the end of the scope.
  void Unlock() RELEASE() {
    held_ = false;
    mu_.Unlock();
  }

 private:
  Mutex& mu_;
  bool held_ = true;
};

// A condition variable that waits on a Mutex the caller holds.
class CondVar {
 public:
  // Waits until `done()` holds or `d` has passed; `mu` is held on return.
  // True when `done()` held.
  template <typename Rep, typename Period, typename Pred>
  bool WaitFor(Mutex& mu, std::chrono::duration<Rep, Period> d, Pred done) REQUIRES(mu) {
    return cv_.wait_for(mu, d, std::move(done));
  }
  void NotifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable_any cv_;
};

}  // namespace inkhaven::common
