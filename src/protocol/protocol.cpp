// Frames, reply decoding and the exchange client.
#include "protocol/protocol.hpp"

#include <algorithm>
#include <expected>
#include <thread>

#include "protocol/internal.hpp"
#include "protocol/wire.hpp"

namespace inkhaven::protocol {

using internal::decodeModeReply;
using internal::validCounts;

using common::Error;
using common::Result;
using SteadyClock = std::chrono::steady_clock;

// Builds checksummed frames, decodes replies and runs one request at a time on the serial port.
// Each exchange takes mu_, lets settle wait until late bytes have stopped, fixes its deadline,
// writes one frame and reads the answer through a Stream. The flag untrusted_ links the exchanges:
// write sets it, and a complete answer clears it, so a request that ended unclearly makes the next
// one wait for a quiet line first. Errors raised before the port's Write is called carry
// ErrNothingSent, which lets a caller tell a request that did not go out from one the press may
// have acted on. A request is not repeated here after a failure.
const Error ErrReplyTimedOut("controller reply timed out");
const Error ErrNAK("controller returned NAK (15)");
const Error ErrRetrySignal("controller returned retry signal (16); no retry was sent");
const Error ErrBadChecksum("controller reply checksum is invalid");
const Error ErrMalformed("controller reply is malformed");
const Error ErrTooManyBytes("too many unexpected bytes before the controller reply");
const Error ErrNothingSent("nothing was sent");
const Error ErrShortWrite("short write");

namespace {

// Stands in when timeout_ is zero or negative.
constexpr Duration kDefaultTimeout = std::chrono::seconds(3);
constexpr auto kReplyPoll = std::chrono::milliseconds(1);
constexpr auto kDrainPause = std::chrono::milliseconds(5);
constexpr size_t kDrainChunk = 64;

// "%w: %w": a text made of two errors that stays recognisable as both.
Error both(const Error& first, const Error& second) {
  return Error::Wrap(fmt::format("{}: {}", first, second), Error::Join({first, second}));
}

}  // namespace

Result<Bytes> Frame(uint8_t opcode, std::span<const uint8_t> payload) {
  if (payload.size() > wire::kMaxPayload) {
    return common::Failf("payload has {} bytes; maximum is {}", payload.size(), wire::kMaxPayload);
  }
  // Layout is opcode, length, payload, checksum. The length counts the payload plus the checksum
  // byte, so a frame without payload has length 1: opcode 4D alone gives 4D 01 4C, since 4D XOR 01
  // is 4C.
  Bytes f;
  f.reserve(payload.size() + wire::kFrameOverhead);
  f.push_back(opcode);
  f.push_back(static_cast<uint8_t>(payload.size() + 1));
  f.insert(f.end(), payload.begin(), payload.end());
  uint8_t sum = 0;
  for (uint8_t b : f) sum ^= b;
  f.push_back(sum);
  return f;
}

namespace internal {
Result<void> validCounts(int units, int zones) {
  // Decoders call this before sizing or slicing a payload, so the arithmetic that follows works
  // with small positive counts.
  if (units < 1 || units > 6 || zones < 1 || zones > 23) {
    return common::Failf("unsupported configuration: {} units, {} zones (expected 1–6 units and 1–23 zones)", units,
                         zones);
  }
  return common::Ok();
}
}  // namespace internal

Result<Configuration> DecodeConfiguration(std::span<const uint8_t> payload) {
  if (payload.size() < 2) {
    return common::Fail(common::Wrapf(ErrMalformed, "{}: configuration needs at least two data bytes", ErrMalformed));
  }
  // The unit count sits in the low three bits; the higher bits are masked off. A first byte of 0E
  // gives 6 units, while 0F gives 7 and is refused by validCounts.
  Configuration c{payload[0] & 7, payload[1]};
  INK_RETURN_IF_ERROR(validCounts(c.units, c.zones));
  return c;
}

Result<Values> DecodeValues(std::span<const uint8_t> payload, int units, int zones) {
  INK_RETURN_IF_ERROR(validCounts(units, zones));
  // Each unit takes one byte per zone plus its roller byte, after the status bytes. With 6 units
  // and 23 zones that is 6 * 24 = 144 bytes plus kValuesStatusBytes. The exact match keeps the
  // iterators in the loop below inside the payload.
  size_t want = static_cast<size_t>(units) * (zones + 1) + wire::kValuesStatusBytes;
  if (payload.size() != want) {
    return common::Fail(
        common::Wrapf(ErrMalformed, "{}: values need {} data bytes; got {}", ErrMalformed, want, payload.size()));
  }
  Values v;
  size_t at = wire::kValuesStatusBytes;
  for (int u = 0; u < units; ++u) {
    v.keys.emplace_back(payload.begin() + at, payload.begin() + at + zones);
    // Steps past the keys to the roller byte, whose read then moves on to the next unit's first
    // key.
    at += zones;
    v.rollers.push_back(payload[at++]);
  }
  return v;
}

Result<Bytes> AbsoluteFrame(const std::vector<std::vector<int>>& keys, const std::vector<int>& rollers) {
  if (keys.empty()) return common::Failf("at least one complete unit is required");
  const int units = static_cast<int>(keys.size());
  // The first row sets the zone count for the whole frame; a later row of another length is
  // refused, because the frame has no separators between units.
  const int zones = static_cast<int>(keys[0].size());
  INK_RETURN_IF_ERROR(validCounts(units, zones));
  if (rollers.size() != keys.size()) return common::Failf("each unit needs its unchanged roller byte");
  Bytes payload;
  for (int u = 0; u < units; ++u) {
    const auto& row = keys[u];
    if (static_cast<int>(row.size()) != zones) {
      return common::Failf("unit {} has {} keys; expected {}", u + 1, row.size(), zones);
    }
    for (int z = 0; z < zones; ++z) {
      if (row[z] < 0 || row[z] > 255) {
        return common::Failf("unit {} zone {} value is outside the raw byte range", u + 1, z + 1);
      }
      // Keys and roller byte alternate by unit, the same order DecodeValues reads. Two units with
      // three zones give k k k r k k k r, 8 bytes. The range check must come before the cast,
      // which would otherwise wrap 256 to 0.
      payload.push_back(static_cast<uint8_t>(row[z]));
    }
    if (rollers[u] < 0 || rollers[u] > 255) return common::Failf("unit {} roller is outside the raw byte range", u + 1);
    payload.push_back(static_cast<uint8_t>(rollers[u]));
  }
  return Frame(wire::kAbsoluteKeys, payload);
}

// ---------------------------------------------------------------------------
// The reply reader of one exchange: one byte at a time until the deadline,
// remembering every byte for the RX trace.
class Stream {
 public:
  // The deadline is a fixed point in time shared by all bytes of the reply, so a slow trickle of
  // bytes cannot extend the exchange.
  Stream(Client& c, Client::Deadline deadline) : c_(c), deadline_(deadline) {}

