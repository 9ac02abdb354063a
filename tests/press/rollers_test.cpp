/*
 * Tests the life of a roller command: the check of the request, the mode query before it, the 4D
 * command, and the watch that keeps asking for the modes until a switch is done, timed out,
 * reverted, replaced or stopped. The outcome of SetRollers() is a snapshot taken when the call
 * returns, so later changes are looked up in State().Rollers and in the records that the OnRoller
 * hook collects. Simulator tests cover switches that take real time, while scripted ones fix each
 * answer of the press. The last tests check the trimming of the switch list and the text helpers
 * directly.
 */
#include <algorithm>
#include <atomic>
#include <regex>

#include "press/internal.hpp"
#include "press/rules.hpp"
#include "press/machine_fixture.hpp"
#include "serialport/port.hpp"

namespace inkhaven::press {

using internal::seconds;
using internal::trimRollers;

namespace {

// Adds connect helpers and record lookups to MachineTest. The helpers use fatal assertions, which
// leave only the helper itself: the calling test goes on after a failed connect.
class RollersTest : public MachineTest {
 protected:
  // A simulator that switches after `delay`, watched every 10 ms.
  void ConnectSimulator(Duration delay, Duration timeout = 2s, Duration hold = 100ms) {
    // The 1 h poll leaves one automatic reading, the one after the connect, so later mode queries
    // come from the commands and their watch.
    Make(1h, delay);
    machine_->SetRollerTiming(10ms, timeout, hold);
    ASSERT_FALSE(machine_->Connect("", true).second);
  }
  void ConnectScripted(Duration timeout = 2s, Duration hold = 100ms) {
    // The exchange timeout is 30 ms, so an unanswered query ends well within the 2 s roller
    // timeout.
    Make(1h, 60ms, 30ms);
    ScriptPress();
    machine_->SetRollerTiming(10ms, timeout, hold);
    ASSERT_FALSE(machine_->Connect("COM3", false).second);
    // The reading right after the connect asks for the modes too; let it pass
    // before a test scripts the mode answers.
    ASSERT_TRUE(WaitForState([](const State& s) { return s.Last && !s.Last->Modes.empty(); }));
  }
  RollerOutcome Set(std::vector<RollerRequest> reqs, bool sim = true, std::string port = "Simulation") {
    return machine_->SetRollers(reqs, sim, port);
  }
  std::vector<RollerRecord> RecordsOf(const std::string& kind) {
    std::vector<RollerRecord> out;
    for (auto& r : Records())
      if (ToText(r.Kind) == kind) out.push_back(r);
    return out;
  }
  // Waits for the switch record with `result`. A watch round hands on its
  // records just after the state it changed is visible, so a test that saw
  // the state waits for them too.
  bool WaitForSwitchRecord(const std::string& result, Duration limit = 3s) {
    // WaitFor() runs the predicate with mu_ held, so it must look at rollers_ directly. Records()
    // or RecordsOf() would lock mu_ a second time.
    return WaitFor(
        [&] {
          return std::any_of(rollers_.begin(), rollers_.end(), [&](const RollerRecord& r) {
            return r.Kind == RollerRecordKind::Switch && r.Result == result;
          });
        },
        limit);
  }
  // Gives the switch as it is now, unlike the copy in a RollerOutcome. An id that is not in the
  // list yields a default-constructed switch, not a failure.
  RollerSwitch Tracked(int id) {
    for (const auto& s : machine_->State().Rollers)
      if (s.ID == id) return s;
    return {};
  }
};

// The texts of the page and rollers.jsonl. Nothing reads these back, so an
// unknown text simply has no value.
TEST(RollerTextsTest, EveryValueRoundTripsThroughItsText) {
  const std::pair<SwitchStatus, const char*> statuses[] = {
      {SwitchStatus::Waiting, "waiting"}, {SwitchStatus::Done, "done"},       {SwitchStatus::Reverted, "reverted"},
      {SwitchStatus::Timeout, "timeout"}, {SwitchStatus::Refused, "refused"}, {SwitchStatus::Replaced, "replaced"},
      {SwitchStatus::Stopped, "stopped"},
  };
  for (const auto& [value, text] : statuses) {
    EXPECT_EQ(ToText(value), text);
    EXPECT_EQ(SwitchStatusFromText(text), value) << text;
  }
  const std::pair<RollerRecordKind, const char*> kinds[] = {
      {RollerRecordKind::Send, "send"},   {RollerRecordKind::Switch, "switch"},
      {RollerRecordKind::Read, "read"},   {RollerRecordKind::ReadError, "read-error"},
      {RollerRecordKind::Stray, "stray"},
  };
  for (const auto& [value, text] : kinds) {
    EXPECT_EQ(ToText(value), text);
    EXPECT_EQ(RollerRecordKindFromText(text), value) << text;
  }
  // One list serves both lookups: "Done" differs only in case, "read_error" has an underscore for
  // the hyphen, and "sent" is a result of a record, not a kind.
  for (const char* unknown : {"", "Done", "read_error", "sent"}) {
    EXPECT_FALSE(SwitchStatusFromText(unknown)) << unknown;
    EXPECT_FALSE(RollerRecordKindFromText(unknown)) << unknown;
  }
}

TEST_F(RollersTest, SwitchIsSentThenSeenDone) {
  ConnectSimulator(80ms);
  // The mode is accepted in any case, and the switch below reports it in capitals.
  auto out = Set({{1, "iform", "manual"}});
  EXPECT_EQ(ToText(out.Status), "sent");
  EXPECT_EQ(out.Message, "The press accepted the change. Waiting until it shows the new mode.");
  ASSERT_EQ(out.Switches.size(), 1u);
  const auto& sw = out.Switches[0];
  EXPECT_EQ(sw.ID, 1);
  EXPECT_EQ(sw.From, "AUTO");
  EXPECT_EQ(sw.To, "MANUAL");
  EXPECT_GE(sw.AckMs, 0);
  EXPECT_LT(sw.AckMs, 100);
  // 300 ms of listening after the acceptance outlast the 80 ms switch, but
  // only the watch may say so.
  EXPECT_EQ(ToText(sw.Status), "waiting");
  ASSERT_FALSE(out.Trace.empty());

  ASSERT_TRUE(WaitForState([](const State& s) { return !s.RollerSwitching; }));
  ASSERT_TRUE(WaitForSwitchRecord("done"));
  auto done = Tracked(1);
  EXPECT_EQ(ToText(done.Status), "done");
  // The simulator changes its mode only after 80 ms, so a smaller value would mean the switch was
  // reported done too early.
  EXPECT_GE(done.DoneMs, 80);
  EXPECT_TRUE(std::regex_match(done.Message, std::regex(R"(The press shows MANUAL after \d+\.\d s\.)")))
      << done.Message;
  EXPECT_EQ(done.Now, "MANUAL");

  auto sends = RecordsOf("send");
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].Before, "0000c069aa00aa00");
  // Each unit takes two bits of a mode byte, unit 1 the lowest. AA is 10 10 10 10, AUTO for all
  // four; setting unit 1 to MANUAL (01) gives 10 10 10 01, which is A9. The AA of the ductor block
  // goes along unchanged.
  EXPECT_EQ(sends[0].Sent, "4d05a900aa004b");
  EXPECT_EQ(sends[0].Result, "sent");
  EXPECT_EQ(sends[0].Requests.size(), 1u);
  EXPECT_TRUE(sends[0].AckMs);
  auto j = ToJson(sends[0]);
  EXPECT_EQ(j.begin().key(), "t");
  EXPECT_FALSE(j.contains("raw")) << "empty fields are left out";
  ASSERT_FALSE(RecordsOf("read").empty());
  EXPECT_EQ(RecordsOf("read")[0].Raw.substr(0, 8), "0000c069");
  auto switches = RecordsOf("switch");
  ASSERT_FALSE(switches.empty());
  EXPECT_EQ(switches[0].Result, "done");
  EXPECT_EQ(switches[0].Switch->ID, 1);
  // The first 4 bytes take 8 hex digits, so position 8 is the byte for the ink form rollers of
  // units 1 to 4. No full reading happens here; the watch alone turned it from aa to a9.
  EXPECT_EQ(machine_->State().Last->Modes.substr(8, 2), "a9") << "the watch updates the last reading's modes";
}

