// The press's rules on their own: no machine, no wire, no clock but the one
// each case sets.
#include "press/rules.hpp"

#include <gtest/gtest.h>

#include "serialport/port.hpp"

namespace inkhaven::press {
namespace {

using namespace std::chrono_literals;

// A live link on COM3, not a simulation, with 3 zones and 4 units unless told otherwise. Expected
// texts below such as "was 4 and 3" depend on these numbers.
State Connected(int units = 4) {
  State st;
  st.Connected = true;
  st.Simulation = false;
  st.Port = "COM3";
  st.Units = units;
  st.Zones = 3;
  return st;
}

// Leaves sent, deadline and hold alone, so a test that steps the switch through time has to set
// them itself. An ackMs of -1 means no acknowledgement came; NewSwitches stores the same value
// when it is given no ack time.
RollerSwitch Waiting(int unit, Roller roller, std::string to, int64_t ackMs = 12) {
  RollerSwitch sw;
  sw.Unit = unit;
  sw.Roller = roller;
  sw.To = std::move(to);
  sw.AckMs = ackMs;
  sw.Status = SwitchStatus::Waiting;
  return sw;
}

protocol::Modes AllAuto() {
  protocol::Modes m;
  m.IForm.fill(protocol::kModeAuto);
  m.Ductor.fill(protocol::kModeAuto);
  return m;
}

// std::nullopt means the requests may go out; otherwise the string is the full text of the
// refusal. Modes match in any case, as "manual" and "Auto" pass, but the roller name "IFORM" does
// not.
TEST(RollerRulesTest, RequestsAreCheckedInOrder) {
  State unclear = Connected();
  unclear.Rollers = {Waiting(2, Roller::Ductor, "MANUAL", -1)};
  struct Case {
    const char* name;
    std::vector<RollerRequest> requests;
    State st;
    std::string port;
    std::optional<std::string> want;
  };
  // Units run from 1, so with 4 units both 0 and 5 are out of range. With the same roller twice,
  // the message quotes the third request, MANUAL, because the repeat is what is rejected; unit 2
  // ductor in between is another roller.
  const Case cases[] = {
      {"valid, any case", {{1, "iform", "manual"}, {1, "ductor", "Auto"}}, Connected(), "COM3", std::nullopt},
      {"other port", {{1, "iform", "MANUAL"}}, Connected(), "COM4",
       "Nothing was sent. The connection changed. Check the connection and try again."},
      {"nothing asked", {}, Connected(), "COM3", "Nothing was sent. Choose a roller."},
      {"unit 0", {{0, "iform", "AUTO"}}, Connected(), "COM3", "Nothing was sent. Invalid request: unit 0 iform AUTO."},
      {"unit past the press", {{5, "iform", "AUTO"}}, Connected(), "COM3",
       "Nothing was sent. Invalid request: unit 5 iform AUTO."},
      {"unknown roller", {{1, "IFORM", "AUTO"}}, Connected(), "COM3",
       "Nothing was sent. Invalid request: unit 1 IFORM AUTO."},
      {"mode OFF", {{1, "ductor", "OFF"}}, Connected(), "COM3", "Nothing was sent. Invalid request: unit 1 ductor OFF."},
      {"same roller twice", {{1, "ductor", "AUTO"}, {2, "ductor", "AUTO"}, {1, "ductor", "MANUAL"}}, Connected(),
       "COM3", "Nothing was sent. Invalid request: unit 1 ductor MANUAL."},
      {"unclear answer waits", {{1, "iform", "AUTO"}}, unclear, "COM3",
       "Nothing was sent. The last command for unit 2 DUCTOR got no clear answer from the press. Wait until the "
       "app sees the result (at most 30 s), then try again."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckRollerRequests(c.requests, c.st, false, c.port), c.want) << c.name;
  }
  EXPECT_TRUE(CheckRollerRequests({{1, "iform", "AUTO"}}, Connected(), true, "COM3")) << "simulation changed";
}

// TargetModes yields two sets of modes: expected is what the press shows with the waiting switches
// laid over it, and target adds the requests. CheckTargets returns an outcome when nothing should
// be sent, and an empty optional when the change may go.
TEST(RollerRulesTest, TargetsCountSwitchesUnderWay) {
  const protocol::Modes shown = AllAuto();
  // Unit 2's ductor is already switching to MANUAL: asking for it again changes nothing.
  const std::vector<RollerSwitch> tracked = {Waiting(2, Roller::Ductor, "MANUAL")};
  RollerTargets t = TargetModes(shown, tracked, {{2, "ductor", "manual"}});
  EXPECT_EQ(t.expected.Ductor[1], protocol::kModeManual);
  auto unchanged = CheckTargets(t);
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->Status, RollerOutcomeStatus::Unchanged);
  EXPECT_EQ(unchanged->Message, "The press already shows (or is switching to) these modes. Nothing was sent.");

