/*
 * Drives a Machine through the MachineTest fixture, on the in-process simulator or on a scripted
 * port, and checks what its calls return, what State() shows and what the hooks recorded. A test
 * calls Make() first and then Connect(), and often waits for the reading that follows a connect,
 * because that reading does not run on the test's own thread. Failures come from queries left
 * unanswered and from a failing open or write. The last test shares one machine between several
 * threads and accepts only outcomes that leave no doubt about what reached the press.
 */
#include <filesystem>
#include <regex>

#include "press/machine_fixture.hpp"
#include "serialport/port.hpp"

namespace inkhaven::press {
namespace {

// "busy" of the state; the idle machine writes the empty text.
TEST(BusyStateTest, EveryValueRoundTripsThroughItsText) {
  const std::pair<BusyState, const char*> cases[] = {
      {BusyState::None, ""},
      {BusyState::Reading, "reading"},
      {BusyState::Sending, "sending"},
      {BusyState::Rollers, "rollers"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(ToText(value), text);
    EXPECT_EQ(BusyStateFromText(text), value) << text;
  }
  // The lookup is case-sensitive, and an unknown text gives no value instead of falling back to
  // None.
  EXPECT_FALSE(BusyStateFromText("Reading"));
  EXPECT_EQ(ToJson(State{})["busy"], "");
}

TEST_F(MachineTest, ConnectToSimulatorReadsAtOnce) {
  Make();
  auto [st, err] = machine_->Connect("ignored", true);
  ASSERT_FALSE(err) << err->message();
  EXPECT_TRUE(st.Connected);
  EXPECT_TRUE(st.Simulation);
  EXPECT_EQ(st.Port, "Simulation");
  EXPECT_EQ(st.Units, 4);
  EXPECT_EQ(st.Zones, 16);
  EXPECT_EQ(st.ConfigRaw, "0410");
  EXPECT_TRUE(opened_.empty()) << "no serial port is opened for the simulator";

  // The 1 h poll of Make() brings no second reading during the test, so after this wait readings_
  // stays as it is and can be indexed without the lock.
  ASSERT_TRUE(WaitFor([&] { return !readings_.empty(); })) << "the first reading follows the connect";
  auto first = readings_[0];
  // Unit 1 zone 2 by the formula of InitialKeys(): (3 * 1) % 30 + 9 * 0 + 12 = 15.
  EXPECT_EQ(first.Keys[0][1], 15);
  EXPECT_EQ(first.FR, (std::vector<int>{20, 30, 20, 20}));
  EXPECT_EQ(first.Status, "00000000");
  EXPECT_EQ(first.Modes, "0000c069aa00aa00");
  // 72 bytes are 4 leading bytes and 4 units of 16 keys plus one FR value, 4 + 4 * 17, written as
  // two hex digits each.
  EXPECT_EQ(first.Alt.size(), 2u * 72) << "the alternate reply is stored as hex";
  EXPECT_TRUE(reading_sims_[0]);
  ASSERT_TRUE(WaitForState([](const State& s) { return s.Last && s.LastPoll && s.Busy == BusyState::None; }));

  auto events = Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].kind, "connected");
  EXPECT_EQ(events[0].detail, "Simulation, 4 units, 16 zones");
  EXPECT_TRUE(events[0].simulation);

  auto j = ToJson(machine_->State());
  EXPECT_EQ(j["port"], "Simulation");
  EXPECT_EQ(j["configRaw"], "0410");
  EXPECT_TRUE(j["rollers"].is_array());
  EXPECT_FALSE(j.contains("lastError")) << "left out when empty";
}

TEST_F(MachineTest, PollIntervalInWholeSecondsWithFloor) {
  struct Case {
    Duration set;
    int shown;
  };
  // Fractions are cut off, not rounded, so 7900 ms shows as 7. Anything under 5 s is raised to 5.
  const Case cases[] = {{2s, 5}, {7900ms, 7}, {60s, 60}};
  Make(0s);
  EXPECT_EQ(machine_->State().PollSeconds, 30) << "zero means 30 s";
  for (const auto& c : cases) {
    machine_->SetPollEvery(c.set);
    EXPECT_EQ(machine_->State().PollSeconds, c.shown);
  }
}

TEST_F(MachineTest, PollsAgainAfterTheInterval) {
  // An interval given to Machine::New is not raised to the 5 s floor of SetPollEvery(); with that
  // floor, three readings would not fit into the 3 s limit of WaitFor().
  Make(20ms);
  ASSERT_FALSE(machine_->Connect("", true).second);
  EXPECT_TRUE(WaitFor([&] { return readings_.size() >= 3; }));
  machine_->Disconnect();
  // Counted once Disconnect() has returned. The pause below spans three poll intervals, so a loop
  // still running would add a reading.
  size_t after = ReadingCount();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(ReadingCount(), after) << "the poll loop ends with the connection";
}

TEST_F(MachineTest, ConnectFailures) {
  Make();
  open_error_ = common::Error("open /dev/ttyUSB9 exclusively: No such file or directory");
  auto [st, err] = machine_->Connect("/dev/ttyUSB9", false);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "open /dev/ttyUSB9 exclusively: No such file or directory") << "returned unchanged";
  EXPECT_FALSE(st.Connected);