TEST_F(RollersTest, RequestsAreCheckedBeforeAnythingIsSent) {
  ConnectSimulator(60ms);
  struct Case {
    std::vector<RollerRequest> reqs;
    const char* message;
  };
  // Roller names must match exactly, so "IFORM" fails although mode names may vary in case. OFF
  // can be reported by the press but not requested. Unit 5 is beyond the 4 units of this press.
  // When a roller is named twice, the message shows the second request.
  const std::vector<Case> cases = {
      {{}, "Nothing was sent. Choose a roller."},
      {{{1, "IFORM", "AUTO"}}, "Nothing was sent. Invalid request: unit 1 IFORM AUTO."},
      {{{1, "ductor", "OFF"}}, "Nothing was sent. Invalid request: unit 1 ductor OFF."},
      {{{5, "ductor", "AUTO"}}, "Nothing was sent. Invalid request: unit 5 ductor AUTO."},
      {{{0, "iform", "AUTO"}}, "Nothing was sent. Invalid request: unit 0 iform AUTO."},
      {{{1, "ductor", "MANUAL"}, {1, "ductor", "AUTO"}}, "Nothing was sent. Invalid request: unit 1 ductor AUTO."},
  };
  for (const auto& c : cases) {
    auto out = Set(c.reqs);
    EXPECT_EQ(ToText(out.Status), "refused");
    EXPECT_EQ(out.Message, c.message);
    EXPECT_TRUE(out.Trace.empty());
  }
  // The caller says which connection it believes it is using. A wrong simulation flag is refused
  // here and a wrong port name below, so a command meant for one connection cannot go out on
  // another.
  EXPECT_EQ(Set({{1, "iform", "AUTO"}}, false, "Simulation").Message,
            "Nothing was sent. The connection changed. Check the connection and try again.");
  EXPECT_EQ(Set({{1, "iform", "AUTO"}}, true, "COM1").Message,
            "Nothing was sent. The connection changed. Check the connection and try again.");
  machine_->Disconnect();
  EXPECT_EQ(Set({{1, "iform", "AUTO"}}).Message, "Nothing was sent. Not connected to the press.");
  EXPECT_TRUE(RecordsOf("send").empty());
}

