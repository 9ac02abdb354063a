/*
 * Checks the byte format and the request rules of the press protocol, comparing frames as hex and
 * errors as exact message text. The free functions that build frames and decode payloads are
 * tested first, directly. The Client is then tested over a ScriptedPort, which holds the answers
 * and the written frames, while a trace callback records what went each way. Throughout, a failure
 * before the write must carry ErrNothingSent, and one after it must not, because the press may
 * have acted on the bytes. LatePort adds real delays, to show that a reply past its deadline is
 * not taken as the answer to a later query.
 */
#include "protocol/protocol.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "protocol/scripted_port.hpp"

namespace inkhaven::protocol {
namespace {

using test::ScriptedPort;

// Spaces are dropped first, so test data can be grouped freely; the digits are then read in pairs,
// and a lone last digit is ignored.
Bytes hex(std::string_view s) {
  Bytes out;
  std::string digits;
  for (char c : s)
    if (c != ' ') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(std::stoi(digits.substr(i, 2), nullptr, 16));
  return out;
}
std::string hexOf(const Bytes& b) { return common::HexUpper(b); }
// A success gives "", so comparing with "" asserts that there was no error.
std::string errOf(const common::Result<Bytes>& r) { return r ? "" : r.error().message(); }

// The length byte counts the payload and the checksum, and the checksum is the XOR of the bytes
// before it. For payload 0410 the length is 3, and 10^03^04^10 = 07 gives 1003041007.
TEST(Frame, BuildsOpcodeLengthPayloadChecksum) {
  struct Case {
    uint8_t op;
    const char* payload;
    const char* frame;
  };
  const Case cases[] = {
      {0x10, "", "100111"}, {0x12, "", "120113"},         {0x13, "", "130112"},
      {0x14, "", "140115"}, {0x10, "0410", "1003041007"},
  };
  for (const auto& c : cases) {
    auto f = Frame(c.op, hex(c.payload));
    ASSERT_TRUE(f);
    EXPECT_EQ(hexOf(*f), c.frame);
  }
  // 254 payload bytes plus the checksum make length 255, the most one byte can hold; one more
  // payload byte would not fit.
  EXPECT_TRUE(Frame(0x12, Bytes(254, 0)));
  EXPECT_EQ(errOf(Frame(0x12, Bytes(255, 0))), "payload has 255 bytes; maximum is 254");
}

// The first byte gives the units in its low three bits and the second gives the zones: 0C & 7 = 4
// units, 17 hex = 23 zones. Bytes after the second are ignored, as the row with 00FF shows.
TEST(DecodeConfiguration, CountsAndLimits) {
  struct Case {
    const char* payload;
    int units, zones;
    const char* error;
  };
  const Case cases[] = {
      {"0410", 4, 16, ""},
      {"0C10", 4, 16, ""},  // only the low three bits count
      {"061700FF", 6, 23, ""},
      {"0010", 0, 0, "unsupported configuration: 0 units, 16 zones (expected 1–6 units and 1–23 zones)"},
      {"0710", 0, 0, "unsupported configuration: 7 units, 16 zones (expected 1–6 units and 1–23 zones)"},
      {"0400", 0, 0, "unsupported configuration: 4 units, 0 zones (expected 1–6 units and 1–23 zones)"},
      {"0418", 0, 0, "unsupported configuration: 4 units, 24 zones (expected 1–6 units and 1–23 zones)"},
      {"04", 0, 0, "controller reply is malformed: configuration needs at least two data bytes"},
  };
  for (const auto& c : cases) {
    auto got = DecodeConfiguration(hex(c.payload));
    // An empty error text marks a row that must succeed. The continue keeps a refused row away
    // from the checks that dereference the result.
    if (*c.error) {
      ASSERT_FALSE(got) << c.payload;
      EXPECT_EQ(got.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << c.payload << ": " << got.error().message();
    EXPECT_EQ(got->units, c.units);
    EXPECT_EQ(got->zones, c.zones);
  }
  EXPECT_TRUE(common::Is(DecodeConfiguration(hex("04")).error(), ErrMalformed));
}

// The payload is four leading bytes, which are not returned, then for each unit its keys followed
// by its roller. With 2 units and 2 zones that is 4 + 2 * (2 + 1) = 10 bytes, so 0A 14 1E gives
// keys 10 and 20 and roller 30.
TEST(DecodeValues, SplitsUnitsAndRollers) {
  auto v = DecodeValues(hex("AABBCCDD 0A14 1E  282F 32"), 2, 2);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->keys, (std::vector<std::vector<int>>{{10, 20}, {40, 47}}));
  EXPECT_EQ(v->rollers, (std::vector<int>{30, 50}));

  auto short_by_one = DecodeValues(hex("AABBCCDD 0A14 1E 282F"), 2, 2);
  ASSERT_FALSE(short_by_one);
  EXPECT_EQ(short_by_one.error().message(), "controller reply is malformed: values need 10 data bytes; got 9");
  EXPECT_TRUE(common::Is(short_by_one.error(), ErrMalformed));
  // Four bytes are exactly the length that 0 units would need (4 + 0 * 17), so a length check
  // alone would let this through.
  EXPECT_FALSE(DecodeValues(hex("00000000"), 0, 16)) << "counts are checked first";
}

// Unlike a values reply, the B9 payload has no leading bytes: keys 0A 14 and roller 1E follow the
// length directly, and B9^04^0A^14^1E = BD closes the frame.
TEST(AbsoluteFrame, BuildsAndRefusesInOrder) {
  auto f = AbsoluteFrame({{10, 20}}, {30});
  ASSERT_TRUE(f);
  EXPECT_EQ(hexOf(*f), "B9040A141EBD");

  struct Case {
    std::vector<std::vector<int>> keys;
    std::vector<int> rollers;
    const char* error;
  };
  // Each bad input has its own message, with units and zones counted from 1. No units at all gets
  // the first message rather than the one about unsupported counts. The zone count is taken from
  // unit 1, so a shorter unit 2 is the one reported. Values such as -1, 256 and 300 must be
  // refused, since narrowing them to a byte would send a different value.
  const std::vector<Case> cases = {
      {{}, {}, "at least one complete unit is required"},
      {{std::vector<int>(24, 0)},
       {0},
       "unsupported configuration: 1 units, 24 zones (expected 1–6 units and 1–23 zones)"},
      {{{1, 2}, {3, 4}}, {0}, "each unit needs its unchanged roller byte"},
      {{{1, 2}, {3}}, {0, 0}, "unit 2 has 1 keys; expected 2"},
      {{{1, 2}, {3, 256}}, {0, 0}, "unit 2 zone 2 value is outside the raw byte range"},
      {{{-1, 2}}, {0}, "unit 1 zone 1 value is outside the raw byte range"},
      {{{1, 2}, {3, 4}}, {0, 300}, "unit 2 roller is outside the raw byte range"},
  };
  for (const auto& c : cases) EXPECT_EQ(errOf(AbsoluteFrame(c.keys, c.rollers)), c.error);
}

// A client over a scripted port that records its trace as "TX 100111 (note)".
class ClientTest : public ::testing::Test {
 protected:
  // The default member initializers have run by the time this body does, so port_ exists when the
  // client is built on it.
  ClientTest() { UseTimeout(std::chrono::milliseconds(200)); }
  // A fresh client over the same port, waiting `timeout` for each reply.
  void UseTimeout(Duration timeout) {
    // Only the client is replaced. Scripted answers, the written frames and trace_ carry over, so
    // a test may change the timeout without losing them.
    client_ =
        std::make_unique<Client>(port_, timeout, [this](std::string_view dir, Bytes bytes, std::string_view note) {
          // With no bytes the hex part is empty, which leaves two spaces after the direction; the
          // tests for silence and for a failed write rely on that.
          trace_.push_back(fmt::format("{} {} ({})", dir, hexOf(bytes), note));
        });
  }
  std::shared_ptr<ScriptedPort> port_ = std::make_shared<ScriptedPort>();
  std::unique_ptr<Client> client_;
  std::vector<std::string> trace_;
};

TEST_F(ClientTest, QueryReturnsPayloadAndTracesBothWays) {
  port_->Answer(0x10, hex("1003041007"));
  auto got = client_->Query(0x10);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(hexOf(*got), "0410");
  EXPECT_EQ(trace_, (std::vector<std::string>{"TX 100111 (one frame sent)", "RX 1003041007 (reply received)"}));
}

// 4D is a command that changes modes, so Query must refuse it before anything reaches the port or
// the trace.
TEST_F(ClientTest, QueryOnlyForTheFourQueries) {
  auto got = client_->Query(0x4D);
  EXPECT_EQ(errOf(got), "query opcode 4D is not enabled");
  EXPECT_TRUE(port_->Written().empty());
  EXPECT_TRUE(trace_.empty());
}

// The search for the reply's opcode covers 1024 bytes: after 1023 strays the opcode is byte 1024
// and is still found. The filler EE differs from the opcode 12, so it cannot be taken for the
// start of a reply.
TEST_F(ClientTest, StrayBytesBeforeReplyAreSkippedUpToTheLimit) {
  Bytes strays(1023, 0xEE);
  Bytes reply = strays;
  for (uint8_t b : hex("120113")) reply.push_back(b);
  port_->Answer(0x12, reply);
  auto found = client_->Query(0x12);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_TRUE(found->empty()) << "length 1 is an empty payload";

  // One stray more puts the opcode at byte 1025, past the limit.
  Bytes too_many(1024, 0xEE);
  for (uint8_t b : hex("120113")) too_many.push_back(b);
  port_->Answer(0x12, too_many);
  auto lost = client_->Query(0x12);
  ASSERT_FALSE(lost);
  EXPECT_TRUE(lost.error().same(ErrTooManyBytes)) << "returned as it is, not wrapped";
}

TEST_F(ClientTest, MalformedAndCorruptReplies) {
  // A length of 0 cannot occur in a valid frame, since the checksum alone makes it 1.
  port_->Answer(0x10, hex("1000"));
  auto zero = client_->Query(0x10);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(), "controller reply is malformed: zero length");
  EXPECT_TRUE(common::Is(zero.error(), ErrMalformed));

  trace_.clear();
  // The bytes now XOR to 10^03^04^11 = 06, while the frame still ends in 07.
  port_->Answer(0x10, hex("1003041107"));  // one bit flipped
  auto flipped = client_->Query(0x10);
  ASSERT_FALSE(flipped);
  EXPECT_TRUE(common::Is(flipped.error(), ErrBadChecksum));
  ASSERT_EQ(trace_.size(), 2u);
  EXPECT_EQ(trace_[1], "RX 1003041107 (controller reply checksum is invalid)") << "every byte received is traced";
}

TEST_F(ClientTest, SilentPortTimesOutWithEmptyRxTrace) {
  UseTimeout(std::chrono::milliseconds(30));
  auto start = std::chrono::steady_clock::now();
  auto got = client_->Query(0x12);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "read query 12 reply: controller reply timed out");
  EXPECT_TRUE(common::Is(got.error(), ErrReplyTimedOut));
  // The query was written before the wait began, so the timeout must not claim that nothing was
  // sent.
  EXPECT_FALSE(common::Is(got.error(), ErrNothingSent));
  EXPECT_EQ(trace_.back(), "RX  (read query 12 reply: controller reply timed out)");
}

// Length 05 announces five more bytes, checksum included, and only 01 02 arrive, hence 2/5.
TEST_F(ClientTest, ReplyCutShortNamesTheByteReached) {
  UseTimeout(std::chrono::milliseconds(30));
  port_->Answer(0x12, hex("1205 0102"));
  auto got = client_->Query(0x12);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "read query 12 body (2/5 bytes): controller reply timed out");
}

