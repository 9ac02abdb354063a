/*
 * Drives the controller simulator through its Port interface: a test writes request frames, reads
 * back the raw reply bytes and compares them as upper-case hex or decoded values. A fixture test
 * runs on a clock that moves only when the test changes now_, so switching delays are checked to
 * the nanosecond without sleeping. The operator functions change the simulator from outside the
 * protocol, and the next query shows the effect. The two tests at the end build a simulator
 * without options and so run on its defaults.
 */
#include "protocol/simulator.hpp"

#include <gtest/gtest.h>

#include "common/text.hpp"

namespace inkhaven::protocol {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

// A simulator on a hand-driven clock with a fixed switching delay.
class SimulatorTest : public ::testing::Test {
 protected:
  // Both callbacks capture this and read the members when called, so a test can move now_ or
  // change delay_ after the simulator exists. delays_drawn_ counts the calls, which tells a newly
  // scheduled switch from one that was already pending.
  SimulatorTest() {
    SimulatorOptions o;
    o.now = [this] { return now_; };
    o.switchDelay = [this] {
      ++delays_drawn_;
      return delay_;
    };
    sim_ = NewSimulator(o);
  }

  // Writes a frame and returns what the simulator answers, as hex.
  std::string exchange(uint8_t op, const Bytes& payload = {}) {
    // A refused write comes back as text starting with "error: ", which cannot be mistaken for a
    // hex reply.
    auto w = sim_->Write(*Frame(op, payload));
    if (w.err) return "error: " + w.err->message();
    return readAll();
  }
  // One Read must fetch the whole reply. The longest one here is the values reply of 75 bytes
  // (opcode, length, 72 payload bytes, checksum), well within 512. With nothing waiting the result
  // is an empty string.
  std::string readAll() {
    Bytes out(512);
    auto r = sim_->Read(out);
    out.resize(r.n);
    return common::HexUpper(out);
  }
  // In this reply hex characters 12 and 13 are the byte with the IForm modes, two bits per unit
  // and unit 1 lowest: AA is 10 10 10 10, and A9 is the same with unit 1 at 01.
  std::string modeQuery() { return exchange(0x14); }
  void command(const Modes& m) {
    auto w = sim_->Write(*ModeFrame(m));
    ASSERT_FALSE(w.err) << w.err->message();
    EXPECT_EQ(readAll(), "06");
  }

  // Matches the state a new simulator reports, so a test that changes one slot commands exactly
  // one switch and draws one delay.
  static Modes initialModes() {
    Modes m;
    m.IForm = {2, 2, 2, 2, 0, 0};
    m.Ductor = {2, 2, 2, 2, 0, 0};
    return m;
  }
  // The key rows of a values reply.
  std::vector<std::vector<int>> keys() {
    // Also stores the rollers of the same reply in last_rollers_, so a test must call keys()
    // before it looks at them. The subspan drops opcode and length in front and the checksum at
    // the end, which is 3 bytes in all.
    auto w = sim_->Write(*Frame(0x12, {}));
    Bytes out(512);
    out.resize(sim_->Read(out).n);
    auto v = DecodeValues(std::span(out).subspan(2, out.size() - 3), 4, 16);
    EXPECT_TRUE(v);
    last_rollers_ = v->rollers;
    return v->keys;
  }