  Result<uint8_t> next() {
    uint8_t one[1];
    for (;;) {
      auto now = SteadyClock::now();
      if (now > deadline_) return common::Fail(ErrReplyTimedOut);
      // An end of input that came along with a byte is reported here, one call after that byte was
      // handed out, so a reply whose last byte arrives with the end still counts.
      if (eof_) return common::Fail(*eof_);
      IoResult r = c_.port_->Read(one);
      if (r.n > 1 || r.n < 0) return common::Failf("serial read returned invalid count {}", r.n);
      if (r.n == 0) {
        if (r.err) return common::Fail(*r.err);
        // An empty read without an error means nothing has arrived yet. The pause is cut to the
        // time left, so polling does not sleep past the deadline.
        auto left = deadline_ - SteadyClock::now();
        if (left > Duration::zero()) std::this_thread::sleep_for(std::min<Duration>(left, kReplyPoll));
        continue;
      }
      // Recorded before the error and deadline checks, so the trace also shows a byte that is then
      // rejected.
      got_.push_back(one[0]);
      if (r.err) {
        if (!common::Is(*r.err, serialport::ErrEndOfInput)) return common::Fail(*r.err);
        eof_ = *r.err;
      }
      // The read itself may have taken long; a byte that arrives after the deadline counts as a
      // timeout.
      if (SteadyClock::now() > deadline_) return common::Fail(ErrReplyTimedOut);
      return one[0];
    }
  }

  // Where reading a frame body stopped.
  struct BodyFault {
    enum Kind { kLength, kZeroLength, kBody, kChecksum } kind;
    Error cause;     // the read error, ErrMalformed or ErrBadChecksum
    int read = 0;    // body bytes read before a read error
    int length = 0;  // body bytes announced
  };

