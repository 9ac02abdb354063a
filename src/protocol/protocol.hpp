// The byte protocol of the Ryobi 524HXX ink-key controller: frames, reply
// decoding, roller-mode packing, and the Client that runs one exchange (one
// frame out, at most one reply in) at a time over a Port.
//
// Nothing here is ever retransmitted: the press may already have acted on a
// frame whose answer was lost, and the error texts say so.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "serialport/port.hpp"

namespace inkhaven::protocol {

using Bytes = std::vector<uint8_t>;
using Port = serialport::Port;
using IoResult = serialport::IoResult;
using Duration = std::chrono::nanoseconds;

// Errors callers tell apart by identity (common::Is), also when wrapped.
extern const common::Error ErrReplyTimedOut;  // "controller reply timed out"
extern const common::Error ErrNAK;            // "controller returned NAK (15)"
extern const common::Error ErrRetrySignal;    // "controller returned retry signal (16); no retry was sent"
extern const common::Error ErrBadChecksum;    // "controller reply checksum is invalid"
extern const common::Error ErrMalformed;      // "controller reply is malformed"
extern const common::Error ErrTooManyBytes;   // "too many unexpected bytes before the controller reply"
// Marks every failure before a single byte of the frame left: the press
// cannot have seen it. Any other failure after a write leaves the outcome open.
extern const common::Error ErrNothingSent;  // "nothing was sent"
// The standard error of a write that accepted fewer bytes than given.
extern const common::Error ErrShortWrite;  // "short write"

// ---------------------------------------------------------------------------
// Frames and payloads (pure).

// opcode, payload length + 1, payload, XOR checksum. More than 254 payload
// bytes is an error.
common::Result<Bytes> Frame(uint8_t opcode, std::span<const uint8_t> payload);

struct Configuration {
  int units = 0;
  int zones = 0;
};
// Reply to 10: units = low three bits of byte 0, zones = byte 1; further
// bytes are ignored.
common::Result<Configuration> DecodeConfiguration(std::span<const uint8_t> payload);

// Key openings per unit (zone 1 first) and one fountain-roller value per unit.
struct Values {
  std::vector<std::vector<int>> keys;
  std::vector<int> rollers;
};
// Reply to 12 (or 13): 4 status bytes, then per unit its zones and its roller
// byte; exactly units * (zones + 1) + 4 bytes.
common::Result<Values> DecodeValues(std::span<const uint8_t> payload, int units, int zones);

// The B9 frame: per unit its zone bytes then its roller byte. Values are
// checked against the raw byte range only (0..255).
common::Result<Bytes> AbsoluteFrame(const std::vector<std::vector<int>>& keys, const std::vector<int>& rollers);

// ---------------------------------------------------------------------------
// Roller modes.

// Mode codes of one roller.
inline constexpr uint8_t kModeOff = 0;
inline constexpr uint8_t kModeManual = 1;
inline constexpr uint8_t kModeAuto = 2;
inline constexpr uint8_t kModeRaw3 = 3;  // no defined meaning; never sent

// Mode codes of the ink form roller and the ductor per unit slot (index 0 = unit 1).
struct Modes {
  std::array<uint8_t, 6> IForm{};
  std::array<uint8_t, 6> Ductor{};
  friend bool operator==(const Modes&, const Modes&) = default;
};

// "OFF", "MANUAL", "AUTO", "RAW3".
std::string ModeName(uint8_t code);

// Reply to 14: 4 status bytes, then the 4-byte roller-mode block.
common::Result<Modes> DecodeModeStatus(std::span<const uint8_t> payload);
// The 4D frame; a code above 2 cannot be sent.
common::Result<Bytes> ModeFrame(const Modes& modes);

// ---------------------------------------------------------------------------
// Client.

// Receives each trace event: direction "TX" or "RX", a private copy of the
// bytes, and a note. Runs under the client's lock.
using LogFunc = std::function<void(std::string_view direction, Bytes bytes, std::string_view note)>;

struct ModeReply {
  bool Ack = false;             // the controller answered ACK
  std::optional<Modes> Framed;  // the modes of a framed 4D reply
  Duration Latency{};           // end of the write to the answer
};

struct DrainResult {
  Bytes bytes;
  std::optional<common::Error> err;  // the last read error
};

// One exchange at a time over one port; safe to share between threads.
//
// A reply carries nothing that names its request, so a reply that comes after
// its exchange gave up would be taken for the answer to the next request of
// the same kind. After an exchange that ended without a complete answer (a
// timeout, a broken or unexpected reply, a failed write) the line is therefore
// not trusted: the next exchange first waits until nothing has arrived for
// the quiet gap (kQuietGap unless given), dropping (and tracing) what comes
// meanwhile, and only then fixes its deadline and writes. A line that does not
// go quiet within the timeout plus the quiet gap fails the exchange as not sent.
class Client {
 public:
  // How long an untrusted line must stay silent before the next write.
  static constexpr Duration kQuietGap = std::chrono::milliseconds(200);

  // `port` may be null: every exchange then fails as not sent. `timeout` is
  // per exchange; zero or negative means 3 s. `log` may be empty.
  // `quietGap` zero or negative means kQuietGap.
  Client(std::shared_ptr<serialport::Port> port, Duration timeout, LogFunc log, Duration quietGap = {})
      : port_(std::move(port)),
        timeout_(timeout),
        quietGap_(quietGap > Duration::zero() ? quietGap : kQuietGap),
        log_(std::move(log)) {}
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends a query (10, 12, 13 or 14) and returns the reply payload without
  // its checksum. Stray bytes before the reply are skipped (at most 1024).
  common::Result<Bytes> Query(uint8_t opcode);
  // Sends a B9 frame; no error means the controller answered ACK.
  common::Result<void> SendAbsolute(const std::vector<std::vector<int>>& keys, const std::vector<int>& rollers);
  // Sends a 4D frame. A framed 4D reply is returned as such, not as an
  // acceptance; the caller decides what it means.
  common::Result<ModeReply> SendModes(const Modes& modes);
  // Collects what arrives without a request during `d` (stops early at 1024
  // bytes or on a read error).
  DrainResult Drain(Duration d);

 private:
  friend class Stream;
  using Deadline = std::chrono::steady_clock::time_point;
  Duration timeout() const;
  Deadline deadline() const;
  // Waits for a quiet line when the last exchange left it untrusted.
  common::Result<void> settle();
  common::Result<void> write(const Bytes& frame, Deadline deadline);
  void emit(std::string_view direction, std::span<const uint8_t> bytes, std::string_view note);

  const std::shared_ptr<serialport::Port> port_;
  const Duration timeout_;
  const Duration quietGap_;
  const LogFunc log_;
  std::mutex mu_;  // one exchange at a time
  // The last exchange ended without a complete answer; guarded by mu_.
  bool untrusted_ = false;
};

}  // namespace inkhaven::protocol