TEST_F(RollersTest, RequestingWhatThePressShowsSendsNothing) {
  ConnectSimulator(60ms);
  // The simulator starts with every roller on AUTO, so this asks for what is already there.
  auto out = Set({{2, "ductor", "Auto"}});
  EXPECT_EQ(ToText(out.Status), "unchanged");
  EXPECT_EQ(out.Message, "The press already shows (or is switching to) these modes. Nothing was sent.");
  EXPECT_TRUE(out.Switches.empty());
  // The mode query and its reply are one trace line each. The query is sent even so, since only a
  // new answer shows what the press has now.
  ASSERT_EQ(out.Trace.size(), 2u) << "only the mode query";
  EXPECT_NE(out.Trace[0].find("TX 140115"), std::string::npos);
  EXPECT_TRUE(RecordsOf("send").empty());
}

TEST_F(RollersTest, NewerCommandReplacesWaitingSwitch) {
  // The 10 s delay outlasts the test, so the simulator goes on showing AUTO after it has accepted
  // MANUAL.
  ConnectSimulator(10s);
  ASSERT_EQ(ToText(Set({{1, "iform", "MANUAL"}}).Status), "sent");
  // Pending MANUAL, asked for MANUAL again: nothing to do.
  EXPECT_EQ(ToText(Set({{1, "iform", "MANUAL"}}).Status), "unchanged");

  // The press still shows AUTO, yet this must be sent: the accepted MANUAL would otherwise take
  // effect later. The comparison is therefore with the pending target, not with the shown mode. As
  // AUTO is still on show, the new switch is done at once.
  auto back = Set({{1, "iform", "AUTO"}});
  EXPECT_EQ(ToText(back.Status), "sent");
  ASSERT_EQ(back.Switches.size(), 1u);
  EXPECT_EQ(ToText(back.Switches[0].Status), "done");
  EXPECT_EQ(back.Switches[0].Message, "The press still showed AUTO.");
  auto first = Tracked(1);
  EXPECT_EQ(ToText(first.Status), "replaced");
  EXPECT_EQ(first.Message, "A newer change for this roller was sent.");
  auto st = machine_->State();
  ASSERT_EQ(st.Rollers.size(), 2u);
  // The unchanged request in between took no ID, so the second command that was sent has ID 2.
  EXPECT_EQ(st.Rollers[0].ID, 2) << "newest first";
  EXPECT_FALSE(st.RollerSwitching);
}