  // Asking for AUTO back differs from what is expected, though the press shows it.
  t = TargetModes(shown, tracked, {{2, "ductor", "AUTO"}, {3, "iform", "MANUAL"}});
  EXPECT_EQ(t.target.Ductor[1], protocol::kModeAuto);
  EXPECT_EQ(t.target.IForm[2], protocol::kModeManual);
  EXPECT_FALSE(CheckTargets(t));

  // A raw 3 anywhere in the frame would be sent back to the press.
  protocol::Modes odd = shown;
  odd.IForm[4] = protocol::kModeRaw3;
  // The request for unit 1 is fine in itself; the odd value in slot 4, which is unit 5, is enough
  // to refuse the whole change.
  auto refused = CheckTargets(TargetModes(odd, {}, {{1, "iform", "MANUAL"}}));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Status, RollerOutcomeStatus::Refused);
  EXPECT_EQ(refused->Message,
            "Nothing was sent. Unit 5 reports a roller mode this app does not understand (raw 3). Check the press "
            "panel.");
}

// ErrNothingSent is the one error here that sets the nothing-sent flag. A NAK or retry signal is
// also Refused, but the frame had left. Another error is Uncertain, because the press may have
// acted and its modes must still be watched.
TEST(RollerRulesTest, ReplyVerdicts) {
  struct Case {
    common::Result<protocol::ModeReply> reply;
    RollerOutcomeStatus status;
    bool nothingSent;
    std::string message;
  };
  const Case cases[] = {
      {protocol::ModeReply{true, std::nullopt, 5ms}, RollerOutcomeStatus::Sent, false,
       "The press accepted the change. Waiting until it shows the new mode."},
      {common::Fail(protocol::ErrNothingSent), RollerOutcomeStatus::Refused, true,
       "Nothing was sent: nothing was sent. Check the cable and connect again."},
      {common::Fail(protocol::ErrNAK), RollerOutcomeStatus::Refused, false,
       "The press refused the roller change (controller returned NAK (15)). Nothing was retried. Check the panel."},
      {common::Fail(protocol::ErrRetrySignal), RollerOutcomeStatus::Refused, false,
       "The press refused the roller change (controller returned retry signal (16); no retry was sent). Nothing was "
       "retried. Check the panel."},
      {common::Fail(common::Error("no answer within 3 s")), RollerOutcomeStatus::Uncertain, false,
       "The roller change was sent, but the press gave no clear answer: no answer within 3 s. Watching the press for "
       "the new mode."},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the wanted value, so a ReplyVerdict that left its out parameter
    // untouched would fail the case.
    bool nothing = !c.nothingSent;
    RollerVerdict v = ReplyVerdict(c.reply, nothing);
    EXPECT_EQ(v.Status, c.status) << c.message;
    EXPECT_EQ(nothing, c.nothingSent) << c.message;
    EXPECT_EQ(v.Message, c.message);
  }
}

