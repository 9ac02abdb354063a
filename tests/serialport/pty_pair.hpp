// Test helpers for real serial devices: a socat pseudo-terminal pair (two
// device paths wired to each other) and a child process (inkhaven fake-press)
// that can be stopped with Ctrl-C.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

extern char** environ;

namespace inkhaven::test {

// Starts `argv` with standard output and error sent to `log`. pid() is -1 when
// it could not be started.
class ChildProcess {
 public:
  ChildProcess(std::vector<std::string> argv, const std::filesystem::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

  // Sends `sig` and waits up to `limit` for the process to end. Returns its
  // wait status, or -1 when it did not end in time (it is then killed).
  int StopWith(int sig, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    if (pid_ <= 0 || reaped_) return -1;
    kill(pid_, sig);
    auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    reaped_ = true;
    return -1;
  }

  // True while the process has not ended.
  bool Running() {
    if (pid_ <= 0 || reaped_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      return false;
    }
    return true;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// Two pseudo-terminals joined by socat: bytes written to one device arrive at
// the other. ok() is false when socat is missing or the devices did not appear.
class PtyPair {
 public:
  PtyPair()
      : a_(dir_ / "a"),
        b_(dir_ / "b"),
        socat_({"socat", "-d", "-d", "pty,rawer,link=" + a_.string(), "pty,rawer,link=" + b_.string()},
               dir_ / "socat.log") {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      if (std::filesystem::exists(a_) && std::filesystem::exists(b_)) {
        ok_ = true;
        break;
      }
      if (!socat_.Running()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  bool ok() const { return ok_; }
  std::string a() const { return a_.string(); }
  std::string b() const { return b_.string(); }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::filesystem::path a_, b_;
  ChildProcess socat_;
  bool ok_ = false;
};

}  // namespace inkhaven::test