TEST_F(RollersTest, DisconnectStopsWaitingSwitch) {
  ConnectSimulator(10s);
  ASSERT_EQ(ToText(Set({{3, "ductor", "MANUAL"}}).Status), "sent");
  EXPECT_TRUE(machine_->State().RollerSwitching);
  // The switch is still pending, so Disconnect() has to finish it itself. Its returned state shows
  // the stopped switch, and the record is there by the time the call returns.
  auto st = machine_->Disconnect();
  ASSERT_EQ(st.Rollers.size(), 1u);
  EXPECT_EQ(ToText(st.Rollers[0].Status), "stopped");
  EXPECT_EQ(st.Rollers[0].Message, "Disconnected before the press showed MANUAL.");
  EXPECT_FALSE(st.RollerSwitching);
  auto switches = RecordsOf("switch");
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0].Result, "stopped");
  EXPECT_EQ(switches[0].Note, "Disconnected before the press showed MANUAL.");

  // The tracked switches outlive the connection.
  ASSERT_FALSE(machine_->Connect("", true).second);
  EXPECT_EQ(machine_->State().Rollers.size(), 1u);
}

TEST_F(RollersTest, NakRefusesAndStartsNoWatch) {
  ConnectScripted();
  // 0x15 is NAK, where ScriptPress() had 0x06 for acceptance. One frame carries both requests, so
  // the refusal applies to both switches.
  scripted_->Answer(0x4D, {0x15});
  auto out = Set({{1, "iform", "MANUAL"}, {2, "ductor", "MANUAL"}}, false, "COM3");
  EXPECT_EQ(ToText(out.Status), "refused");
  EXPECT_EQ(
      out.Message,
      "The press refused the roller change (controller returned NAK (15)). Nothing was retried. Check the panel.");
  ASSERT_EQ(out.Switches.size(), 2u);
  for (const auto& sw : out.Switches) {
    EXPECT_EQ(ToText(sw.Status), "refused");
    EXPECT_EQ(sw.AckMs, -1);
    EXPECT_EQ(sw.Message, out.Message);
  }
  // Six watch intervals of 10 ms, enough for a watch started by mistake to leave a read record.
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(RecordsOf("send").size(), 1u);
  EXPECT_TRUE(RecordsOf("read").empty()) << "no watch after a refusal";
  // A missing acceptance time is an empty optional in the record, but -1 in the switch.
  EXPECT_FALSE(RecordsOf("send")[0].AckMs);
}

TEST_F(RollersTest, FramedReplyCountsAsAccepted) {
  ConnectScripted();
  // A whole 4D frame instead of the single byte 0x06. It counts as acceptance too, and the
  // record's note says which form came.
  scripted_->Answer(0x4D, *protocol::Frame(0x4D, protocol::Bytes{0, 0, 0, 0xA9, 0x00, 0xAA, 0x00}));
  auto out = Set({{1, "iform", "MANUAL"}}, false, "COM3");
  EXPECT_EQ(ToText(out.Status), "sent");
  auto sends = RecordsOf("send");
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].Note,
            "The press accepted the change. Waiting until it shows the new mode. The press sent a framed 4D reply.");
}

