/*
 * Runs whole sends through the machine, against the simulator or a scripted port, and checks the
 * outcome, the trace and what reached the wire. A send first checks the known state, then asks for
 * the configuration (0x10) and the present values (0x12), writes the B9 key frame and reads the
 * values again to compare. Each test stops or disturbs that path at one point. The setup order is
 * Make, then ScriptPress where a scripted port is used, then Connect. Scripts that count values
 * queries must allow for the reading that follows a connect.
 */
#include "press/machine_fixture.hpp"
#include "serialport/port.hpp"

namespace inkhaven::press {
namespace {

// A simulator whose operator turns unit 2 key 5 by +3 right after the press
// accepted a B9 frame, before the check read.
class OperatorAfterAck : public protocol::Port {
 public:
  explicit OperatorAfterAck(std::shared_ptr<protocol::Port> sim) : sim_(std::move(sim)) {}
  common::Result<void> Close() override { return sim_->Close(); }
  protocol::IoResult Read(std::span<uint8_t> b) override { return sim_->Read(b); }
  common::Result<void> ResetInput() override { return sim_->ResetInput(); }
  protocol::IoResult Write(std::span<const uint8_t> f) override {
    auto r = sim_->Write(f);
    // The change happens inside Write, after the simulator has taken the frame and before the
    // machine can start its check read. Failed writes and other frames cause no change. The
    // adjustment goes to *sim_ because the simulator is the object behind this wrapper.
    if (!r.err && !f.empty() && f[0] == 0xB9) (void)protocol::SimulatorAdjust(*sim_, 2, 5, 3);
    return r;
  }