  // The rest of a frame whose opcode was read: the length byte, then that
  // many bytes, the last an XOR checksum over the whole frame. Gives the body
  // without its checksum.
  std::expected<Bytes, BodyFault> body(uint8_t opcode) {
    auto len = next();
    if (!len) return std::unexpected(BodyFault{BodyFault::kLength, len.error()});
    // The checksum is part of the length, so even an empty payload announces 1. Refusing 0 also
    // guarantees that pop_back below has a byte to remove.
    if (*len == 0) return std::unexpected(BodyFault{BodyFault::kZeroLength, ErrMalformed});
    Bytes out;
    for (int j = 0; j < *len; ++j) {
      auto b = next();
      if (!b) return std::unexpected(BodyFault{BodyFault::kBody, b.error(), j, *len});
      out.push_back(*b);
    }
    // The received checksum is among the bytes XORed, so an intact frame comes to zero. For 4D 01
    // 4C: 4D XOR 01 is 4C, and 4C XOR 4C is 0.
    uint8_t sum = opcode ^ *len;
    for (uint8_t b : out) sum ^= b;
    if (sum != 0) return std::unexpected(BodyFault{BodyFault::kChecksum, ErrBadChecksum});
    out.pop_back();
    return out;
  }

  // Reports what arrived, on every way out of an exchange that got past the write.
  void finish(const std::optional<Error>& err) {
    c_.emit("RX", got_, err ? std::string_view(err->message()) : std::string_view("reply received"));
  }