  open_error_.reset();
  // This port opens but has no scripted answer, so the query runs into the exchange timeout. The
  // message gains the port name, and common::Is must still find the timeout beneath it.
  auto silent = machine_->Connect("COM7", false);
  ASSERT_TRUE(silent.second);
  EXPECT_EQ(
      silent.second->message(),
      "the press did not answer the configuration query on COM7: read query 10 reply: controller reply timed out");
  EXPECT_TRUE(common::Is(*silent.second, protocol::ErrReplyTimedOut));
  EXPECT_TRUE(scripted_->Closed()) << "the port is closed again";
  EXPECT_FALSE(silent.first.Connected);

  // The attempt before closed its port, so this one needs a new object. The Open hook looks at
  // scripted_ on each call and hands out the new one.
  scripted_ = std::make_shared<test::ScriptedPort>();
  // The payload bytes are units and zones: 0x07 is one unit above the limit, 0x10 is 16 zones and
  // allowed.
  scripted_->Answer(0x10, *protocol::Frame(0x10, protocol::Bytes{0x07, 0x10}));
  auto odd = machine_->Connect("COM7", false);
  ASSERT_TRUE(odd.second);
  EXPECT_EQ(odd.second->message(),
            "the press did not answer the configuration query on COM7: unsupported configuration: 7 units, 16 zones "
            "(expected 1–6 units and 1–23 zones)");
  EXPECT_TRUE(Events().empty()) << "a failed connect announces nothing";
}

TEST_F(MachineTest, ReadFailuresCountUntilAGoodReading) {
  Make(1h, 60ms, 20ms);
  scripted_->Answer(0x10, *protocol::Frame(0x10, protocol::Bytes{0x04, 0x10}));
  ASSERT_FALSE(machine_->Connect("COM3", false).second);
  ASSERT_TRUE(WaitForState([](const State& s) { return s.ErrorsInARow == 1; })) << "the first poll reading fails";
  // The second failure in a row. The poll reading was the first, and the next ReadNow() brings the
  // count to 3.
  machine_->ReadNow();
  auto [st, err] = machine_->ReadNow();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(), "read query 12 reply: controller reply timed out");
  EXPECT_EQ(st.ErrorsInARow, 3);
  EXPECT_EQ(st.LastError, "read query 12 reply: controller reply timed out");
  EXPECT_FALSE(st.LastPoll);
  EXPECT_TRUE(st.Connected) << "failed readings alone never disconnect";
  EXPECT_EQ(Events().back().kind, "read-error");
  EXPECT_EQ(Events().back().detail, "read query 12 reply: controller reply timed out");

  // Only the values query answers: the alternate and mode queries fail, and
  // the reading still counts.
  scripted_->Answer(0x12, ValuesReply(InitialKeys(), {20, 30, 20, 20}));
  auto good = machine_->ReadNow();
  ASSERT_FALSE(good.second) << good.second->message();
  EXPECT_EQ(good.first.ErrorsInARow, 0);
  EXPECT_TRUE(good.first.LastError.empty());
  EXPECT_TRUE(good.first.LastPoll);
  ASSERT_TRUE(good.first.Last);
  EXPECT_TRUE(good.first.Last->Alt.empty());
  EXPECT_TRUE(good.first.Last->Modes.empty());
  EXPECT_EQ(good.first.Port, "COM3") << "the name as the caller gave it";
}

TEST_F(MachineTest, PortThatClosedItselfDisconnects) {
  Make();
  ScriptPress();
  ASSERT_FALSE(machine_->Connect("COM3", false).second);
  ASSERT_TRUE(WaitForState([](const State& s) { return s.Last.has_value(); }));
  // The error made here counts as ErrClosed. A timeout only raises the error count, but this one
  // must end the connection before ReadNow() returns.
  scripted_->FailWrite(0x12, 0,
                       serialport::detail::UncertainWrite("/dev/ttyS2", common::Error("output did not drain in 2 s")));
  auto [st, err] = machine_->ReadNow();
  ASSERT_TRUE(err);
  EXPECT_TRUE(common::Is(*err, serialport::ErrClosed));
  EXPECT_FALSE(st.Connected);
  EXPECT_TRUE(st.Last) << "the last reading stays visible";
  EXPECT_TRUE(scripted_->Closed());
  auto events = Events();
  ASSERT_GE(events.size(), 2u);
  // The order matters to a reader of the events: the cause comes first, then the disconnect it led
  // to.
  EXPECT_EQ(events[events.size() - 2].kind, "read-error");
  EXPECT_EQ(events.back().kind, "disconnected");
}