TEST(RollerRulesTest, NewSwitchesFollowTheVerdict) {
  const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  // After t0 come the ack time in ms, the time allowed for the press to show the mode, and the
  // hold. They return below as AckMs 40, deadline t0 + 30s and hold t0 + 10s.
  SwitchStart start{common::Now(), t0, 40, 30s, 10s};
  protocol::Modes shown = AllAuto();
  shown.Ductor[0] = protocol::kModeManual;
  // Unit 1's ductor is switching to AUTO, so MANUAL is a change although the press still shows it.
  const std::vector<RollerSwitch> tracked = {Waiting(1, Roller::Ductor, "AUTO")};
  const std::vector<RollerRequest> requests = {{1, "iform", "AUTO"}, {1, "ductor", "MANUAL"}, {2, "iform", "MANUAL"}};
  RollerTargets t = TargetModes(shown, tracked, requests);

  // A request becomes a switch when its mode differs from the expected one, not from the shown
  // one. Unit 1 iform is AUTO already and is skipped; unit 1 ductor is expected to be AUTO, so
  // MANUAL counts. IDs number the switches made, so the skipped request uses up none and the
  // ductor gets 7.
  auto created = NewSwitches(requests, shown, t, {RollerOutcomeStatus::Sent, "accepted"}, start, 7);
  ASSERT_EQ(created.size(), 2u) << "unit 1's ink form already is AUTO";
  EXPECT_EQ(created[0].ID, 7);
  EXPECT_EQ(created[0].Roller, Roller::Ductor);
  // The press already shows MANUAL, so there is nothing to wait for and the switch starts as Done.
  // It still gets a hold, because the earlier switch to AUTO may yet show up and would then have
  // to be reported as going back.
  EXPECT_EQ(created[0].Status, SwitchStatus::Done);
  EXPECT_EQ(created[0].Message, "The press still showed MANUAL.");
  EXPECT_EQ(created[0].hold, t0 + 10s);
  EXPECT_EQ(created[1].ID, 8);
  EXPECT_EQ(created[1].Status, SwitchStatus::Waiting);
  EXPECT_EQ(created[1].From, "AUTO");
  EXPECT_EQ(created[1].To, "MANUAL");
  EXPECT_EQ(created[1].AckMs, 40);
  EXPECT_EQ(created[1].deadline, t0 + 30s);

  // Without an ack time AckMs becomes -1. The refused verdict ends both new switches with its own
  // message, including the ductor that was Done at once above.
  start.ackMs.reset();
  created = NewSwitches(requests, shown, t, {RollerOutcomeStatus::Refused, "refused by the press"}, start, 1);
  ASSERT_EQ(created.size(), 2u);
  for (const auto& sw : created) {
    EXPECT_EQ(sw.Status, SwitchStatus::Refused);
    EXPECT_EQ(sw.Message, "refused by the press");
    EXPECT_EQ(sw.AckMs, -1);
  }

  // The earlier ductor switch is replaced; a finished one only loses its hold.
  std::vector<RollerSwitch> older = {Waiting(1, Roller::Ductor, "AUTO"), Waiting(2, Roller::IForm, "AUTO")};
  older[1].Status = SwitchStatus::Done;
  older[1].hold = t0;
  // Switches are matched by unit and roller: created holds unit 1 ductor and unit 2 iform, one for
  // each older switch. The hold has to go because a mode shown by the newer change could otherwise
  // be taken for the older switch going back.
  ReplaceSwitches(older, created);
  EXPECT_EQ(older[0].Status, SwitchStatus::Replaced);
  EXPECT_EQ(older[0].Message, "A newer change for this roller was sent.");
  EXPECT_EQ(older[1].Status, SwitchStatus::Done);
  EXPECT_FALSE(older[1].hold);

  RollerSwitch waiting = Waiting(3, Roller::IForm, "AUTO");
  EXPECT_TRUE(StopSwitch(waiting));
  EXPECT_EQ(waiting.Status, SwitchStatus::Stopped);
  EXPECT_EQ(waiting.Message, "Disconnected before the press showed AUTO.");
  EXPECT_FALSE(StopSwitch(older[1])) << "only a waiting switch stops";
}

