// A Machine under test with hooks that record everything it reports. Every
// hook also calls State(), so a hook called while the state lock is held
// would deadlock the test (and ThreadSanitizer names it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "press/press.hpp"
#include "protocol/scripted_port.hpp"
#include "protocol/simulator.hpp"

namespace inkhaven::press {

using namespace std::chrono_literals;

struct Event {
  std::string kind, detail;
  bool simulation;
};

// Holds a scripted reply until released, so that a test can act while the
// machine waits for the press.
struct ReplyGate {
  std::mutex mu;
  std::condition_variable cv;
  bool asked = false, release = false;

  // In the reply: says the reply is due, then waits to be released.
  void Hold() {
    std::unique_lock lock(mu);
    asked = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
  }
  bool WaitAsked() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return asked; });
  }
  void Release() {
    {
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_all();
  }
};

class MachineTest : public ::testing::Test {
 protected:
  // A machine that polls every `poll` (long by default, so only the reading
  // right after a connect happens), whose simulators switch rollers after
  // `switch_delay`, and whose real port is `scripted_`.
  void Make(Duration poll = 1h, Duration switch_delay = 60ms, Duration exchange_timeout = 200ms) {
    Hooks hooks;
    hooks.OnReading = [this](const records::Snapshot& s, bool sim) {
      (void)raw_->State();
      std::lock_guard lock(mu_);
      readings_.push_back(s);
      reading_sims_.push_back(sim);
      cv_.notify_all();
    };
    hooks.OnState = [this](const State& s) {
      (void)raw_->State();
      std::lock_guard lock(mu_);
      states_.push_back(s);
      cv_.notify_all();
    };
    hooks.OnEvent = [this](const std::string& kind, const std::string& detail, bool sim) {
      (void)raw_->State();
      std::lock_guard lock(mu_);
      events_.push_back({kind, detail, sim});
      cv_.notify_all();
    };
    hooks.OnRoller = [this](const RollerRecord& r, bool) {
      (void)raw_->State();
      std::lock_guard lock(mu_);
      rollers_.push_back(r);
      cv_.notify_all();
    };
    Links links;
    links.Open = [this](std::string_view name) -> common::Result<std::shared_ptr<protocol::Port>> {
      opened_.push_back(std::string(name));
      if (open_error_) return common::Fail(*open_error_);
      return std::shared_ptr<protocol::Port>(scripted_);
    };
    links.NewSimulator = [this, switch_delay] {
      protocol::SimulatorOptions o;
      o.switchDelay = [switch_delay] { return switch_delay; };
      auto sim = protocol::NewSimulator(o);
      simulator_ = sim;
      return wrap_simulator_ ? wrap_simulator_(sim) : sim;
    };
    links.ExchangeTimeout = exchange_timeout;
    links.SteadyNow = steady_now_;
    machine_ = Machine::New(std::move(hooks), poll, std::move(links));
    raw_ = machine_.get();
  }

  void TearDown() override { machine_.reset(); }

  // A scripted press of 4 units and 16 zones whose values, mode and mode
  // command answers are the simulator's initial ones.
  void ScriptPress() {
    scripted_->Answer(0x10, *protocol::Frame(0x10, protocol::Bytes{0x04, 0x10}));
    scripted_->Answer(0x12, ValuesReply(InitialKeys(), {20, 30, 20, 20}));
    scripted_->Answer(0x13, ValuesReply(InitialKeys(), {20, 30, 20, 20}, 0x13));
    scripted_->Answer(0x14, ModesReply(0xAA, 0xAA));
    scripted_->Answer(0x4D, protocol::Bytes{0x06});
    scripted_->Answer(0xB9, protocol::Bytes{0x06});
  }
  static std::vector<std::vector<int>> InitialKeys() {
    std::vector<std::vector<int>> k(4);
    for (int u = 0; u < 4; ++u)
      for (int z = 0; z < 16; ++z) k[u].push_back((3 * z) % 30 + 9 * u + 12);
    return k;
  }
  static protocol::Bytes ValuesReply(const std::vector<std::vector<int>>& keys, const std::vector<int>& fr,
                                     uint8_t op = 0x12) {
    protocol::Bytes payload{0, 0, 0, 0};
    for (size_t u = 0; u < keys.size(); ++u) {
      for (int k : keys[u]) payload.push_back(static_cast<uint8_t>(k));
      payload.push_back(static_cast<uint8_t>(fr[u]));
    }
    return *protocol::Frame(op, payload);
  }
  // A mode status reply with these first bytes of the IForm and Ductor
  // blocks (units 1-4); units 5-6 OFF.
  static protocol::Bytes ModesReply(uint8_t iform, uint8_t ductor) {
    return *protocol::Frame(0x14, protocol::Bytes{0x00, 0x00, 0xC0, 0x69, iform, 0x00, ductor, 0x00});
  }

  // Waits until `pred` holds over the recorded hooks (under the recorder lock).
  bool WaitFor(const std::function<bool()>& pred, Duration limit = 3s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, pred);
  }
  // Waits until the machine's state satisfies `pred` (polled).
  bool WaitForState(const std::function<bool(const State&)>& pred, Duration limit = 3s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (pred(machine_->State())) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // With `worker` held in `gate`'s reply: disconnects, waits until the state
  // says so (at once, before the wire is free), then lets the reply go and
  // waits for both.
  void DisconnectWhileHeld(ReplyGate& gate, std::thread& worker) {
    if (!gate.WaitAsked()) {
      gate.Release();
      worker.join();
      FAIL() << "the held reply was never asked for";
    }
    std::thread disconnecter([&] { machine_->Disconnect(); });
    EXPECT_TRUE(WaitForState([](const State& s) { return !s.Connected; }, 20s));
    gate.Release();
    worker.join();
    disconnecter.join();
  }
  std::vector<Event> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<RollerRecord> Records() {
    std::lock_guard lock(mu_);
    return rollers_;
  }
  size_t ReadingCount() {
    std::lock_guard lock(mu_);
    return readings_.size();
  }

  std::shared_ptr<test::ScriptedPort> scripted_ = std::make_shared<test::ScriptedPort>();
  std::optional<common::Error> open_error_;
  std::vector<std::string> opened_;
  std::shared_ptr<protocol::Port> simulator_;
  std::function<std::shared_ptr<protocol::Port>(std::shared_ptr<protocol::Port>)> wrap_simulator_;
  std::function<std::chrono::steady_clock::time_point()> steady_now_;  // empty: the real steady clock
  std::unique_ptr<Machine> machine_;
  Machine* raw_ = nullptr;  // for the hooks, also while the machine is being destroyed

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<records::Snapshot> readings_;
  std::vector<bool> reading_sims_;
  std::vector<State> states_;
  std::vector<Event> events_;
  std::vector<RollerRecord> rollers_;
};

}  // namespace inkhaven::press