TEST_F(MachineTest, DisconnectAnnouncesOnlyWhenConnected) {
  Make();
  machine_->Disconnect();
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(machine_->ReadNow().second->message(), "not connected");

  ASSERT_FALSE(machine_->Connect("", true).second);
  ASSERT_TRUE(WaitForState([](const State& s) { return s.Last.has_value(); }));
  // Keeps the old simulator reachable, since the next Connect() overwrites simulator_.
  auto sim = simulator_;
  auto st = machine_->Disconnect();
  EXPECT_FALSE(st.Connected);
  EXPECT_FALSE(st.Simulation);
  EXPECT_EQ(st.Port, "");
  // The poll interval belongs to the machine and not to the connection, so the 1 h from Make()
  // survives as 3600 s.
  EXPECT_EQ(st.PollSeconds, 3600);
  ASSERT_TRUE(st.Last) << "the last reading stays visible";
  const common::Time closedReading = st.Last->Time;
  EXPECT_EQ(Events().back().kind, "disconnected");
  uint8_t b[1];
  EXPECT_TRUE(sim->Read(b).err) << "the simulator was closed";

  // A new connect starts from an empty state and a fresh simulator.
  ASSERT_TRUE(machine_->SimulateOperator(1, 1, 5).error().message() == "only available in simulation");
  auto again = machine_->Connect("", true);
  // The new connection's first poll may already have read the press before
  // Connect returns; the reading of the closed connection must not show.
  if (again.first.Last) {
    EXPECT_GT(again.first.Last->Time, closedReading);
  }
  EXPECT_NE(simulator_, sim);
}

TEST_F(MachineTest, SimulatorControlsOnlyInSimulation) {
  Make();
  ScriptPress();
  ASSERT_FALSE(machine_->Connect("COM3", false).second);
  EXPECT_EQ(machine_->SimulateOperator(1, 1, 1).error().message(), "only available in simulation");
  EXPECT_EQ(machine_->SimulateRestart().error().message(), "only available in simulation");

  // No Disconnect() comes first: connecting again replaces the scripted connection.
  ASSERT_FALSE(machine_->Connect("", true).second);
  ASSERT_TRUE(machine_->SimulateOperator(2, 3, 4));
  EXPECT_EQ(machine_->SimulateOperator(1, 17, 1).error().message(), "unit 1 zone 17 is outside the simulator");
  auto [st, err] = machine_->ReadNow();
  ASSERT_FALSE(err);
  // Keys counts from 0, so unit 2 zone 3 is Keys[1][2]. It starts at (3 * 2) % 30 + 9 + 12 = 27,
  // and the operator's change of 4 makes it 31.
  EXPECT_EQ(st.Last->Keys[1][2], 18 + 9 + 4);
  ASSERT_TRUE(machine_->SimulateRestart());
  EXPECT_TRUE(machine_->ReadNow().first.Last->IsReset());
}

// Poll readings, sends, roller commands and a disconnect racing from several
// threads: frames never interleave (every send is checked by a read-back and
// must be "sent"), nothing deadlocks, and no hook runs under the state lock.
TEST_F(MachineTest, ConcurrentUseNeverInterleavesFrames) {
  Make(1ms, 1ms);
  machine_->SetRollerTiming(2ms, 1s, 5ms);
  ASSERT_FALSE(machine_->Connect("", true).second);
  auto keys = InitialKeys();

  std::atomic<int> bad{0};
  std::vector<std::string> surprises;
  std::mutex surprises_mu;
  auto note = [&](const std::string& s) {
    ++bad;
    std::lock_guard lock(surprises_mu);
    surprises.push_back(s);
  };
  auto sender = [&](int rounds) {
    for (int i = 0; i < rounds; ++i) {
      SendRequest req;
      req.Zones = 16;
      req.Simulation = true;
      req.Port = "Simulation";
      // Units in a request count from 1, rows of keys from 0: round 5 sends row 1 to unit 2.
      req.Keys[1 + i % 4] = keys[i % 4];
      auto out = machine_->Send(req);
      // A refusal is fine here only if nothing was transmitted; any status besides these two is
      // noted as bad.
      bool ok = out.Status == SendStatus::Sent || (out.Status == SendStatus::Refused && !out.Transmitted);
      if (!ok) note(std::string(ToText(out.Status)) + ": " + out.Message);
    }
  };
  auto reader = [&](int rounds) {
    for (int i = 0; i < rounds; ++i) {
      auto [st, err] = machine_->ReadNow();
      if (err && err->message() != "not connected") note("read: " + err->message());
    }
  };
  auto roller = [&](int rounds) {
    for (int i = 0; i < rounds; ++i) {
      auto out = machine_->SetRollers({{2, "ductor", i % 2 ? "AUTO" : "MANUAL"}}, true, "Simulation");
      if (out.Status == RollerOutcomeStatus::Uncertain) note("rollers: " + out.Message);
    }
  };

  { std::jthread a(sender, 15), b(reader, 15), c(roller, 6); }
  {
    // The first block joined its threads at its closing brace, so it ran with the connection up
    // throughout. Here the disconnect falls about 5 ms in, and calls that come after it must fail
    // cleanly.
    std::jthread a(sender, 10), b(reader, 10), c([&] {
      std::this_thread::sleep_for(5ms);
      machine_->Disconnect();
    });
  }
  // All threads are joined by now, so surprises is read without its lock.
  EXPECT_EQ(bad.load(), 0) << ::testing::PrintToString(surprises);
  EXPECT_FALSE(machine_->State().Connected);
}

}  // namespace
}  // namespace inkhaven::press
