// Port names, line-error texts and settings checks shared by every platform.
#include "serialport/port.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

#include "common/ascii.hpp"
#include "common/text.hpp"

namespace inkhaven::serialport {

using common::Error;
using common::Result;

// Turns COM names into one canonical form, words line and write errors, checks the line settings a
// driver reports and orders device names. A name passes through NormalizeComName first, and
// ComNumber relies on the form that step returns. LineError and UncertainWrite wrap the shared
// error values, so callers can test for the kind of failure instead of matching text. The
// functions keep no state between calls.
const Error ErrClosed("serial port is closed");
const Error ErrEndOfInput("EOF");
const Error ErrLineError("serial line error");

namespace detail {

Result<std::string> NormalizeComName(std::string_view name) {
  std::string upper = common::TrimSpace(name);
  for (char& c : upper) c = common::AsciiUpper(c);
  // A bare "COM" has exactly three characters and fails here, so digits below holds at least one
  // character.
  if (upper.size() <= 3 || upper.compare(0, 3, "COM") != 0) {
    return common::Failf("port must be a Windows COM name, for example COM2 or COM12");
  }
  std::string_view digits = std::string_view(upper).substr(3);
  for (char c : digits) {
    if (c < '0' || c > '9') return common::Failf("invalid COM port name {}", common::Quote(upper));
  }
  // Parsing into 64 bits lets 4294967296 be read and then refused by the range test; anything
  // accepted fits the 32 bits of ComNumber.
  uint64_t number = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc() || end != digits.data() + digits.size() || number == 0 || number > 0xFFFFFFFFull) {
    return common::Failf("invalid COM port number in {}", common::Quote(upper));
  }
  return fmt::format("COM{}", number);
}

// Needs a name that NormalizeComName returned: substr throws on fewer than three characters, and a
// failed parse is not reported but leaves 0.
uint32_t ComNumber(std::string_view normalized) {
  uint32_t number = 0;
  std::string_view digits = normalized.substr(3);
  std::from_chars(digits.data(), digits.data() + digits.size(), number);
  return number;
}

Error LineError(std::string_view port, uint32_t bits) {
  static constexpr std::pair<uint32_t, const char*> kNames[] = {
      {kErrInputOverflow, "input buffer overflow"},
      {kErrCharOverrun, "character overrun"},
      {kErrParity, "parity error"},
      {kErrFraming, "framing error"},
      {kErrBreak, "line break"},
  };
  std::string names;
  // Names follow table order, so bits 0x5 gives "input buffer overflow, parity error".
  for (const auto& [bit, text] : kNames) {
    if ((bits & bit) == 0) continue;
    if (!names.empty()) names += ", ";
    names += text;
  }
  return common::Wrapf(ErrLineError, "{} serial line error {:#x} ({}); received bytes are not trusted", port, bits,
                       names);
}

Result<void> CheckRetained(const LineSettings& got) {
  // Only the low 15 bits are settings; the rest of the word is reserved.
  if (got.baud != kPressBaud || got.bits != kPressBits || got.parity != kParityOdd || got.stop != kOneStopBit ||
      (got.flags & 0x7FFF) != kPressFlags) {
    // The expected flag word 0x2017 is 0x1 + 0x2 + 0x4 + 0x10 + 0x2000; a reported 0xA017 also
    // passes, because bit 15 is masked off.
    return common::Failf(
        "serial driver did not retain 19200/8O1 with RTS/CTS and DTR (baud={} bits={} parity={} stop={} flags={:#x})",
        got.baud, got.bits, got.parity, got.stop, got.flags);
  }
  return common::Ok();
}

Error UncertainWrite(std::string_view port, const Error& cause) {
  return Error::Wrap(fmt::format("write {}: result uncertain; no retry; {}: {}", port, ErrClosed, cause),
                     Error::Join({ErrClosed, cause}));
}

namespace {
// Splits "/dev/ttyS10" into "/dev/ttyS" and 10; a name without a trailing
// number has none.
std::pair<std::string_view, std::optional<uint64_t>> splitNumber(std::string_view s) {
  size_t i = s.size();
  while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') --i;
  if (i == s.size()) return {s, std::nullopt};
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), n);
  // A number too large for 64 bits leaves the whole name as text.
  if (ec != std::errc()) return {s, std::nullopt};
  return {s.substr(0, i), n};
}
}  // namespace

bool NaturalLess(std::string_view a, std::string_view b) {
  auto [pa, na] = splitNumber(a);
  auto [pb, nb] = splitNumber(b);
  // "/dev/ttyS2" and "/dev/ttyS10" share the text "/dev/ttyS", so 2 < 10 decides.
  if (pa != pb) return pa < pb;
  if (na != nb) return na < nb;  // no number sorts first
  return a < b;                  // "ttyS02" and "ttyS2": any fixed order
}

}  // namespace detail
}  // namespace inkhaven::serialport
