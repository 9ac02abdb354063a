// The machine on a real serial line (a socat pty pair) with the fake press.
#include <filesystem>
#include <regex>

#include "press/machine_fixture.hpp"
#include "serialport/port.hpp"
#include "serialport/pty_pair.hpp"

namespace inkhaven::press {
namespace {

// The press link end to end: the machine on one end of a serial line, the
// fake press on the other.
TEST_F(MachineTest, OverASerialLineToTheFakePress) {
  std::filesystem::path exe = INKHAVEN_PROGRAM;
  if (!std::filesystem::exists(exe)) GTEST_SKIP() << "inkhaven is not built";
  test::PtyPair pair;
  if (!pair.ok()) GTEST_SKIP() << "socat did not start a pty pair";
  test::ChildProcess fake({exe.string(), "fake-press", pair.a()}, pair.dir() / "fake.log");
  ASSERT_GT(fake.pid(), 0);

  Hooks hooks;
  std::atomic<int> readings{0};
  hooks.OnReading = [&](const records::Snapshot&, bool) { ++readings; };
  auto machine = Machine::New(hooks, 50ms);
  std::optional<common::Error> err = common::Error("not tried");
  for (int i = 0; i < 50 && err; ++i) {
    err = machine->Connect(pair.b(), false).second;
    if (err) std::this_thread::sleep_for(50ms);  // the fake press is still starting
  }
  ASSERT_FALSE(err) << err->message() << "\n" << test::Slurp(pair.dir() / "fake.log");
  EXPECT_EQ(machine->State().ConfigRaw, "0410");
  EXPECT_EQ(machine->State().Port, pair.b());

  auto until = std::chrono::steady_clock::now() + 5s;
  while (readings < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_GE(readings.load(), 2) << "polled";

  SendRequest req;
  req.Zones = 16;
  req.Port = pair.b();
  req.Keys[3] = std::vector<int>(16, 42);
  auto out = machine->Send(req);
  EXPECT_EQ(out.Status, SendStatus::Sent) << out.Message;
  ASSERT_TRUE(out.After);
  EXPECT_EQ(out.After->Keys[2], std::vector<int>(16, 42));
  EXPECT_EQ(out.After->Keys[0], out.Before->Keys[0]);
  ASSERT_FALSE(out.Trace.empty());
  EXPECT_TRUE(std::regex_match(out.Trace[0], std::regex(R"(\d\d:\d\d:\d\d\.\d{3} TX 100111  \(one frame sent\))")))
      << out.Trace[0];

  machine->Disconnect();
  EXPECT_FALSE(machine->State().Connected);
  EXPECT_EQ(fake.StopWith(SIGINT), 0);
}

// A slow press: its first two answers to the values query come 900 ms after
// the query, past the 600 ms deadline. A reply that late must never be taken
// for the answer to the next query: the reading after a timeout fails as well
// (its own answer is late too), and the first reading that succeeds is the one
// the press answered in time.
//
// The late answer has to land while the next exchange waits for a quiet line,
// that is between the deadline (600 ms) and twice the deadline (the wait gives
// up at the deadline plus the quiet gap, and must still see the gap after the
// answer); 900 ms sits 300 ms from either edge, and the second answer comes
// 300 ms past its deadline, so a loaded machine does not move the outcome.
TEST_F(MachineTest, LateReplyIsNeverTheAnswerToTheNextQuery) {
  std::filesystem::path exe = INKHAVEN_PROGRAM;
  if (!std::filesystem::exists(exe)) GTEST_SKIP() << "inkhaven is not built";
  test::PtyPair pair;
  if (!pair.ok()) GTEST_SKIP() << "socat did not start a pty pair";
  test::ChildProcess fake({exe.string(), "fake-press", pair.a(), "--late-ms", "900", "--late-count", "2"},
                          pair.dir() / "fake.log");
  ASSERT_GT(fake.pid(), 0);

  Hooks hooks;
  std::mutex mu;
  std::vector<records::Snapshot> readings;
  hooks.OnReading = [&](const records::Snapshot& s, bool) {
    std::lock_guard lock(mu);
    readings.push_back(s);
  };
  Links links;
  links.ExchangeTimeout = 600ms;
  links.QuietGap = 1200ms;
  auto machine = Machine::New(hooks, 1h, links);
  std::optional<common::Error> err = common::Error("not tried");
  for (int i = 0; i < 50 && err; ++i) {
    err = machine->Connect(pair.b(), false).second;
    if (err) std::this_thread::sleep_for(50ms);  // the fake press is still starting
  }
  ASSERT_FALSE(err) << err->message() << "\n" << test::Slurp(pair.dir() / "fake.log");
  // The reading right after the connect gets no answer in time.
  auto until = std::chrono::steady_clock::now() + 5s;
  while (machine->State().ErrorsInARow == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(machine->State().ErrorsInARow, 1) << machine->State().LastError;

  auto [second, second_err] = machine->ReadNow();
  ASSERT_TRUE(second_err) << "the answer to this query comes late as well: a reading now is the previous reply";
  EXPECT_EQ(second_err->message(), "read query 12 reply: controller reply timed out");

  auto [third, third_err] = machine->ReadNow();
  EXPECT_FALSE(third_err) << third_err->message();
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(readings.size(), 1u);
  }
  machine->Disconnect();
  EXPECT_EQ(fake.StopWith(SIGINT), 0);
  std::string log = test::Slurp(pair.dir() / "fake.log");
  EXPECT_NE(log.find("120113 answered"), std::string::npos) << log;
}

}  // namespace
}  // namespace inkhaven::press