TEST_F(RollersTest, UnclearAnswerBlocksTheNextCommand) {
  ConnectScripted();
  // An empty answer lets the exchange time out. The press may still have taken the command, so the
  // switch is watched as waiting and not marked refused.
  scripted_->Answer(0x4D, {});
  auto out = Set({{2, "iform", "MANUAL"}}, false, "COM3");
  EXPECT_EQ(ToText(out.Status), "uncertain");
  EXPECT_EQ(out.Message,
            "The roller change was sent, but the press gave no clear answer: 4D acceptance unknown: controller reply "
            "timed out. Watching the press for the new mode.");
  ASSERT_EQ(out.Switches.size(), 1u);
  EXPECT_EQ(ToText(out.Switches[0].Status), "waiting");
  EXPECT_EQ(out.Switches[0].AckMs, -1);
  // The block covers all rollers: this request names another unit and the other roller. The 2 s
  // timeout keeps the first switch waiting long enough for this call to meet it.
  EXPECT_EQ(Set({{1, "ductor", "MANUAL"}}, false, "COM3").Message,
            "Nothing was sent. The last command for unit 2 INK FORM got no clear answer from the press. Wait until "
            "the app sees the result (at most 30 s), then try again.");
}

TEST_F(RollersTest, PressThatNeverShowsTheTargetTimesOut) {
  ConnectScripted(80ms);
  auto out = Set({{1, "iform", "MANUAL"}}, false, "COM3");  // the script keeps showing AUTO
  ASSERT_EQ(ToText(out.Status), "sent");
  ASSERT_TRUE(WaitForState([](const State& s) { return !s.RollerSwitching; }));
  auto sw = Tracked(1);
  EXPECT_EQ(ToText(sw.Status), "timeout");
  EXPECT_TRUE(std::regex_match(
      sw.Message,
      std::regex(
          R"(The press still shows AUTO \d+\.\d s after the command\. Nothing was retried\. Check the panel\.)")))
      << sw.Message;
}

TEST_F(RollersTest, UnreadableModesAfterTheCommandTimeOut) {
  ConnectScripted(80ms);
  int asked = 0;
  // The first query is the one made before the command and must succeed, or nothing would be sent.
  // From the second on there is no answer, so the timeout message says that the modes could not be
  // read instead of naming a mode still shown.
  scripted_->AnswerWith(
      0x14, [&](const protocol::Bytes&) { return ++asked == 1 ? ModesReply(0xAA, 0xAA) : protocol::Bytes{}; });
  ASSERT_EQ(ToText(Set({{1, "iform", "MANUAL"}}, false, "COM3").Status), "sent");
  ASSERT_TRUE(WaitForState([](const State& s) { return !s.RollerSwitching; }));
  ASSERT_TRUE(WaitForSwitchRecord("timeout"));
  auto sw = Tracked(1);
  EXPECT_EQ(ToText(sw.Status), "timeout");
  EXPECT_TRUE(std::regex_match(
      sw.Message,
      std::regex(
          R"(The app could not read the roller modes in the \d+\.\d s after the command\. Nothing was retried\. Check the panel\.)")))
      << sw.Message;
  auto errors = RecordsOf("read-error");
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].Note, "read query 14 reply: controller reply timed out");
  // The time is set even on failed reads, which shows how long after the command each one
  // happened.
  EXPECT_TRUE(errors[0].SinceSendMs);
}

// Deadlines and durations come from the steady clock alone: frozen, a switch
// keeps waiting however long the wall clock runs; stepped, it times out.
TEST_F(RollersTest, DeadlinesFollowTheSteadyClock) {
  auto base = std::chrono::steady_clock::now();
  auto offset = std::make_shared<std::atomic<int64_t>>(0);
  // Must be set before ConnectScripted(), because Make() copies it into the links. The offset is
  // atomic since the machine reads this clock while the test moves it.
  steady_now_ = [base, offset] { return base + std::chrono::nanoseconds(offset->load()); };
  ConnectScripted(80ms, 100ms);
  ASSERT_EQ(ToText(Set({{1, "iform", "MANUAL"}}, false, "COM3").Status), "sent");  // the script keeps showing AUTO
  // Rounds 10 ms apart: 20 reads outlast the 80 ms timeout on any wall clock.
  ASSERT_TRUE(WaitFor(
      [this] {
        return std::count_if(rollers_.begin(), rollers_.end(),
                             [](const RollerRecord& r) { return r.Kind == RollerRecordKind::Read; }) >= 20;
      },
      20s));
  EXPECT_EQ(ToText(Tracked(1).Status), "waiting");
  EXPECT_TRUE(machine_->State().RollerSwitching);
  for (const auto& r : RecordsOf("read")) EXPECT_EQ(r.SinceSendMs, 0) << "no steady time has passed";

  // One millisecond past the 80 ms timeout. The message rounds to one decimal, so 81 ms appears as
  // 0.1 s, while the read record keeps the exact 81.
  offset->store(std::chrono::nanoseconds(81ms).count());
  ASSERT_TRUE(WaitForState([](const State& s) { return !s.RollerSwitching; }, 20s));
  ASSERT_TRUE(WaitForSwitchRecord("timeout", 20s));
  auto sw = Tracked(1);
  EXPECT_EQ(ToText(sw.Status), "timeout");
  EXPECT_EQ(sw.Message, "The press still shows AUTO 0.1 s after the command. Nothing was retried. Check the panel.");
  EXPECT_EQ(RecordsOf("read").back().SinceSendMs, 81);
}