// A failing port must not look like a silent one: the cause stays recognisable under the added
// text.
TEST_F(ClientTest, ReadErrorDuringReplyIsWrapped) {
  port_->FailReads(serialport::ErrClosed);
  auto got = client_->Query(0x14);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "read query 14 reply: serial port is closed");
  EXPECT_TRUE(common::Is(got.error(), serialport::ErrClosed));
}

// A single byte answers B9: 06 accepts, 15 refuses and 16 asks for a retry, which is reported and
// left to the caller. Stray bytes before the answer are skipped as they are for queries, under the
// same limit of 1024.
TEST_F(ClientTest, SendAbsoluteAnswers) {
  struct Case {
    const char* answer;
    const char* error;  // "" for success
  };
  const Case cases[] = {
      {"06", ""},
      {"EEEE06", ""},
      {"15", "controller returned NAK (15)"},
      {"16", "controller returned retry signal (16); no retry was sent"},
  };
  for (const auto& c : cases) {
    port_->Answer(0xB9, hex(c.answer));
    auto got = client_->SendAbsolute({{10, 20}}, {30});
    EXPECT_EQ(got ? "" : got.error().message(), c.error) << c.answer;
    EXPECT_EQ(hexOf(port_->Written().back()), "B9040A141EBD");
  }
  port_->Answer(0xB9, hex("15"));
  EXPECT_TRUE(common::Is(client_->SendAbsolute({{1}}, {1}).error(), ErrNAK));
  port_->Answer(0xB9, Bytes(1024, 0xEE));
  EXPECT_TRUE(common::Is(client_->SendAbsolute({{1}}, {1}).error(), ErrTooManyBytes));
}

