// The press simulator.
#include "protocol/simulator.hpp"

#include <algorithm>
#include <mutex>
#include <random>

#include "common/random.hpp"
#include "protocol/internal.hpp"
#include "protocol/wire.hpp"

namespace inkhaven::protocol {

using internal::packModes;
using internal::unpackModes;

using common::Error;
using common::Result;
using TimePoint = std::chrono::steady_clock::time_point;

// A request is served entirely inside Write: the frame is checked and carried out under the lock,
// and its answer joins a byte queue that later Read calls drain. The same mutex guards that queue,
// the key openings, the roller values and the mode slots. Time matters only to the mode slots,
// which are given the current instant on each mode query or command. The free functions at the end
// reach the simulator through a checked cast, so callers need only hold a Port.
const Error ErrClosedPipe("io: read/write on closed pipe");

namespace {

constexpr int kUnits = 4;
constexpr int kZones = 16;
// Each unit contributes 16 key bytes and one roller byte: 4 * 17 = 68, plus 3 bytes of overhead.
constexpr size_t kAbsoluteFrameSize = kUnits * (kZones + 1) + wire::kFrameOverhead;  // 71
constexpr uint8_t kModeStatus[4] = {0x00, 0x00, 0xC0, 0x69};

// One roller's mode: what it shows, what was last commanded, and when the
// shown mode becomes the commanded one.
struct modeSlot {
  uint8_t now = kModeOff;
  uint8_t target = kModeOff;
  TimePoint due{};

  // Reading is what completes a switch. With a due time of 5 s, a call at 4 s still returns the
  // old mode, while one at 5 s stores and returns the new one.
  uint8_t at(TimePoint t) {
    if (now != target && t >= due) now = target;
    return now;
  }

  void set(uint8_t code, TimePoint t, const std::function<Duration()>& delay) {
    // A change that is already due must be settled before target is overwritten, or it would be
    // lost and the comparison below would use a stale mode.
    uint8_t current = at(t);
    if (code == target) return;  // a repeated command does not restart the delay
    target = code;
    // Commanding what the slot already shows cancels a pending change at once.
    due = code == current ? t : t + delay();
  }
};

class Simulator final : public Port {
 public:
  explicit Simulator(SimulatorOptions options) : opts_(std::move(options)) {
    if (!opts_.now) opts_.now = [] { return std::chrono::steady_clock::now(); };
    if (!opts_.switchDelay) {
      // The generator lives in the closure and advances with each draw. The slots take the
      // function by reference, since a copy would repeat the same delays.
      opts_.switchDelay = [rng = std::mt19937_64(common::RandomUint64())]() mutable {
        // Both bounds are inclusive, hence the -1 that keeps 12 s itself out.
        std::uniform_int_distribution<int64_t> ns(2'000'000'000, 12'000'000'000 - 1);
        return Duration(ns(rng));
      };
    }
    for (int u = 0; u < kUnits; ++u) {
      std::vector<int> row;
      // For example, u = 1 and z = 11 give 33 % 30 + 9 + 12 = 24.
      for (int z = 0; z < kZones; ++z) row.push_back((3 * z) % 30 + 9 * u + 12);
      keys_.push_back(std::move(row));
    }
    rollers_ = {20, 30, 20, 20};
    for (int u = 0; u < kUnits; ++u) {
      // Shown and commanded modes start equal, so no switch is pending.
      iform_[u] = {kModeAuto, kModeAuto, {}};
      ductor_[u] = {kModeAuto, kModeAuto, {}};
    }
  }

  Result<void> Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    input_.clear();
    return common::Ok();
  }

  // Never waits: an empty queue gives 0 bytes and no error. A buffer shorter than the queue takes
  // the front, and the rest stays for the next call.
  IoResult Read(std::span<uint8_t> buf) override {
    std::lock_guard lock(mu_);
    if (closed_) return {0, ErrClosedPipe};
    size_t n = std::min(buf.size(), input_.size());
    std::copy_n(input_.begin(), n, buf.begin());
    input_.erase(input_.begin(), input_.begin() + static_cast<long>(n));
    return {static_cast<long>(n), std::nullopt};
  }

  Result<void> ResetInput() override {
    std::lock_guard lock(mu_);
    if (closed_) return common::Fail(ErrClosedPipe);
    input_.clear();
    return common::Ok();
  }

  // The whole frame must come in one call. A refused frame reports 0 bytes written and queues no
  // answer.
  IoResult Write(std::span<const uint8_t> frame) override {
    std::lock_guard lock(mu_);
    if (closed_) return {0, ErrClosedPipe};
    if (auto ok = handle(frame); !ok) return {0, ok.error()};
    return {static_cast<long>(frame.size()), std::nullopt};
  }

  Result<void> adjust(int unit, int zone, int delta) {
    std::lock_guard lock(mu_);
    // Unit and zone count from 1, so both are checked before the subtraction below turns them into
    // indexes.
    if (unit < 1 || unit > static_cast<int>(keys_.size()) || zone < 1 ||
        zone > static_cast<int>(keys_[unit - 1].size())) {
      return common::Failf("unit {} zone {} is outside the simulator", unit, zone);
    }
    int& key = keys_[unit - 1][zone - 1];
    key = std::clamp(key + delta, 0, 99);
    return common::Ok();
  }