  TimePoint now_{};
  Duration delay_ = 5s;
  int delays_drawn_ = 0;
  std::shared_ptr<Port> sim_;
  std::vector<int> last_rollers_;
};

TEST_F(SimulatorTest, AnswersQueriesFromInitialState) {
  // The reply reads as opcode 10, length 3, payload 04 10 (4 units, 16 keys) and checksum 07. The
  // length counts the payload plus the checksum, and the checksum is the XOR of the bytes before
  // it: 10^03^04^10 = 07.
  EXPECT_EQ(exchange(0x10), "1003041007");
  std::string unit1 = "0C0F1215181B1E2124270C0F1215181B";  // 12, 15, ..., 39, 12, ..., 27
  std::string values = exchange(0x12);
  EXPECT_EQ(values.substr(0, 4), "1249");  // 4 + 4 * 17 = 72 payload bytes + checksum
  EXPECT_EQ(values.substr(4, 8), "00000000");
  EXPECT_EQ(values.substr(12, 32), unit1);
  EXPECT_EQ(values.substr(44, 2), "14") << "INK FR of unit 1 is 20";
  auto k = keys();
  EXPECT_EQ(k[1][0], 21) << "each further unit is 9 higher";
  // Key 16 of unit 1 is 27, and unit 4 lies three steps of 9 above it, giving 54.
  EXPECT_EQ(k[3][15], 27 + 27);
  EXPECT_EQ(last_rollers_, (std::vector<int>{20, 30, 20, 20}));
  EXPECT_EQ(exchange(0x13).substr(0, 4), "1349") << "the alternate query answers with its own opcode";
  EXPECT_EQ(modeQuery(), "14090000C069AA00AA00B4");
}

TEST_F(SimulatorTest, RefusesBadFrames) {
  struct Case {
    Bytes frame;
    const char* error;
  };
  // The raw frames each break one rule. 10 00 10 has a matching XOR, but its length leaves no room
  // for the checksum. 10 02 12 announces two bytes and brings one. 10 01 10 has the right length,
  // but its checksum should be 11. The frames built by helpers are well formed and fail on opcode,
  // payload size or dimensions instead.
  const std::vector<Case> cases = {
      {{0x10, 0x01}, "simulator received an invalid frame length"},
      {{0x10, 0x00, 0x10}, "simulator received an invalid frame length"},
      {{0x10, 0x02, 0x12}, "simulator received an invalid frame length"},
      {{0x10, 0x01, 0x10}, "controller reply checksum is invalid"},
      {*Frame(0x11, {}), "simulator does not support opcode 11"},
      {*Frame(0x10, Bytes{1}), "configuration query has unexpected data"},
      {*Frame(0x12, Bytes{1}), "values query has unexpected data"},
      {*Frame(0x14, Bytes{1}), "mode query has unexpected data"},
      {*Frame(0x4D, Bytes{1, 2, 3}), "4D needs 4 data bytes"},
      {*AbsoluteFrame(std::vector<std::vector<int>>(3, std::vector<int>(16, 1)), {1, 1, 1}),
       "simulator needs all 4 units and 16 keys per unit"},
      {*AbsoluteFrame(std::vector<std::vector<int>>(4, std::vector<int>(15, 1)), {1, 1, 1, 1}),
       "simulator needs all 4 units and 16 keys per unit"},
  };
  auto before = keys();
  for (const auto& c : cases) {
    auto w = sim_->Write(c.frame);
    EXPECT_EQ(w.n, 0);
    ASSERT_TRUE(w.err) << c.error;
    EXPECT_EQ(w.err->message(), c.error);
    EXPECT_EQ(readAll(), "") << "a refused frame has no reply";
  }
  EXPECT_EQ(keys(), before) << "refused B9 frames change nothing";
  EXPECT_TRUE(common::Is(*sim_->Write(Bytes{0x10, 0x01, 0x10}).err, ErrBadChecksum));
}

TEST_F(SimulatorTest, AbsoluteFrameReplacesKeysAndRollers) {
  // All keys are zero but one, so a swap of unit and key index would show up in the comparison.
  std::vector<std::vector<int>> k(4, std::vector<int>(16, 0));
  k[2][5] = 77;
  ASSERT_FALSE(sim_->Write(*AbsoluteFrame(k, {1, 2, 3, 4})).err);
  EXPECT_EQ(readAll(), "06");
  EXPECT_EQ(keys(), k);
  EXPECT_EQ(last_rollers_, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(SimulatorTest, OperatorAdjustClampsAndChecksRange) {
  // Unit and zone count from 1. The first key starts at 12, so +200 stops at the upper limit 99,
  // and -200 from there stops at 0.
  ASSERT_TRUE(SimulatorAdjust(*sim_, 1, 1, +200));
  EXPECT_EQ(keys()[0][0], 99);
  ASSERT_TRUE(SimulatorAdjust(*sim_, 1, 1, -200));
  EXPECT_EQ(keys()[0][0], 0);
  ASSERT_TRUE(SimulatorAdjust(*sim_, 4, 16, 3));
  EXPECT_EQ(keys()[3][15], 57);
  EXPECT_EQ(SimulatorAdjust(*sim_, 5, 1, 1).error().message(), "unit 5 zone 1 is outside the simulator");
  EXPECT_EQ(SimulatorAdjust(*sim_, 1, 17, 1).error().message(), "unit 1 zone 17 is outside the simulator");
  EXPECT_EQ(SimulatorAdjust(*sim_, 0, 1, 1).error().message(), "unit 0 zone 1 is outside the simulator");
}

TEST_F(SimulatorTest, RestartZeroesKeysOnly) {
  ASSERT_TRUE(SimulatorRestart(*sim_));
  for (const auto& row : keys())
    for (int v : row) EXPECT_EQ(v, 0);
  EXPECT_EQ(last_rollers_, (std::vector<int>{20, 30, 20, 20}));
  EXPECT_EQ(modeQuery(), "14090000C069AA00AA00B4") << "modes are kept";
}

TEST_F(SimulatorTest, OperatorFunctionsRefuseOtherPorts) {
  // Implements just enough of Port to be passed to the operator functions, which accept any Port
  // and must report an error for one that is not a simulator.
  class OtherPort : public Port {
    common::Result<void> Close() override { return common::Ok(); }
    IoResult Read(std::span<uint8_t>) override { return {}; }
    common::Result<void> ResetInput() override { return common::Ok(); }
    IoResult Write(std::span<const uint8_t>) override { return {}; }
  } other;
  EXPECT_EQ(SimulatorAdjust(other, 1, 1, 1).error().message(), "not a simulator");
  EXPECT_EQ(SimulatorRestart(other).error().message(), "not a simulator");
}

TEST_F(SimulatorTest, RollerSwitchesAfterDelay) {
  Modes m = initialModes();
  m.IForm[0] = kModeManual;
  command(m);
  EXPECT_EQ(delays_drawn_, 1);
  EXPECT_EQ(modeQuery().substr(12, 2), "AA") << "still AUTO until the delay passed";
  // One nanosecond before the deadline the old mode must still show. At exactly 5 s the new one
  // must, so the limit itself counts as passed.
  now_ += delay_ - 1ns;
  EXPECT_EQ(modeQuery().substr(12, 2), "AA");
  now_ += 1ns;
  EXPECT_EQ(modeQuery().substr(12, 2), "A9") << "unit 1 IForm now MANUAL";
}

TEST_F(SimulatorTest, RepeatedTargetKeepsDelayAndShownModeTakesEffectAtOnce) {
  Modes m = initialModes();
  m.IForm[0] = kModeManual;
  command(m);
  now_ += 3s;
  command(m);  // same target again
  EXPECT_EQ(delays_drawn_, 1) << "a repeated command does not restart the delay";
  // This is 5 s after the first command but only 2 s after the repeat. A restarted delay would end
  // at 8 s and still show AA here.
  now_ += 2s;
  EXPECT_EQ(modeQuery().substr(12, 2), "A9") << "switched 5 s after the first command";

  // Back to AUTO while it shows MANUAL, then MANUAL again before the switch:
  // the slot shows MANUAL, so the pending change is cancelled at once.
  m.IForm[0] = kModeAuto;
  command(m);
  m.IForm[0] = kModeManual;
  command(m);
  // Well past the cancelled switch to AUTO. The count of 2 covers the first MANUAL and the AUTO
  // command; the cancelling command drew none.
  now_ += 10s;
  EXPECT_EQ(modeQuery().substr(12, 2), "A9");
  EXPECT_EQ(delays_drawn_, 2);
}

TEST(Simulator, DefaultDelayIsNotImmediate) {
  // Without options: the real clock and a random delay of at least 2 s, so a
  // switch commanded now is not visible at once.
  auto sim = NewSimulator();
  Modes m;
  m.IForm = {1, 2, 2, 2, 0, 0};
  m.Ductor = {2, 2, 2, 2, 0, 0};
  ASSERT_FALSE(sim->Write(*ModeFrame(m)).err);
  ASSERT_FALSE(sim->Write(*Frame(0x14, {})).err);
  Bytes out(64);
  // Both replies are still queued, so one Read returns the acknowledgement 06 followed by the mode
  // reply.
  out.resize(sim->Read(out).n);
  EXPECT_EQ(common::HexUpper(out),
            "06"
            "14090000C069AA00AA00B4");
}

TEST(Simulator, ClosedSimulatorRefusesEverythingButClose) {
  auto sim = NewSimulator();
  // Leaves a reply unread on purpose: after Close even waiting bytes are withheld and Read reports
  // the closed pipe. A second Close still succeeds.
  ASSERT_FALSE(sim->Write(*Frame(0x10, {})).err);
  ASSERT_TRUE(sim->Close());
  EXPECT_TRUE(sim->Close());
  uint8_t b[4];
  EXPECT_EQ(sim->Read(b).err->message(), "io: read/write on closed pipe");
  EXPECT_EQ(sim->Write(*Frame(0x10, {})).err->message(), "io: read/write on closed pipe");
  EXPECT_EQ(sim->ResetInput().error().message(), "io: read/write on closed pipe");
}

}  // namespace
}  // namespace inkhaven::protocol