// A disconnect asked for while the command waits for the mode reading: the
// command is refused without the mode frame, and the call returns.
TEST_F(RollersTest, DisconnectDuringCommandSendsNothing) {
  // Make() is called directly because ConnectScripted() would set an exchange timeout of 30 ms.
  Make(1h, 60ms, 3s);  // the held reply must not time out
  ScriptPress();
  ASSERT_FALSE(machine_->Connect("COM3", false).second);
  ASSERT_TRUE(WaitForState([](const State& s) { return s.Last && !s.Last->Modes.empty(); }));
  ReplyGate gate;
  // Installed after the first reading has its modes, so the query held here is the one
  // SetRollers() makes before its command.
  scripted_->AnswerWith(0x14, [&](const protocol::Bytes&) {
    gate.Hold();
    return ModesReply(0xAA, 0xAA);
  });
  RollerOutcome out;
  std::thread setter([&] { out = Set({{1, "iform", "MANUAL"}}, false, "COM3"); });
  // Joins setter on each path, so out can be read afterwards without a lock.
  DisconnectWhileHeld(gate, setter);
  EXPECT_EQ(ToText(out.Status), "refused");
  EXPECT_EQ(out.Message, "Nothing was sent. The connection was closed.");
  EXPECT_TRUE(out.Switches.empty());
  // The first byte of a written frame is its opcode, so this shows that no 4D command reached the
  // wire.
  for (const auto& w : scripted_->Written()) EXPECT_NE(w[0], 0x4D);
}

// A port that closed itself during a roller command disconnects the machine
// before the command returns.
TEST_F(RollersTest, PortThatClosedItselfDisconnects) {
  const uint8_t failing[] = {0x14, 0x4D};  // the mode query before the command, the command itself
  for (uint8_t opcode : failing) {
    // The failed write closes the port, so each round needs a new one.
    scripted_ = std::make_shared<test::ScriptedPort>();
    ConnectScripted();
    scripted_->FailWrite(
        opcode, 3, serialport::detail::UncertainWrite("/dev/ttyS2", common::Error("output did not drain in 2 s")));
    auto out = Set({{1, "iform", "MANUAL"}}, false, "COM3");
    // The exact status is left open because the two cases differ: when the mode query fails, the
    // command has not gone out yet, and when 4D itself fails, the press may have received part of
    // it.
    EXPECT_NE(ToText(out.Status), "sent");
    EXPECT_FALSE(machine_->State().Connected) << out.Message;
    EXPECT_FALSE(machine_->State().RollerSwitching) << "a waiting switch is stopped by the disconnect";
    // Ends this machine before the next round builds another one with the same hooks and
    // recorders.
    machine_.reset();
  }
}