// The frame went out but no answer came, so the press may or may not have taken the new keys. The
// error says so, and a caller must not treat it as an unchanged press.
TEST_F(ClientTest, SilentControllerAfterB9LeavesOutcomeOpen) {
  UseTimeout(std::chrono::milliseconds(30));
  auto got = client_->SendAbsolute({{10, 20}}, {30});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "B9 acceptance unknown: controller reply timed out");
  EXPECT_FALSE(common::Is(got.error(), ErrNothingSent));
}

TEST_F(ClientTest, BadKeysAreNothingSent) {
  auto got = client_->SendAbsolute({{10, 256}}, {30});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "unit 1 zone 2 value is outside the raw byte range: nothing was sent");
  EXPECT_TRUE(common::Is(got.error(), ErrNothingSent));
  EXPECT_TRUE(port_->Written().empty());
}

// A missing port and a failed input reset both end the request before the write. The reset error
// matches ErrNothingSent and its own cause at once, so callers can test for either.
TEST_F(ClientTest, WhatHappensBeforeTheWriteIsNothingSent) {
  Client no_port(nullptr, Duration::zero(), {});
  auto none = no_port.Query(0x10);
  EXPECT_EQ(errOf(none), "no serial port is connected: nothing was sent");
  EXPECT_TRUE(common::Is(none.error(), ErrNothingSent));

  common::Error stuck("discard old input: device gone");
  port_->FailReset(stuck);
  auto reset = client_->Query(0x10);
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().message(), "clear previous input: discard old input: device gone: nothing was sent");
  EXPECT_TRUE(common::Is(reset.error(), ErrNothingSent));
  EXPECT_TRUE(common::Is(reset.error(), stuck));
  EXPECT_TRUE(port_->Written().empty());
}

