// A Port for tests whose answers are scripted per frame: every frame written
// is recorded, and the answer registered for its opcode (or the next queued
// answer) becomes readable.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "protocol/protocol.hpp"

namespace inkhaven::test {

class ScriptedPort : public protocol::Port {
 public:
  using Bytes = protocol::Bytes;

  // The bytes that answer every frame with this opcode. A function may
  // compute the answer from the frame.
  void Answer(uint8_t opcode, Bytes reply) {
    std::lock_guard lock(mu_);
    by_opcode_[opcode] = [reply](const Bytes&) { return reply; };
  }
  void AnswerWith(uint8_t opcode, std::function<Bytes(const Bytes&)> f) {
    std::lock_guard lock(mu_);
    by_opcode_[opcode] = std::move(f);
  }
  // Bytes readable now, without a request.
  void Feed(const Bytes& bytes) {
    std::lock_guard lock(mu_);
    input_.insert(input_.end(), bytes.begin(), bytes.end());
  }
  // The next writes accept only this many bytes (with this error, if any).
  void ShortWrite(long accepted, std::optional<common::Error> err = std::nullopt) {
    std::lock_guard lock(mu_);
    accept_ = accepted;
    write_err_ = std::move(err);
  }
  // Writes of frames with this opcode accept `accepted` bytes and fail with `err`.
  void FailWrite(uint8_t opcode, long accepted, common::Error err) {
    std::lock_guard lock(mu_);
    fail_opcode_.insert_or_assign(opcode, std::pair<long, common::Error>(accepted, std::move(err)));
  }
  void FailReset(common::Error err) {
    std::lock_guard lock(mu_);
    reset_err_ = std::move(err);
  }
  // Reads return this error when nothing is waiting.
  void FailReads(std::optional<common::Error> err) {
    std::lock_guard lock(mu_);
    read_err_ = std::move(err);
  }

  std::vector<Bytes> Written() {
    std::lock_guard lock(mu_);
    return written_;
  }
  bool Closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }

  common::Result<void> Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    return common::Ok();
  }
  protocol::IoResult Read(std::span<uint8_t> buf) override {
    std::lock_guard lock(mu_);
    if (closed_) return {0, serialport::ErrClosed};
    size_t n = 0;
    while (n < buf.size() && !input_.empty()) {
      buf[n++] = input_.front();
      input_.pop_front();
    }
    if (n == 0 && read_err_) return {0, *read_err_};
    return {static_cast<long>(n), std::nullopt};
  }
  common::Result<void> ResetInput() override {
    std::lock_guard lock(mu_);
    if (reset_err_) return common::Fail(*reset_err_);
    input_.clear();
    return common::Ok();
  }
  protocol::IoResult Write(std::span<const uint8_t> data) override {
    std::lock_guard lock(mu_);
    if (closed_) return {0, serialport::ErrClosed};
    Bytes frame(data.begin(), data.end());
    if (!frame.empty()) {
      if (auto it = fail_opcode_.find(frame[0]); it != fail_opcode_.end()) {
        long n = std::min<long>(it->second.first, static_cast<long>(frame.size()));
        written_.emplace_back(frame.begin(), frame.begin() + n);
        return {n, it->second.second};
      }
    }
    if (accept_) {
      long n = std::min<long>(*accept_, static_cast<long>(frame.size()));
      written_.emplace_back(frame.begin(), frame.begin() + n);
      return {n, write_err_};
    }
    written_.push_back(frame);
    if (!frame.empty()) {
      if (auto it = by_opcode_.find(frame[0]); it != by_opcode_.end()) {
        Bytes reply = it->second(frame);
        input_.insert(input_.end(), reply.begin(), reply.end());
      }
    }
    return {static_cast<long>(frame.size()), std::nullopt};
  }

 private:
  std::mutex mu_;
  std::map<uint8_t, std::function<Bytes(const Bytes&)>> by_opcode_;
  std::map<uint8_t, std::pair<long, common::Error>> fail_opcode_;
  std::deque<uint8_t> input_;
  std::vector<Bytes> written_;
  std::optional<long> accept_;
  std::optional<common::Error> write_err_, reset_err_, read_err_;
  bool closed_ = false;
};

}  // namespace inkhaven::test
