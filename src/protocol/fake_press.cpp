// The fake press's receive loop: resynchronising on frame boundaries.
#include "protocol/fake_press.hpp"

#include <thread>

#include "common/text.hpp"
#include "protocol/wire.hpp"

namespace inkhaven::protocol {

using common::Result;
using SteadyClock = std::chrono::steady_clock;

namespace {

// A match only makes the byte a candidate, since the same value can occur inside a payload. The
// length and checksum tests in the loop decide.
bool startsFrame(uint8_t b) {
  using namespace wire;
  return b == kConfigQuery || b == kValuesQuery || b == kAltValuesQuery || b == kModeQuery || b == kModeCommand ||
         b == kAbsoluteKeys;
}

}  // namespace

Result<void> ServeFakePress(Port& line, Port& press, const std::function<bool()>& stopped,
                            const std::function<void(const std::string&)>& report, Duration frame_gap,
                            const std::function<Duration(const Bytes& frame)>& answer_delay) {
  Bytes buf;
  size_t skipped = 0;
  auto last_byte = SteadyClock::now();
  auto flushSkipped = [&] {
    if (skipped == 0) return;
    report(fmt::format("skipped {} bytes that were not a frame", skipped));
    skipped = 0;
  };
  auto dropFirst = [&] {
    buf.erase(buf.begin());
    ++skipped;
  };

  while (!stopped()) {
    uint8_t chunk[256];
    IoResult r = line.Read(chunk);
    if (r.n > 0) {
      buf.insert(buf.end(), chunk, chunk + r.n);
      last_byte = SteadyClock::now();
    }
    if (r.err) {
      // Only a line error is survived. The bytes of this same read are already in buf, so they are
      // dropped with the rest.
      if (!common::Is(*r.err, serialport::ErrLineError)) return common::Fail(*r.err);
      // The driver flagged the bytes around this point: none of them is trusted.
      skipped += buf.size();
      buf.clear();
      report(fmt::format("{}", *r.err));
      continue;
    }
    if (r.n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    for (;;) {
      while (!buf.empty() && !startsFrame(buf[0])) dropFirst();
      if (buf.size() < wire::kHeaderSize) break;
      // The length byte counts the checksum, so it is at least 1 in a real frame.
      if (buf[1] == 0) {
        dropFirst();
        continue;
      }
      size_t need = static_cast<size_t>(buf[1]) + wire::kHeaderSize;
      if (buf.size() < need) {
        // The rest of this frame is not coming: look for a frame further on.
        if (SteadyClock::now() - last_byte >= frame_gap) {
          // Dropping one byte, not the whole buffer, keeps a real frame behind a stray opcode.
          // With a stray 4D before the mode frame 4D 05 .., the length reads as 4D and 79 bytes
          // are awaited; once the gap has passed, the stray goes and the 7-byte frame is found.
          dropFirst();
          continue;
        }
        break;
      }
      uint8_t sum = 0;
      // The last byte is the XOR of those before it, so an intact frame sums to 0.
      for (size_t i = 0; i < need; ++i) sum ^= buf[i];
      if (sum != 0) {
        dropFirst();
        continue;
      }
      Bytes frame(buf.begin(), buf.begin() + static_cast<long>(need));
      buf.erase(buf.begin(), buf.begin() + static_cast<long>(need));
      flushSkipped();

      IoResult w = press.Write(frame);
      if (w.err) {
        report(fmt::format("{} not answered: {}", common::HexUpper(frame), *w.err));
        continue;
      }
      Bytes answer;
      // The first read without bytes ends the answer, so the simulator must have all of it ready
      // after the write.
      for (;;) {
        uint8_t out[256];
        IoResult got = press.Read(out);
        if (got.n <= 0) break;
        answer.insert(answer.end(), out, out + got.n);
      }
      if (Duration late = answer_delay ? answer_delay(frame) : Duration::zero(); late > Duration::zero()) {
        // Waits in short steps so that a stop is noticed. The break leaves the inner loop with the
        // answer unsent, and the outer condition then ends the service.
        const auto due = SteadyClock::now() + late;
        while (SteadyClock::now() < due && !stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (stopped()) break;
      }
      if (!answer.empty()) {
        IoResult sent = line.Write(answer);
        if (sent.err) return common::Fail(*sent.err);
      }
      report(fmt::format("{} answered {}", common::HexUpper(frame), common::HexUpper(answer)));
    }
    // Skipped bytes are counted and reported together here or before the next good frame, not one
    // line per byte.
    if (buf.empty()) flushSkipped();
  }
  return common::Ok();
}

}  // namespace inkhaven::protocol