// Two of the three bytes left, so the press may have seen part of a frame. The trace shows just
// the bytes the port accepted, 1001, not the whole frame.
TEST_F(ClientTest, ShortWriteIsNotNothingSent) {
  port_->ShortWrite(2);
  auto got = client_->Query(0x10);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "write incomplete: 2 of 3 bytes; short write; no retry sent: short write");
  EXPECT_TRUE(common::Is(got.error(), ErrShortWrite));
  EXPECT_FALSE(common::Is(got.error(), ErrNothingSent));
  EXPECT_EQ(trace_, (std::vector<std::string>{"TX 1001 (write incomplete: 2 of 3 bytes; short write; no retry sent)"}));

  trace_.clear();
  common::Error closed = serialport::detail::UncertainWrite("/dev/ttyUSB0", common::Error("output did not drain"));
  // Here no byte is accepted and the port reports an error of its own, which must survive the
  // wrapping.
  port_->ShortWrite(0, closed);
  auto failed = client_->SendAbsolute({{1}}, {1});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(common::Is(failed.error(), serialport::ErrClosed)) << "a port that closed itself stays recognisable";
  EXPECT_EQ(trace_.front().substr(0, 4), "TX  ");
}

TEST_F(ClientTest, SendModesAckOrFramedReply) {
  // Each mode takes two bits, with unit 1 in the lowest: four units at 2 pack to AA, and slots 5
  // and 6 go in the next byte. IForm comes before Ductor, giving AA00 AA00.
  Modes modes;
  modes.IForm = {2, 2, 2, 2, 0, 0};
  modes.Ductor = {2, 2, 2, 2, 0, 0};
  port_->Answer(0x4D, hex("06"));
  auto ack = client_->SendModes(modes);
  ASSERT_TRUE(ack) << ack.error().message();
  EXPECT_TRUE(ack->Ack);
  EXPECT_FALSE(ack->Framed);
  EXPECT_EQ(hexOf(port_->Written().back()), "4D05AA00AA0048");

  // bytes 0-2 undecoded, then IForm unit 1 MANUAL, Ductor all AUTO on 1-4
  auto framed_reply = *Frame(0x4D, hex("000000 0100 AA00"));
  port_->Answer(0x4D, framed_reply);
  auto framed = client_->SendModes(modes);
  ASSERT_TRUE(framed) << framed.error().message();
  EXPECT_FALSE(framed->Ack);
  ASSERT_TRUE(framed->Framed);
  EXPECT_EQ(framed->Framed->IForm, (std::array<uint8_t, 6>{1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(framed->Framed->Ductor, (std::array<uint8_t, 6>{2, 2, 2, 2, 0, 0}));

  // Flipping the last byte spoils only the checksum. The command had already been sent, so the
  // error reads as acceptance unknown.
  framed_reply.back() ^= 1;
  port_->Answer(0x4D, framed_reply);
  auto corrupt = client_->SendModes(modes);
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().message(), "4D acceptance unknown: controller reply checksum is invalid");
  EXPECT_TRUE(common::Is(corrupt.error(), ErrBadChecksum));

  // This frame has a valid checksum but too little data, so it is the length check that refuses
  // it.
  port_->Answer(0x4D, *Frame(0x4D, hex("0000")));
  auto short_reply = client_->SendModes(modes);
  ASSERT_FALSE(short_reply);
  EXPECT_EQ(short_reply.error().message(),
            "4D acceptance unknown: controller reply is malformed: 4D reply needs 7 data bytes; got 2");

  port_->Answer(0x4D, hex("16"));
  EXPECT_TRUE(common::Is(client_->SendModes(modes).error(), ErrRetrySignal));

  // Index 5 is reported as slot 6. The mode is checked before the write, so this is a nothing-sent
  // error.
  modes.IForm[5] = kModeRaw3;
  auto raw = client_->SendModes(modes);
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().message(), "slot 6 has a mode that cannot be sent (raw 3): nothing was sent");
  EXPECT_TRUE(common::Is(raw.error(), ErrNothingSent));
}

// A press that answers each frame after its own delay: the reply to the n-th
// frame (from 1) is a values reply whose first byte is n, readable once its
// time has come. Discarding input drops only what has arrived, as a serial
// driver does.
class LatePort : public Port {
 public:
  explicit LatePort(std::vector<Duration> delays) : delays_(std::move(delays)) {}

  common::Result<void> Close() override { return common::Ok(); }
  // Never blocks: when nothing has arrived it returns 0 bytes without an error, and the caller has
  // to ask again until its deadline.
  IoResult Read(std::span<uint8_t> buf) override {
    std::lock_guard lock(mu_);
    arrive();
    size_t n = 0;
    while (n < buf.size() && !input_.empty()) {
      buf[n++] = input_.front();
      input_.erase(input_.begin());
    }
    return {static_cast<long>(n), std::nullopt};
  }
  // Replies still in pending_ survive the reset, so clearing the input before a request is not
  // enough to get rid of a late answer.
  common::Result<void> ResetInput() override {
    std::lock_guard lock(mu_);
    arrive();
    input_.clear();
    return common::Ok();
  }
  IoResult Write(std::span<const uint8_t> data) override {
    std::lock_guard lock(mu_);
    uint8_t n = static_cast<uint8_t>(++frames_);
    // Frames beyond the end of the delay list are answered at once.
    Duration delay = frames_ <= delays_.size() ? delays_[frames_ - 1] : Duration::zero();
    Bytes payload{n, 0, 0, 0};
    pending_.push_back({std::chrono::steady_clock::now() + delay, *Frame(0x12, payload)});
    return {static_cast<long>(data.size()), std::nullopt};
  }

 private:
  // The caller must hold mu_, which is not recursive. Replies that are due move over whole, in the
  // order their frames were written.
  void arrive() {
    auto now = std::chrono::steady_clock::now();
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->first > now) {
        ++it;
        continue;
      }
      input_.insert(input_.end(), it->second.begin(), it->second.end());
      it = pending_.erase(it);
    }
  }
  std::mutex mu_;
  std::vector<Duration> delays_;
  size_t frames_ = 0;
  std::vector<std::pair<std::chrono::steady_clock::time_point, Bytes>> pending_;
  Bytes input_;
};