 private:
  std::shared_ptr<protocol::Port> sim_;
};

class SendTest : public MachineTest {
 protected:
  // Sixteen zones fit the press used here. With no Keys set, a send puts the present values of all
  // units back, so a test adds just the rows it is about. The callback captures this and keeps a
  // copy of the outcome for later checks.
  SendRequest Request(bool simulation = true, std::string port = "Simulation") {
    SendRequest r;
    r.Zones = 16;
    r.Simulation = simulation;
    r.Port = std::move(port);
    r.AfterSend = [this](const SendOutcome& o) {
      ++after_calls_;
      after_ = o;
    };
    return r;
  }
  int after_calls_ = 0;
  SendOutcome after_;
};

TEST_F(SendTest, SendsJobUnitsAndKeepsTheRest) {
  Make();
  ASSERT_FALSE(machine_->Connect("", true).second);
  // The mode text checked at the end comes from this first reading, so it has to be there before
  // the send starts.
  ASSERT_TRUE(WaitForState([](const State& s) { return s.Last.has_value(); }));
  auto req = Request();
  req.Keys[1] = std::vector<int>(16, 50);
  req.Keys[2] = std::vector<int>(16, 0);
  auto out = machine_->Send(req);
  EXPECT_EQ(ToText(out.Status), "sent");
  EXPECT_EQ(out.Message, "All key values were loaded and checked. INK FR was kept as it was.");
  EXPECT_TRUE(out.Transmitted);
  ASSERT_TRUE(out.Before && out.After);
  auto initial = InitialKeys();
  EXPECT_EQ(out.SentKeys,
            (std::vector<std::vector<int>>{std::vector<int>(16, 50), std::vector<int>(16, 0), initial[2], initial[3]}));
  EXPECT_EQ(out.SentFR, (std::vector<int>{20, 30, 20, 20}));
  EXPECT_EQ(out.After->Keys, out.SentKeys);
  EXPECT_TRUE(out.Mismatches.empty());
  // config query, values, B9, check read: two trace lines each
  ASSERT_EQ(out.Trace.size(), 8u);
  EXPECT_NE(out.Trace[4].find(" TX B945"), std::string::npos) << out.Trace[4];

  EXPECT_EQ(after_calls_, 1);
  EXPECT_EQ(ToText(after_.Status), "sent");
  EXPECT_EQ(after_.Trace, out.Trace) << "AfterSend sees the complete outcome";
  auto st = machine_->State();
  EXPECT_EQ(st.Last->Keys, out.SentKeys) << "the check read is the last reading";
  EXPECT_EQ(st.Last->Modes, "0000c069aa00aa00") << "keeping the mode text of the reading before";
  EXPECT_EQ(st.Busy, BusyState::None);
}

TEST_F(SendTest, RefusalsBeforeAnythingIsSent) {
  Make();
  auto not_connected = machine_->Send(Request());
  EXPECT_EQ(not_connected.Message, "Nothing was sent. Not connected to the press.");
  EXPECT_EQ(after_calls_, 1) << "AfterSend also for early refusals";
  EXPECT_TRUE(not_connected.Trace.empty());

  ASSERT_FALSE(machine_->Connect("", true).second);
  struct Case {
    std::function<void(SendRequest&)> edit;
    const char* message;
    size_t trace_lines;  // 2 = only the configuration query went out
  };
  // Cases with 0 trace lines fail against the known state, before the wire is used. The others are
  // judged against the unit and zone counts the press reports, so the configuration query has gone
  // out, but no values query and no key frame.
  const std::vector<Case> cases = {
      {[](SendRequest& r) { r.Simulation = false; },
       "Nothing was sent. The connection changed while the job was being saved. Check the connection and send again.",
       0},
      {[](SendRequest& r) { r.Port = "COM3"; },
       "Nothing was sent. The connection changed while the job was being saved. Check the connection and send again.",
       0},
      {[](SendRequest& r) { r.Zones = 23; }, "Nothing was sent. The job has 23 zones, the press has 16.", 2},
      {[](SendRequest& r) { r.Keys[5] = std::vector<int>(16, 1); },
       "Nothing was sent. The job uses unit 5, the press has 4 units.", 2},
      {[](SendRequest& r) { r.Keys[2] = std::vector<int>(15, 1); },
       "Nothing was sent. Unit 2 has 15 keys, the press has 16 zones.", 2},
      {[](SendRequest& r) {
         r.Keys[1] = std::vector<int>(16, 1);
         r.Keys[1][2] = 100;
       },
       "Nothing was sent. Unit 1 key 3 is 100; keys must be 0..99.", 2},
      {[](SendRequest& r) {
         r.Keys[4] = std::vector<int>(16, 1);
         r.Keys[4][15] = -1;
       },
       "Nothing was sent. Unit 4 key 16 is -1; keys must be 0..99.", 2},
  };
  for (const auto& c : cases) {
    auto req = Request();
    c.edit(req);
    after_calls_ = 0;
    auto out = machine_->Send(req);
    EXPECT_EQ(ToText(out.Status), "refused");
    EXPECT_EQ(out.Message, c.message);
    EXPECT_FALSE(out.Transmitted);
    EXPECT_EQ(out.Trace.size(), c.trace_lines) << c.message;
    EXPECT_EQ(after_calls_, 1);
  }
  auto keys_now = machine_->ReadNow().first.Last->Keys;
  EXPECT_EQ(keys_now, InitialKeys()) << "the press is untouched";
}

TEST_F(SendTest, OperatorChangeBeforeCheckReadIsAMismatch) {
  // Set before Make and Connect, so the machine talks to the wrapper when it sends. Unit 2 gets 40
  // on all keys, and the +3 on key 5 gives the 43 in the mismatch line.
  wrap_simulator_ = [](std::shared_ptr<protocol::Port> sim) { return std::make_shared<OperatorAfterAck>(sim); };
  Make();
  ASSERT_FALSE(machine_->Connect("", true).second);
  auto req = Request();
  req.Keys[2] = std::vector<int>(16, 40);
  auto out = machine_->Send(req);
  EXPECT_EQ(ToText(out.Status), "mismatch");
  EXPECT_EQ(out.Message, "The press accepted the values, but the check read shows differences. Check the panel.");
  EXPECT_EQ(out.Mismatches, (std::vector<std::string>{"unit 2 key 5: sent 40, press shows 43"}));
}

TEST_F(SendTest, AtMostFortyKeyLinesPlusEveryFountainRoller) {
  Make(1h, 60ms, 50ms);
  ScriptPress();
  auto check = InitialKeys();
  for (auto& row : check)
    for (int& v : row) v += 1;  // every key differs
  int values_asked = 0;
  // The count tells the values queries apart: first the reading after the connect, then the send's
  // own read before the frame, then the check read, which alone gets the changed values. The wait
  // below, before Send, keeps that order fixed.
  scripted_->AnswerWith(0x12, [&](const protocol::Bytes&) {
    ++values_asked;
    return values_asked <= 2 ? ValuesReply(InitialKeys(), {20, 30, 20, 20}) : ValuesReply(check, {21, 30, 20, 19});
  });
  ASSERT_FALSE(machine_->Connect("COM3", false).second);
  ASSERT_TRUE(WaitForState([](const State& s) { return s.Last.has_value(); }));  // first values query
  auto out = machine_->Send(Request(false, "COM3"));
  EXPECT_EQ(ToText(out.Status), "mismatch");
  ASSERT_EQ(out.Mismatches.size(), 42u);
  EXPECT_EQ(out.Mismatches[0], "unit 1 key 1: sent 12, press shows 13");
  EXPECT_EQ(out.Mismatches[16], "unit 1 INK FR: kept 20, press shows 21");
  EXPECT_EQ(out.Mismatches[40], "unit 3 key 8: sent 51, press shows 52");
  EXPECT_EQ(out.Mismatches[41], "unit 4 INK FR: kept 20, press shows 19");
}

TEST_F(SendTest, ControllerAnswersAfterTheFrameLeft) {
  struct Case {
    std::function<void(test::ScriptedPort&)> script;
    const char* status;
    const char* message;
    bool port_closed = false;  // the port closed itself: the machine is disconnected on return
  };
  // A reply of 0x15 or 0x16 is a clear no, so the send is refused. Silence, or a write cut off
  // after 10 of 71 bytes, leaves open whether the press acted, so the result is uncertain. The cut
  // write also reports the port closed, which ends the connection.
  const std::vector<Case> cases = {
      {[](test::ScriptedPort& p) { p.Answer(0xB9, {0x15}); }, "refused",
       "The press refused the values (controller returned NAK (15)). Check the press, then read again."},
      {[](test::ScriptedPort& p) { p.Answer(0xB9, {0x16}); }, "refused",
       "The press refused the values (controller returned retry signal (16); no retry was sent). Check the press, "
       "then read again."},
      {[](test::ScriptedPort& p) { p.Answer(0xB9, {}); }, "uncertain",
       "The values were sent, but the press gave no clear answer: B9 acceptance unknown: controller reply timed out. "
       "Check the panel before printing."},
      {[](test::ScriptedPort& p) {
         p.FailWrite(0xB9, 10,
                     serialport::detail::UncertainWrite(
                         "/dev/ttyS2", common::Error("output did not drain in 2 s (61 bytes queued; CTS hold=true)")));
       },
       "uncertain",
       "The values were sent, but the press gave no clear answer: write incomplete: 10 of 71 bytes; write /dev/ttyS2: "
       "result uncertain; no retry; serial port is closed: output did not drain in 2 s (61 bytes queued; CTS "
       "hold=true); no retry sent: write /dev/ttyS2: result uncertain; no retry; serial port is closed: output did "
       "not drain in 2 s (61 bytes queued; CTS hold=true). Check the panel before printing. The port was closed; "
       "connect again.",
       true},
  };
  for (const auto& c : cases) {
    // Each case gets its own port, in place before Make. The case's B9 script runs after
    // ScriptPress, so it is the one in force.
    scripted_ = std::make_shared<test::ScriptedPort>();
    Make(1h, 60ms, 30ms);
    ScriptPress();
    c.script(*scripted_);
    ASSERT_FALSE(machine_->Connect("COM3", false).second);
    auto out = machine_->Send(Request(false, "COM3"));
    EXPECT_EQ(ToText(out.Status), c.status);
    EXPECT_EQ(out.Message, c.message);
    EXPECT_TRUE(out.Transmitted) << "the press may have acted on it";
    // The check read follows an accepted frame; without an acceptance there is no After reading.
    EXPECT_FALSE(out.After);
    EXPECT_EQ(machine_->State().Connected, !c.port_closed) << c.message;
    if (c.port_closed) {
      EXPECT_EQ(Events().back().kind, "disconnected");
    }
    machine_.reset();
  }
}

// A disconnect asked for while the send waits for the "before" values: the
// key frame must not follow once the connection is gone.
TEST_F(SendTest, DisconnectDuringSendStopsBeforeTheKeyFrame) {
  Make(1h, 60ms, 3s);
  ScriptPress();
  ReplyGate gate;
  int values_asked = 0;
  // Holding the reply to the second values query stops the send after its configuration query and
  // before the key frame, while a disconnect can still prevent that frame.
  scripted_->AnswerWith(0x12, [&](const protocol::Bytes&) {
    if (++values_asked == 2) {  // the send's own read; the first is the reading after the connect
      gate.Hold();
    }
    return ValuesReply(InitialKeys(), {20, 30, 20, 20});
  });
  ASSERT_FALSE(machine_->Connect("COM3", false).second);
  ASSERT_TRUE(WaitForState([](const State& s) { return s.Last.has_value(); }));

  // The sender thread writes out, and it is read once DisconnectWhileHeld has returned. That call
  // therefore has to join the thread: nothing here does, and a std::thread destroyed while
  // joinable ends the program.
  SendOutcome out;
  std::thread sender([&] {
    auto req = Request(false, "COM3");
    req.Keys[1] = std::vector<int>(16, 50);
    out = machine_->Send(req);
  });
  // Disconnect publishes "not connected" at once, then waits for the wire.
  DisconnectWhileHeld(gate, sender);

  EXPECT_EQ(ToText(out.Status), "refused");
  EXPECT_EQ(out.Message, "Nothing was sent. The connection was closed.");
  EXPECT_FALSE(out.Transmitted);
  EXPECT_EQ(after_calls_, 1);
  for (const auto& w : scripted_->Written()) EXPECT_NE(w[0], 0xB9) << "no key frame after the disconnect";
}

TEST_F(SendTest, PressChangedSinceConnect) {
  Make();
  ScriptPress();
  ASSERT_FALSE(machine_->Connect("COM3", false).second);
  // Set after Connect, which has already seen 16 zones. The two bytes are units and zones: 0x04 is
  // 4 and 0x17 is 23.
  scripted_->Answer(0x10, *protocol::Frame(0x10, protocol::Bytes{0x04, 0x17}));
  auto req = Request(false, "COM3");
  auto out = machine_->Send(req);
  EXPECT_EQ(out.Message, "Nothing was sent. The press now reports 4 units and 23 zones (was 4 and 16). Connect again.");

  scripted_ = std::make_shared<test::ScriptedPort>();
  Make(1h, 60ms, 20ms);
  ScriptPress();
  ASSERT_FALSE(machine_->Connect("COM3", false).second);
  // The empty reply makes the query time out. Without the press's unit and zone counts the job
  // cannot be checked, so the send ends there.
  scripted_->Answer(0x10, {});
  EXPECT_EQ(machine_->Send(req).Message,
            "Nothing was sent. The configuration query failed: read query 10 reply: controller reply timed out");
}

TEST_F(SendTest, CheckReadFailureAfterAck) {
  Make(1h, 60ms, 20ms);
  ScriptPress();
  int values_asked = 0;
  scripted_->AnswerWith(0x12, [&](const protocol::Bytes&) {
    // The first two values queries are answered and the third, the check read, gets nothing. By
    // then the press has acknowledged the frame, so the outcome is uncertain and not refused, and
    // Transmitted stays true.
    return ++values_asked <= 2 ? ValuesReply(InitialKeys(), {20, 30, 20, 20}) : protocol::Bytes{};
  });
  ASSERT_FALSE(machine_->Connect("COM3", false).second);
  ASSERT_TRUE(WaitForState([](const State& s) { return s.Last.has_value(); }));
  auto out = machine_->Send(Request(false, "COM3"));
  EXPECT_EQ(ToText(out.Status), "uncertain");
  EXPECT_EQ(out.Message,
            "The press accepted the values (ACK), but the check read failed: read query 12 reply: controller reply "
            "timed out. Check the panel.");
  EXPECT_TRUE(out.Transmitted);
}

TEST_F(SendTest, RefusedWhileARollerSwitchWaits) {
  Make(1h, 10s);
  ASSERT_FALSE(machine_->Connect("", true).second);
  // The press accepts this switch, but it is still waiting when Send runs. The refusal comes from
  // the known state, ahead of the configuration query, which is why the trace is empty.
  ASSERT_EQ(ToText(machine_->SetRollers({{1, "iform", "MANUAL"}}, true, "Simulation").Status), "sent");
  auto out = machine_->Send(Request());
  EXPECT_EQ(out.Message,
            "Nothing was sent. A roller switch is still running. Wait until it is finished (at most 30 s), then send "
            "again.");
  EXPECT_TRUE(out.Trace.empty()) << "the wire was not touched";
  EXPECT_EQ(after_calls_, 1);
}

}  // namespace
}  // namespace inkhaven::press
