/*
 * Runs ServeFakePress against a simulator and checks what it answers, what it reports and when it
 * ends. In the fixture's tests the test thread feeds a scripted line while the loop reads it on a
 * second thread, so they wait for answers before comparing; a mutex guards the reports. One test
 * calls the loop directly to see a read failure come back, and the last drives the built program
 * through a pty pair with a real Client. Frames are opcode, length, payload and checksum: the
 * checksum is the XOR of the bytes before it, and the length counts payload plus checksum.
 */
#include "protocol/fake_press.hpp"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "protocol/scripted_port.hpp"
#include "protocol/simulator.hpp"
#include "serialport/pty_pair.hpp"
#include "support/test_support.hpp"

namespace inkhaven::protocol {
namespace {

using namespace std::chrono_literals;
using test::ScriptedPort;

// Reads digit pairs without separators, so "1001" gives 0x10 and 0x01; an odd last digit is
// dropped.
Bytes hex(std::string_view s) {
  Bytes out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(std::stoi(std::string(s.substr(i, 2)), nullptr, 16));
  return out;
}

// The serve loop on its own thread, between a scripted line and a simulator.
class ServeTest : public ::testing::Test {
 protected:
  // The thread starts here and not in an initialiser, because it uses mu_ and reports_, which are
  // declared after server_ and would not be constructed yet.
  void SetUp() override {
    server_ = std::thread([this] {
      result_ = ServeFakePress(
          *line_, *press_, [this] { return stop_.load(); },
          [this](const std::string& s) {
            std::lock_guard lock(mu_);
            reports_.push_back(s);
          },
          20ms);
    });
  }
  // The flag must be set before the join, or the loop would go on and the join would not return.
  // This also runs after a failed ASSERT, so the thread is not destroyed while still joinable,
  // which would end the process.
  void TearDown() override {
    stop_ = true;
    server_.join();
  }
  // Waits until the line has received `n` answers.
  std::vector<std::string> answers(size_t n) {
    // Gives up after about a second (200 × 5 ms) and returns what came, so a missing answer fails
    // the comparison instead of hanging.
    for (int i = 0; i < 200 && line_->Written().size() < n; ++i) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(30ms);  // and nothing more comes
    std::vector<std::string> out;
    for (const auto& w : line_->Written()) out.push_back(common::HexUpper(w));
    return out;
  }
  // Copied under the lock, because the loop's thread may still be adding reports.
  std::vector<std::string> reports() {
    std::lock_guard lock(mu_);
    return reports_;
  }