// Queries 1, 2 and 4 time out. Query 2 meets and drops reply 1 before it writes, query 3 drops
// reply 2 and query 5 drops reply 4, so the prompt replies to 3 and 5 are read on a clean line.
TEST(LateReplies, EveryAnswerIsTheReplyToItsOwnQuery) {
  using namespace std::chrono_literals;
  // Deadline 200 ms; the replies to queries 1, 2 and 4 come 300 ms after
  // their query, so each lands inside the next query's wait for a quiet line
  // (which sees late bytes from the deadline to twice the deadline), 100 ms
  // from either edge.
  auto port = std::make_shared<LatePort>(std::vector<Duration>{300ms, 300ms, 0ms, 300ms, 0ms});
  std::vector<std::string> trace;
  Client client(port, 200ms, [&](std::string_view dir, Bytes bytes, std::string_view note) {
    trace.push_back(fmt::format("{} {} ({})", dir, hexOf(bytes), note));
  });
  std::vector<int> answered;
  for (int query = 1; query <= 5; ++query) {
    auto got = client.Query(0x12);
    if (!got) {
      EXPECT_TRUE(common::Is(got.error(), ErrReplyTimedOut)) << got.error().message();
      continue;
    }
    ASSERT_FALSE(got->empty());
    // Each query writes one frame, so the frame number in the first payload byte equals the query
    // number. A stale reply would show a lower one.
    EXPECT_EQ((*got)[0], query) << "query " << query << " took the reply to query " << int((*got)[0]);
    answered.push_back(query);
  }
  EXPECT_EQ(answered, (std::vector<int>{3, 5})) << "the prompt replies are still taken";
  EXPECT_NE(std::find(trace.begin(), trace.end(), "RX 12050100000016 (late bytes dropped before the next request)"),
            trace.end())
      << "the late reply is dropped and traced";
}