// StepSwitch takes the latest reading and the present time. A Waiting switch can become Done or
// Timeout, a Done one can become Reverted while its hold runs, and a Refused one stays as it is.
TEST(RollerRulesTest, SwitchTransitionsAtEachRead) {
  const auto sent = std::chrono::steady_clock::time_point{} + 100s;
  auto modes = [](uint8_t unit2Ductor) {
    protocol::Modes m = AllAuto();
    m.Ductor[1] = unit2Ductor;
    return std::optional<protocol::Modes>(m);
  };
  const auto manual = modes(protocol::kModeManual), autoMode = modes(protocol::kModeAuto);
  const std::optional<protocol::Modes> failed;

  RollerSwitch waiting = Waiting(2, Roller::Ductor, "MANUAL");
  waiting.sent = sent;
  waiting.deadline = sent + 30s;
  RollerSwitch held = waiting;
  held.Status = SwitchStatus::Done;
  held.DoneMs = 2500;
  held.hold = sent + 12s;
  // DoneMs 0 means the target already showed when the command was sent, and it selects the other
  // wording for going back.
  RollerSwitch heldAtOnce = held;
  heldAtOnce.DoneMs = 0;
  RollerSwitch refused = waiting;
  refused.Status = SwitchStatus::Refused;

  struct Case {
    const char* name;
    RollerSwitch sw;
    std::optional<protocol::Modes> read;
    Duration after;
    SwitchStatus want;
    std::string message;  // empty: unchanged
  };
  // The target counts before the deadline: at exactly 30 s a reading of MANUAL gives Done, while a
  // failed read gives Timeout. Both limits include their own instant, so at 12 s the hold is over
  // and AUTO no longer counts as going back. Before the deadline a failed read just leaves the
  // switch waiting.
  const Case cases[] = {
      {"target shows", waiting, manual, 3200ms, SwitchStatus::Done, "The press shows MANUAL after 3.2 s."},
      {"not yet", waiting, autoMode, 5s, SwitchStatus::Waiting, ""},
      {"read failed", waiting, failed, 5s, SwitchStatus::Waiting, ""},
      {"deadline, never read", waiting, failed, 30s, SwitchStatus::Timeout,
       "The app could not read the roller modes in the 30.0 s after the command. Nothing was retried. Check the "
       "panel."},
      {"deadline, other mode", waiting, autoMode, 31s, SwitchStatus::Timeout,
       "The press still shows AUTO 31.0 s after the command. Nothing was retried. Check the panel."},
      {"target at the deadline", waiting, manual, 30s, SwitchStatus::Done, "The press shows MANUAL after 30.0 s."},
      {"held and still there", held, manual, 6s, SwitchStatus::Done, ""},
      {"held, went back", held, autoMode, 6s, SwitchStatus::Reverted,
       "The press showed MANUAL after 2.5 s, then went back to AUTO after 6.0 s."},
      {"shown at once, went back", heldAtOnce, autoMode, 6s, SwitchStatus::Reverted,
       "The press still showed MANUAL when the command was sent, then went to AUTO after 6.0 s."},
      {"hold over", held, autoMode, 12s, SwitchStatus::Done, ""},
      {"refused is final", refused, manual, 40s, SwitchStatus::Refused, ""},
  };
  for (const auto& c : cases) {
    RollerSwitch sw = c.sw;
    const std::string before = sw.Message;
    const bool changed = StepSwitch(sw, c.read, sent + c.after, 10s);
    EXPECT_EQ(sw.Status, c.want) << c.name;
    EXPECT_EQ(changed, !c.message.empty()) << c.name;
    EXPECT_EQ(sw.Message, c.message.empty() ? before : c.message) << c.name;
  }

  RollerSwitch done = waiting;
  // The mode shows after 1.5 s, so the hold ends 1.5 + 10 = 11.5 s after the command. At 11.5 s
  // itself the switch is no longer active, which agrees with the "hold over" case above.
  ASSERT_TRUE(StepSwitch(done, manual, sent + 1500ms, 10s));
  EXPECT_EQ(done.DoneMs, 1500);
  EXPECT_EQ(done.hold, sent + 1500ms + 10s);
  EXPECT_TRUE(IsActive(done, sent + 11s));
  EXPECT_FALSE(IsActive(done, sent + 11500ms));
  RollerRecord rec = SwitchRecord(done, common::Now());
  EXPECT_EQ(rec.Kind, RollerRecordKind::Switch);
  EXPECT_EQ(rec.Result, "done");
  EXPECT_EQ(rec.Note, done.Message);
}

// Keys maps a unit number, counted from 1, to that unit's row. Simulation keeps its default, which
// has to be false for the request to agree with Connected().
SendRequest Job(std::map<int, std::vector<int>> keys, int zones = 3) {
  SendRequest req;
  req.Zones = zones;
  req.Keys = std::move(keys);
  req.Port = "COM3";
  return req;
}

// The units and zones passed in are what the press reports now, while Connected() holds what was
// known before. If the two differ, the operator is told to connect again.
TEST(SendRulesTest, KeysAreCheckedAgainstThePress) {
  struct Case {
    const char* name;
    SendRequest req;
    int units, zones;
    std::optional<std::string> want;
  };
  // Keys 0 and 99 pass, 100 and -1 do not. Messages count keys from 1, so the 100 at index 1 is
  // key 2. Each row needs one key per zone, even when the job's own zone count is right.
  const Case cases[] = {
      {"fits", Job({{1, {0, 50, 99}}, {4, {1, 2, 3}}}), 4, 3, std::nullopt},
      {"press swapped", Job({{1, {0, 0, 0}}}), 6, 3,
       "Nothing was sent. The press now reports 6 units and 3 zones (was 4 and 3). Connect again."},
      {"zones differ", Job({{1, {0, 0}}}, 2), 4, 3, "Nothing was sent. The job has 2 zones, the press has 3."},
      {"unit past the press", Job({{5, {0, 0, 0}}}), 4, 3,
       "Nothing was sent. The job uses unit 5, the press has 4 units."},
      {"unit 0", Job({{0, {0, 0, 0}}}), 4, 3, "Nothing was sent. The job uses unit 0, the press has 4 units."},
      {"short row", Job({{2, {0, 0}}}), 4, 3, "Nothing was sent. Unit 2 has 2 keys, the press has 3 zones."},
      {"key above 99", Job({{3, {0, 100, 0}}}), 4, 3, "Nothing was sent. Unit 3 key 2 is 100; keys must be 0..99."},
      {"negative key", Job({{3, {0, 0, -1}}}), 4, 3, "Nothing was sent. Unit 3 key 3 is -1; keys must be 0..99."},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckSendKeys(c.req, Connected(), c.units, c.zones), c.want) << c.name;

  SendRequest req = Job({});
  EXPECT_FALSE(CheckSendState(req, Connected()));
  req.Simulation = true;
  EXPECT_EQ(CheckSendState(req, Connected()),
            "Nothing was sent. The connection changed while the job was being saved. Check the connection and send "
            "again.");
  State switching = Connected();
  switching.RollerSwitching = true;
  EXPECT_EQ(CheckSendState(Job({}), switching),
            "Nothing was sent. A roller switch is still running. Wait until it is finished (at most 30 s), then send "
            "again.");
}

