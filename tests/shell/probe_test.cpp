// `inkhaven probe` against a press simulator behind a real serial line.
#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "protocol/fake_press.hpp"
#include "protocol/simulator.hpp"
#include "serialport/port.hpp"
#include "serialport/pty_pair.hpp"

namespace inkhaven::shell {
namespace {

using common::Json;
using namespace std::chrono_literals;

// A simulator whose operator turns unit 2 key 5 by +3 when the second
// configuration query arrives: after the probe's own reading, right before
// the send reads the press again.
class OperatorBeforeSend : public protocol::Port {
 public:
  explicit OperatorBeforeSend(std::shared_ptr<protocol::Port> sim) : sim_(std::move(sim)) {}
  common::Result<void> Close() override { return sim_->Close(); }
  protocol::IoResult Read(std::span<uint8_t> b) override { return sim_->Read(b); }
  common::Result<void> ResetInput() override { return sim_->ResetInput(); }
  protocol::IoResult Write(std::span<const uint8_t> f) override {
    if (!f.empty() && f[0] == 0x10 && ++config_queries_ == 2) (void)protocol::SimulatorAdjust(*sim_, 2, 5, 3);
    return sim_->Write(f);
  }

 private:
  std::shared_ptr<protocol::Port> sim_;
  int config_queries_ = 0;
};

// The send test sends back what the press shows at the moment of the send,
// not what the probe read before: a key turned in between stays turned.
TEST(ProbeCommand, SendTestKeepsAKeyTurnedAfterTheFirstReading) {
  std::filesystem::path exe = INKHAVEN_BINARY_DIR "/shell/inkhaven";
  test::PtyPair pair;
  if (!pair.ok()) GTEST_SKIP() << "socat did not start a pty pair";
  auto line = serialport::Open(pair.a());
  ASSERT_TRUE(line) << line.error().message();
  OperatorBeforeSend press(protocol::NewSimulator());
  std::atomic<bool> stop{false};
  std::thread server([&] {
    (void)protocol::ServeFakePress(
        **line, press, [&] { return stop.load(); }, [](const std::string&) {});
  });

  auto log = pair.dir() / "probe.log";
  test::ChildProcess probe({exe.string(), "probe", "--port", pair.b(), "--send-test"}, log);
  ASSERT_GT(probe.pid(), 0);
  auto until = std::chrono::steady_clock::now() + 60s;
  while (probe.Running() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  bool ended = !probe.Running();
  stop = true;
  server.join();
  (void)(*line)->Close();
  ASSERT_TRUE(ended) << test::Slurp(log);

  // The state with the probe's reading, then the outcome of the send.
  std::istringstream out(test::Slurp(log));
  Json state, outcome;
  ASSERT_NO_THROW(out >> state >> outcome) << test::Slurp(log);
  EXPECT_EQ(state["last"]["keys"][1][4], 33) << "the probe's reading is from before the turn";
  EXPECT_EQ(outcome["status"], "sent") << outcome.dump();
  EXPECT_EQ(outcome["before"]["keys"][1][4], 36);
  EXPECT_EQ(outcome["sentKeys"], outcome["before"]["keys"]) << "the turned key went back as the press had it";
  EXPECT_EQ(outcome["after"]["keys"][1][4], 36);
}

}  // namespace
}  // namespace inkhaven::shell