TEST_F(ClientTest, LineThatNeverGoesQuietIsNothingSent) {
  UseTimeout(std::chrono::milliseconds(30));
  // The wait for a quiet line applies after an unanswered request, so one has to fail first.
  ASSERT_FALSE(client_->Query(0x12)) << "no answer: the line is not trusted";
  std::atomic<bool> stop{false};
  std::thread chatter([&] {
    while (!stop) {
      port_->Feed(hex("EE"));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const size_t writes = port_->Written().size();
  auto got = client_->Query(0x12);
  // The thread is stopped and joined before any ASSERT, because an early return with it still
  // joinable would terminate the program.
  stop = true;
  chatter.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "the line did not go quiet after an unanswered request: nothing was sent");
  EXPECT_TRUE(common::Is(got.error(), ErrNothingSent));
  EXPECT_EQ(port_->Written().size(), writes) << "nothing written";
}

// Drain listens for the given time without sending a request, so silence is a normal result with
// no bytes and no error.
TEST_F(ClientTest, DrainCollectsUnrequestedBytes) {
  port_->Feed(hex("0102FF"));
  auto got = client_->Drain(std::chrono::milliseconds(20));
  EXPECT_EQ(hexOf(got.bytes), "0102FF");
  EXPECT_FALSE(got.err);
  EXPECT_EQ(trace_, (std::vector<std::string>{"RX 0102FF (bytes without a request)"}));

  trace_.clear();
  EXPECT_TRUE(client_->Drain(std::chrono::milliseconds(10)).bytes.empty());
  EXPECT_TRUE(trace_.empty()) << "nothing arrived, nothing traced";

  port_->FailReads(serialport::ErrClosed);
  // The five seconds are only an upper bound; the read error has to end the wait at once.
  auto failed = client_->Drain(std::chrono::seconds(5));
  ASSERT_TRUE(failed.err) << "a read error ends the drain early";
  EXPECT_TRUE(common::Is(*failed.err, serialport::ErrClosed));

  Client no_port(nullptr, Duration::zero(), {});
  auto none = no_port.Drain(std::chrono::milliseconds(1));
  ASSERT_TRUE(none.err);
  EXPECT_EQ(none.err->message(), "no serial port is connected");
  // Drain has no request to send, so its error for a missing port is the plain text without the
  // nothing-sent mark that Query adds.
  EXPECT_FALSE(common::Is(*none.err, ErrNothingSent));
}

}  // namespace
}  // namespace inkhaven::protocol