  std::shared_ptr<ScriptedPort> line_ = std::make_shared<ScriptedPort>();
  std::shared_ptr<Port> press_ = NewSimulator();
  std::atomic<bool> stop_{false};
  std::thread server_;
  std::mutex mu_;
  std::vector<std::string> reports_;
  common::Result<void> result_;
};

TEST_F(ServeTest, GarbageAndBadChecksumsAreSkipped) {
  // The third garbage byte, 10, looks like a query opcode, so the loop has to give it up and find
  // the real query one byte later. 120112 is bad because 12 XOR 01 is 13.
  line_->Feed(
      hex("FF0010"
          "100111"
          "120112"
          "100111"));  // garbage, query, bad checksum, query
  EXPECT_EQ(answers(2), (std::vector<std::string>{"1003041007", "1003041007"}));
  auto r = reports();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.front(), "skipped 3 bytes that were not a frame");
  EXPECT_NE(std::find(r.begin(), r.end(), "100111 answered 1003041007"), r.end());
}

TEST_F(ServeTest, FrameThatNeverCompletesIsDroppedAfterTheGap) {
  line_->Feed(hex("B9470102"));  // a B9 header claiming 71 bytes, then silence
  // Three times the 20 ms given to the loop. If the partial frame were kept, 100111 would count as
  // three more of its 71 bytes and get no answer.
  std::this_thread::sleep_for(60ms);
  line_->Feed(hex("100111"));
  EXPECT_EQ(answers(1), (std::vector<std::string>{"1003041007"}));
}

TEST_F(ServeTest, FrameTheSimulatorRefusesGetsNoAnswer) {
  // The checksum is right (10 XOR 02 XOR 01 is 13), so it is the simulator that refuses the data
  // byte, and the loop must go on to the next frame.
  line_->Feed(
      hex("10020113"
          "100111"));
  EXPECT_EQ(answers(1), (std::vector<std::string>{"1003041007"}));
  auto r = reports();
  EXPECT_NE(std::find(r.begin(), r.end(), "10020113 not answered: configuration query has unexpected data"), r.end());
}

TEST_F(ServeTest, LineErrorDropsWhatWasBuffered) {
  line_->Feed(hex("1001"));  // start of a frame, then the driver flags a parity error
  // Shorter than the 20 ms gap, so 1001 is dropped by the error and not by the silence.
  std::this_thread::sleep_for(10ms);
  line_->FailReads(serialport::detail::LineError("/dev/ttyUSB0", serialport::detail::kErrParity));
  std::this_thread::sleep_for(10ms);
  line_->FailReads(std::nullopt);
  // If 1001 were still buffered, this 11 would complete 100111 and bring a configuration answer.
  line_->Feed(
      hex("11"
          "120113"));  // the rest of the broken frame, then a good one
  auto got = answers(1);
  ASSERT_EQ(got.size(), 1u);
  // 49 is 73: four leading bytes, 4 units of 16 keys and a roller (68), and the checksum.
  EXPECT_EQ(got[0].substr(0, 4), "1249") << "only the values query is answered";
}

TEST(ServeFakePress, ReadFailureEndsTheLoop) {
  ScriptedPort line;
  line.FailReads(common::Error("read /dev/ttyUSB0: Input/output error"));
  auto press = NewSimulator();
  // The stop function keeps answering false, so the read error alone ends the loop, and it comes
  // back unwrapped.
  auto got = ServeFakePress(
      line, *press, [] { return false; }, [](const std::string&) {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "read /dev/ttyUSB0: Input/output error");
}

// The command itself behind a pty pair, with the client on the other end.
TEST(FakePressCommand, AnswersAClientOverASerialLine) {
  std::filesystem::path exe = INKHAVEN_PROGRAM;
  if (!std::filesystem::exists(exe)) GTEST_SKIP() << "inkhaven is not built";
  test::PtyPair pair;
  if (!pair.ok()) GTEST_SKIP() << "socat did not start a pty pair";
  test::ChildProcess fake({exe.string(), "fake-press", pair.a()}, pair.dir() / "fake.log");
  ASSERT_GT(fake.pid(), 0);
  auto port = serialport::Open(pair.b());
  ASSERT_TRUE(port) << port.error().message();
  // The fake press opens its end a moment after starting; garbage on the line
  // meanwhile must not hurt it.
  const uint8_t garbage[] = {0xFF, 0x10, 0x00, 0xB9, 0x47, 0x01};
  ASSERT_FALSE((*port)->Write(garbage).err);

  Client client(*port, 2s, {});
  // Starts as a failure so that the loop below runs. Several tries are needed because the garbage
  // ends in a B9 header, which can swallow the first queries as its body.
  common::Result<Bytes> config = common::Fail(common::Error("not asked"));
  for (int i = 0; i < 20 && !config; ++i) config = client.Query(0x10);
  ASSERT_TRUE(config) << config.error().message() << "\n" << test::Slurp(pair.dir() / "fake.log");
  EXPECT_EQ(common::HexUpper(*config), "0410");

  auto before = client.Query(0x12);
  ASSERT_TRUE(before) << before.error().message();
  auto values = DecodeValues(*before, 4, 16);
  ASSERT_TRUE(values);
  EXPECT_EQ(values->keys[0][0], 12);

  auto keys = values->keys;
  // One key changes and the rollers go back as read, so comparing all keys shows that the write
  // landed there and nowhere else.
  keys[1][3] = 55;
  ASSERT_TRUE(client.SendAbsolute(keys, values->rollers));
  auto after = client.Query(0x12);
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(DecodeValues(*after, 4, 16)->keys, keys);

  EXPECT_EQ(fake.StopWith(SIGINT), 0) << "Ctrl-C ends it cleanly";
  std::string log = test::Slurp(pair.dir() / "fake.log");
  EXPECT_NE(log.find("100111 answered 1003041007"), std::string::npos) << log;
  EXPECT_NE(log.find("fake press stopped"), std::string::npos) << log;
}

}  // namespace
}  // namespace inkhaven::protocol