 private:
  Client& c_;
  Client::Deadline deadline_;
  Bytes got_;
  std::optional<Error> eof_;
};

Duration Client::timeout() const { return timeout_ > Duration::zero() ? timeout_ : kDefaultTimeout; }

Client::Deadline Client::deadline() const { return SteadyClock::now() + timeout(); }

Result<void> Client::settle() {
  // Without a port this succeeds and leaves the error to write, which follows in each exchange.
  if (!untrusted_ || !port_) return common::Ok();
  // Bounds the whole wait. Each arriving byte restarts the quiet period, so a line that keeps
  // talking would otherwise hold the caller, and mu_, without end.
  const auto limit = SteadyClock::now() + timeout() + quietGap_;
  auto quietSince = SteadyClock::now();
  Bytes dropped;
  auto traceDropped = [&] {
    if (!dropped.empty()) emit("RX", dropped, "late bytes dropped before the next request");
  };
  uint8_t buf[kDrainChunk];
  for (;;) {
    auto now = SteadyClock::now();
    // Tested before the limit, so a line that has just been quiet long enough passes even when the
    // limit is reached at the same moment.
    if (now - quietSince >= quietGap_) break;
    if (now >= limit) {
      traceDropped();
      return common::Fail(
          common::Wrapf(ErrNothingSent, "the line did not go quiet after an unanswered request: {}", ErrNothingSent));
    }
    IoResult r = port_->Read(buf);
    if (r.n > 0) {
      size_t n = std::min<size_t>(static_cast<size_t>(r.n), kDrainChunk);
      // Limits what is kept for the trace, not what is read: beyond the limit bytes are still
      // taken off the line and still restart the quiet period.
      if (dropped.size() < wire::kMaxStrayBytes) dropped.insert(dropped.end(), buf, buf + n);
      quietSince = SteadyClock::now();
      continue;
    }
    if (r.err) {
      traceDropped();
      return common::Fail(Error::Wrap(fmt::format("wait for a quiet line: {}: {}", *r.err, ErrNothingSent),
                                      Error::Join({*r.err, ErrNothingSent})));
    }
    std::this_thread::sleep_for(kReplyPoll);
  }
  traceDropped();
  // Reached only after a full quiet period. The failing exits leave the flag set, so the next
  // request waits again.
  untrusted_ = false;
  return common::Ok();
}

void Client::emit(std::string_view direction, std::span<const uint8_t> bytes, std::string_view note) {
  // Callers hold mu_ here, so log_ runs under the client's lock and delays the exchange for as
  // long as it takes. It is given its own copy of the bytes.
  if (log_) log_(direction, Bytes(bytes.begin(), bytes.end()), note);
}

Result<void> Client::write(const Bytes& frame, Deadline deadline) {
  if (!port_) return common::Fail(common::Wrapf(ErrNothingSent, "no serial port is connected: {}", ErrNothingSent));
  // Clears input left from before this request, so that it is not taken for the answer. A failure
  // here still comes before any output, hence ErrNothingSent.
  if (auto ok = port_->ResetInput(); !ok) {
    return common::Fail(Error::Wrap(fmt::format("clear previous input: {}: {}", ok.error(), ErrNothingSent),
                                    Error::Join({ok.error(), ErrNothingSent})));
  }
  if (SteadyClock::now() > deadline) return common::Fail(both(ErrReplyTimedOut, ErrNothingSent));
  // From here on an answer may be under way until the exchange reads a whole one.
  untrusted_ = true;
  IoResult r = port_->Write(frame);
  const long len = static_cast<long>(frame.size());
  if (r.err || r.n < len) {
    Error cause = r.err ? *r.err : ErrShortWrite;
    std::string note = fmt::format("write incomplete: {} of {} bytes; {}; no retry sent", r.n, len, cause);
    // The count comes from the port and may be negative on an error; clamping keeps the slice for
    // the trace within the frame.
    long sent = std::clamp(r.n, 0L, len);
    emit("TX", std::span(frame).first(static_cast<size_t>(sent)), note);
    // Part of the frame may have reached the press, so this is not "nothing sent".
    return common::Fail(common::Wrapf(cause, "{}: {}", note, cause));
  }
  emit("TX", frame, "one frame sent");
  return common::Ok();
}

Result<Bytes> Client::Query(uint8_t opcode) {
  using namespace wire;
  // Checked before the lock and before any output, so opcodes that change the press cannot go out
  // through Query.
  if (opcode != kConfigQuery && opcode != kValuesQuery && opcode != kAltValuesQuery && opcode != kModeQuery) {
    return common::Failf("query opcode {:02X} is not enabled", opcode);
  }
  std::lock_guard lock(mu_);
  INK_RETURN_IF_ERROR(settle());
  // Taken after settle, so time spent waiting for a quiet line does not shorten the time allowed
  // for the reply.
  auto until = deadline();
  // An empty payload cannot exceed the maximum, so the result is used below without a check.
  auto frame = Frame(opcode, {});
  INK_RETURN_IF_ERROR(write(*frame, until));

  Stream in(*this, until);
  auto fail = [&](Error err) -> Result<Bytes> {
    in.finish(err);
    return common::Fail(std::move(err));
  };
  // Skips bytes until the opcode is echoed, up to kMaxStrayBytes. Control bytes such as NAK get no
  // special treatment here; they count as stray bytes.
  for (size_t read = 0;; ++read) {
    if (read == kMaxStrayBytes) return fail(ErrTooManyBytes);
    auto b = in.next();
    if (!b) return fail(common::Wrapf(b.error(), "read query {:02X} reply: {}", opcode, b.error()));
    if (*b == opcode) break;
  }
  auto body = in.body(opcode);
  if (!body) {
    const Stream::BodyFault& f = body.error();
    switch (f.kind) {
      case Stream::BodyFault::kLength:
        return fail(common::WrapContext(f.cause, "read query {:02X} length", opcode));
      case Stream::BodyFault::kZeroLength:
        return fail(common::Wrapf(f.cause, "{}: zero length", f.cause));
      case Stream::BodyFault::kBody:
        return fail(common::WrapContext(f.cause, "read query {:02X} body ({}/{} bytes)", opcode, f.read, f.length));
      case Stream::BodyFault::kChecksum:
        break;
    }
    return fail(f.cause);
  }
  // Cleared only once length, body and checksum have all passed. After a failure above, the next
  // request first waits for the line to go quiet.
  untrusted_ = false;
  in.finish(std::nullopt);
  return std::move(*body);
}

Result<void> Client::SendAbsolute(const std::vector<std::vector<int>>& keys, const std::vector<int>& rollers) {
  auto frame = AbsoluteFrame(keys, rollers);
  // The frame is built before the lock, so invalid keys are refused without touching the line, and
  // the error says that nothing was sent.
  if (!frame) return common::Fail(both(frame.error(), ErrNothingSent));
  std::lock_guard lock(mu_);
  INK_RETURN_IF_ERROR(settle());
  auto until = deadline();
  if (auto ok = write(*frame, until); !ok) return ok;

  Stream in(*this, until);
  auto done = [&](std::optional<Error> err) -> Result<void> {
    in.finish(err);
    if (err) return common::Fail(*err);
    return common::Ok();
  };
  for (size_t skipped = 0;;) {
    auto b = in.next();
    // The whole frame is out by now, so a missing answer does not show whether the press took the
    // keys; the error therefore lacks ErrNothingSent.
    if (!b) return done(common::Wrapf(b.error(), "B9 acceptance unknown: {}", b.error()));
    // A control byte is a whole answer: the line is in step again.
    switch (*b) {
      case wire::kACK:
        untrusted_ = false;
        return done(std::nullopt);
      case wire::kNAK:
        untrusted_ = false;
        return done(ErrNAK);
      case wire::kRetry:
        untrusted_ = false;
        return done(ErrRetrySignal);
      default:
        // Leaves untrusted_ set: no answer was recognised, and one may still be on its way.
        if (++skipped >= wire::kMaxStrayBytes) return done(ErrTooManyBytes);
    }
  }
}

Result<ModeReply> Client::SendModes(const Modes& modes) {
  auto frame = ModeFrame(modes);
  if (!frame) return common::Fail(both(frame.error(), ErrNothingSent));
  std::lock_guard lock(mu_);
  INK_RETURN_IF_ERROR(settle());
  auto until = deadline();
  INK_RETURN_IF_ERROR(write(*frame, until));
  // Latency runs from the end of the write, so it leaves out the settling and the time Write took.
  auto written = SteadyClock::now();

  Stream in(*this, until);
  auto fail = [&](Error err) -> Result<ModeReply> {
    in.finish(err);
    return common::Fail(std::move(err));
  };
  auto unknown = [](std::string_view what, const Error& cause) {
    return common::Wrapf(cause, "4D acceptance unknown: {}{}", what, cause);
  };
  // The press may answer with a control byte or with a framed 4D reply that carries the modes;
  // whichever comes first ends the exchange.
  for (size_t skipped = 0;;) {
    auto b = in.next();
    if (!b) return fail(unknown("", b.error()));
    switch (*b) {
      case wire::kACK: {
        untrusted_ = false;
        ModeReply r;
        r.Ack = true;
        r.Latency = SteadyClock::now() - written;
        in.finish(std::nullopt);
        return r;
      }
      case wire::kNAK:
        untrusted_ = false;
        return fail(ErrNAK);
      case wire::kRetry:
        untrusted_ = false;
        return fail(ErrRetrySignal);
      case wire::kModeCommand: {
        auto body = in.body(wire::kModeCommand);
        if (!body) {
          const Stream::BodyFault& f = body.error();
          switch (f.kind) {
            case Stream::BodyFault::kLength:
              return fail(unknown("reply length: ", f.cause));
            case Stream::BodyFault::kZeroLength:
              return fail(common::Wrapf(f.cause, "4D acceptance unknown: {}: zero length", f.cause));
            case Stream::BodyFault::kBody:
              return fail(unknown("reply body: ", f.cause));
            case Stream::BodyFault::kChecksum:
              break;
          }
          return fail(unknown("", f.cause));
        }
        auto decoded = decodeModeReply(*body);
        // A frame with a good checksum but an undecodable payload counts as unknown acceptance and
        // leaves untrusted_ set, unlike Query, which clears it before its caller decodes.
        if (!decoded) return fail(unknown("", decoded.error()));
        untrusted_ = false;
        ModeReply r;
        r.Framed = *decoded;
        r.Latency = SteadyClock::now() - written;
        in.finish(std::nullopt);
        return r;
      }
      default:
        if (++skipped >= wire::kMaxStrayBytes) return fail(ErrTooManyBytes);
    }
  }
}

DrainResult Client::Drain(Duration d) {
  std::lock_guard lock(mu_);
  DrainResult out;
  if (!port_) {
    out.err = Error("no serial port is connected");
    return out;
  }
  // Listens for up to d without sending a request. It leaves untrusted_ as it was, so a pending
  // settle still takes place before the next request.
  auto until = SteadyClock::now() + d;
  uint8_t buf[kDrainChunk];
  while (SteadyClock::now() < until && out.bytes.size() < wire::kMaxStrayBytes) {
    IoResult r = port_->Read(buf);
    // Bytes that come with an error are kept before the error ends the loop, so the result can
    // hold both. The size limit is tested between reads, so the last chunk may go past it.
    if (r.n > 0) out.bytes.insert(out.bytes.end(), buf, buf + std::min<long>(r.n, kDrainChunk));
    if (r.err) {
      out.err = r.err;
      break;
    }
    if (r.n <= 0) std::this_thread::sleep_for(kDrainPause);
  }
  if (!out.bytes.empty()) emit("RX", out.bytes, "bytes without a request");
  return out;
}

}  // namespace inkhaven::protocol