  void restart() {
    std::lock_guard lock(mu_);
    for (auto& row : keys_) std::fill(row.begin(), row.end(), 0);
  }

 private:
  Result<void> handle(std::span<const uint8_t> f) {
    // The size test comes first so that f[1] exists. The query 10 01 11 passes: its length byte 1
    // plus 2 equals its 3 bytes.
    if (f.size() <= 2 || f[1] == 0 || f.size() != static_cast<size_t>(f[1]) + 2) {
      return common::Failf("simulator received an invalid frame length");
    }
    uint8_t sum = 0;
    for (uint8_t b : f) sum ^= b;
    if (sum != 0) return common::Fail(ErrBadChecksum);

    const uint8_t op = f[0];
    switch (op) {
      case wire::kConfigQuery: {
        if (f.size() != 3) return common::Failf("configuration query has unexpected data");
        const uint8_t config[] = {kUnits, kZones};
        reply(config, wire::kConfigQuery);
        return common::Ok();
      }
      case wire::kValuesQuery:
      case wire::kAltValuesQuery: {
        if (f.size() != 3) return common::Failf("values query has unexpected data");
        Bytes payload(wire::kValuesStatusBytes, 0);
        for (size_t u = 0; u < keys_.size(); ++u) {
          for (int k : keys_[u]) payload.push_back(static_cast<uint8_t>(k));
          payload.push_back(static_cast<uint8_t>(rollers_[u]));
        }
        // The reply echoes the opcode that was asked, so 12 and 13 share this code yet stay
        // distinguishable.
        reply(payload, op);
        return common::Ok();
      }
      case wire::kModeQuery: {
        if (f.size() != 3) return common::Failf("mode query has unexpected data");
        // One clock reading serves all slots, so the reply describes a single instant.
        auto t = opts_.now();
        std::array<uint8_t, 6> iform{}, ductor{};
        for (int s = 0; s < 6; ++s) {
          iform[s] = iform_[s].at(t);
          ductor[s] = ductor_[s].at(t);
        }
        auto pi = packModes(iform), pd = packModes(ductor);
        Bytes payload(std::begin(kModeStatus), std::end(kModeStatus));
        payload.insert(payload.end(), {pi[0], pi[1], pd[0], pd[1]});
        reply(payload, op);
        return common::Ok();
      }
      case wire::kModeCommand: {
        if (f.size() != wire::kModeBlock + wire::kFrameOverhead) return common::Failf("4D needs 4 data bytes");
        auto iform = unpackModes(f[2], f[3]);
        auto ductor = unpackModes(f[4], f[5]);
        auto t = opts_.now();
        for (int s = 0; s < 6; ++s) {
          // Each roller that starts a switch draws its own delay, so rollers commanded together
          // can change at different times.
          iform_[s].set(iform[s], t, opts_.switchDelay);
          ductor_[s].set(ductor[s], t, opts_.switchDelay);
        }
        // ACK means the command was accepted; a mode query right after it can still show the old
        // modes.
        input_.push_back(wire::kACK);
        return common::Ok();
      }
      case wire::kAbsoluteKeys: {
        if (f.size() != kAbsoluteFrameSize) return common::Failf("simulator needs all 4 units and 16 keys per unit");
        // Four zero status bytes go in front of the 68 data bytes, giving the 72-byte layout that
        // DecodeValues expects.
        Bytes payload(wire::kValuesStatusBytes, 0);
        payload.insert(payload.end(), f.begin() + 2, f.end() - 1);
        INK_ASSIGN_OR_RETURN(Values values, DecodeValues(payload, kUnits, kZones));
        // Stored only after decoding succeeded, so a failure leaves the previous values in place.
        keys_ = std::move(values.keys);
        rollers_ = std::move(values.rollers);
        input_.push_back(wire::kACK);
        return common::Ok();
      }
      default:
        return common::Failf("simulator does not support opcode {:02X}", op);
    }
  }

  // Appends behind any unread answers, keeping them in order. Frame's result is used unchecked,
  // which relies on payloads staying within 254 bytes; the largest here is 72.
  void reply(std::span<const uint8_t> payload, uint8_t op) {
    auto frame = Frame(op, payload);
    input_.insert(input_.end(), frame->begin(), frame->end());
  }

  SimulatorOptions opts_;
  std::mutex mu_;
  std::vector<std::vector<int>> keys_;
  std::vector<int> rollers_;
  Bytes input_;
  bool closed_ = false;
  std::array<modeSlot, 6> iform_{}, ductor_{};
};

// Yields null when the port is some other implementation, which the callers below turn into an
// error.
Simulator* asSimulator(Port& port) { return dynamic_cast<Simulator*>(&port); }

}  // namespace

std::shared_ptr<Port> NewSimulator(SimulatorOptions options) { return std::make_shared<Simulator>(std::move(options)); }

Result<void> SimulatorAdjust(Port& port, int unit, int zone, int delta) {
  Simulator* sim = asSimulator(port);
  if (!sim) return common::Failf("not a simulator");
  return sim->adjust(unit, zone, delta);
}

Result<void> SimulatorRestart(Port& port) {
  Simulator* sim = asSimulator(port);
  if (!sim) return common::Failf("not a simulator");
  sim->restart();
  return common::Ok();
}

}  // namespace inkhaven::protocol