TEST_F(RollersTest, DoneSwitchThatGoesBackIsReverted) {
  // The hold of 2 s matters here: a done switch is watched for that long, and only during this
  // time is a return to the old mode noticed.
  ConnectScripted(2s, 2s);
  int asked = 0;
  // before the command AUTO, then MANUAL once, then AUTO again
  scripted_->AnswerWith(0x14, [&](const protocol::Bytes&) {
    ++asked;
    // Query 1 comes before the command and query 2 is the first watch round, which finishes the
    // switch with A9 (unit 1 MANUAL). Query 3 shows AA again and reverts it.
    return ModesReply(asked == 2 ? 0xA9 : 0xAA, 0xAA);
  });
  ASSERT_EQ(ToText(Set({{1, "iform", "MANUAL"}}, false, "COM3").Status), "sent");
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& r : rollers_)
      if (r.Kind == RollerRecordKind::Switch && r.Result == "reverted") return true;
    return false;
  }));
  // The state changes before the record is handed on, so once the record has been seen the tracked
  // switch is up to date.
  auto sw = Tracked(1);
  EXPECT_EQ(ToText(sw.Status), "reverted");
  EXPECT_TRUE(std::regex_match(
      sw.Message, std::regex(R"(The press showed MANUAL after \d+\.\d s, then went back to AUTO after \d+\.\d s\.)")))
      << sw.Message;
}

TEST_F(RollersTest, RawThreeIsNeverSent) {
  ConnectScripted();
  // AE is 10 10 11 10, so the second pair from the right, unit 2, is 3. The command carries the
  // modes of all units, so even a change to unit 1 alone would have to send that 3 along.
  scripted_->Answer(0x14, ModesReply(0xAA, 0xAE));  // unit 2 ductor reports 3
  auto out = Set({{1, "iform", "MANUAL"}}, false, "COM3");
  EXPECT_EQ(ToText(out.Status), "refused");
  EXPECT_EQ(out.Message,
            "Nothing was sent. Unit 2 reports a roller mode this app does not understand (raw 3). Check the press "
            "panel.");
  for (const auto& w : scripted_->Written()) EXPECT_NE(w[0], 0x4D);
}

TEST(TrimRollers, KeepsActiveAndNewestFinished) {
  auto now = std::chrono::steady_clock::now();
  std::vector<RollerSwitch> list;
  for (int id = 25; id >= 1; --id) {  // newest first
    RollerSwitch s;
    s.ID = id;
    s.Status = SwitchStatus::Timeout;
    list.push_back(s);
  }
  auto kept = trimRollers(list, now);
  // With nothing active, 25 finished switches are cut to the newest 20, IDs 25 to 6.
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.front().ID, 25);
  EXPECT_EQ(kept.back().ID, 6);

  list.back().Status = SwitchStatus::Waiting;  // the oldest is still waiting
  // Index 22 holds ID 25 - 22 = 3. While its hold lies in the future, a done switch counts as
  // active like a waiting one.
  list[22].Status = SwitchStatus::Done;        // and one is done but still held
  list[22].hold = now + std::chrono::seconds(5);
  kept = trimRollers(list, now);
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.back().ID, 1) << "a waiting switch is never dropped";
  // The two active switches use up 2 of the 20 places, which leaves 18 for the finished ones, IDs
  // 25 to 8. IDs 3 and 1 follow, so the order stays newest first and 7 to 4, with 2, are dropped.
  EXPECT_EQ(kept[kept.size() - 2].ID, 3);
  EXPECT_EQ(kept[17].ID, 8) << "18 finished ones, newest first";

  // A list of exactly 20 is at the limit and loses nothing.
  list.resize(20);
  EXPECT_EQ(trimRollers(list, now).size(), 20u);
}

TEST(RollerText, SecondsModeCodesAndLabels) {
  // The text has one decimal even for whole seconds: 5349 ms gives 5.3 and 30000 ms gives 30.0.
  EXPECT_EQ(seconds(std::chrono::milliseconds(5349)), "5.3 s");
  EXPECT_EQ(seconds(std::chrono::milliseconds(30000)), "30.0 s");
  // These codes are the two-bit values in the mode bytes: 1 is the 01 in A9, 2 the 10 in AA. Case
  // does not matter.
  EXPECT_EQ(modeCode("manual"), 1);
  EXPECT_EQ(modeCode("Auto"), 2);
  EXPECT_EQ(modeCode("OFF"), 0);
  // The label is for messages only; a request has to name this roller "iform".
  EXPECT_EQ(RollerLabel(Roller::IForm), "INK FORM");
  EXPECT_EQ(RollerLabel(Roller::Ductor), "DUCTOR");
}

}  // namespace
}  // namespace inkhaven::press