// Transmitted tells whether the press may have received the frame. Among these cases it is false
// just for ErrNothingSent: a NAK answers a frame that arrived, and the other errors leave the
// result open.
TEST(SendRulesTest, FrameErrorsTellWhetherTheFrameLeft) {
  struct Case {
    common::Error err;
    SendStatus status;
    bool transmitted;
    std::string message;
  };
  const Case cases[] = {
      {protocol::ErrNothingSent, SendStatus::Refused, false,
       "Nothing was sent: nothing was sent. Check the cable and connect again."},
      {protocol::ErrNAK, SendStatus::Refused, true,
       "The press refused the values (controller returned NAK (15)). Check the press, then read again."},
      {common::Error("no answer"), SendStatus::Uncertain, true,
       "The values were sent, but the press gave no clear answer: no answer. Check the panel before printing."},
      {serialport::ErrClosed, SendStatus::Uncertain, true,
       "The values were sent, but the press gave no clear answer: " + serialport::ErrClosed.message() +
           ". Check the panel before printing. The port was closed; connect again."},
  };
  for (const auto& c : cases) {
    SendVerdict v = SendErrorVerdict(c.err);
    EXPECT_EQ(v.Status, c.status) << c.message;
    EXPECT_EQ(v.Transmitted, c.transmitted) << c.message;
    EXPECT_EQ(v.Message, c.message);
  }
}

TEST(SendRulesTest, UnusedUnitsGoBackAndMismatchesAreListed) {
  records::Snapshot before;
  before.Keys = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
  before.FR = {10, 20, 30};
  // The result has a row for every unit, so units the job leaves out are filled from the earlier
  // reading: 1 and 3 go back as they were.
  auto sent = KeysToSend(before, {{2, {7, 8, 9}}});
  EXPECT_EQ(sent, (std::vector<std::vector<int>>{{1, 1, 1}, {7, 8, 9}, {3, 3, 3}}));

  records::Snapshot after = before;
  // Keys 1 and 3 still match what was sent, so one key line remains. INK FR is compared with the
  // reading before the send, because the job does not set it.
  after.Keys[1] = {7, 0, 9};
  after.FR[2] = 31;
  EXPECT_EQ(ListMismatches(sent, before.FR, after),
            (std::vector<std::string>{"unit 2 key 2: sent 8, press shows 0", "unit 3 INK FR: kept 30, press shows 31"}));

  // Forty key lines at most; the INK FR lines come on top, wherever they fall.
  records::Snapshot wide;
  wide.Keys.assign(2, std::vector<int>(30, 5));
  wide.FR = {1, 2};
  records::Snapshot shows = wide;
  shows.Keys.assign(2, std::vector<int>(30, 6));
  shows.FR = {0, 0};
  auto lines = ListMismatches(wide.Keys, wide.FR, shows);
  ASSERT_EQ(lines.size(), 42u);
  EXPECT_EQ(lines[30], "unit 1 INK FR: kept 1, press shows 0");
  EXPECT_EQ(lines[40], "unit 2 key 10: sent 5, press shows 6");
  EXPECT_EQ(lines[41], "unit 2 INK FR: kept 2, press shows 0");
  EXPECT_TRUE(ListMismatches(wide.Keys, wide.FR, wide).empty());
}

}  // namespace
}  // namespace inkhaven::press
