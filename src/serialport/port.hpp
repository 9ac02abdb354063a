// The serial line to the press console.
//
// A Port is a byte stream with four operations. The serial port here, the
// built-in press simulator and test doubles all implement it, so everything
// above (protocol client, machine) runs unchanged on any of them.
//
// The serial port fixes the press's line settings (19200 baud, 8 data bits, odd
// parity, 1 stop bit, RTS/CTS, DTR on), checks that the driver kept them, bounds
// every read (about 100 ms) and write (2 s to drain), reports line errors
// instead of data, and closes itself after a write whose outcome it cannot
// vouch for, so that nothing above it can repeat a frame by accident.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace inkhaven::serialport {

// "serial port is closed": every operation on a closed port returns it, and a
// failed write wraps it. Callers recognise it with common::Is and disconnect.
extern const common::Error ErrClosed;
// "EOF": the stream has ended. A port may return it together with a last byte.
extern const common::Error ErrEndOfInput;
// Inside every line error (parity, framing, overrun, break) a port reports.
extern const common::Error ErrLineError;

// What Read and Write report: a count and, possibly at the same time, an error
// (a read can deliver bytes and a line error detected right after them).
struct IoResult {
  long n = 0;
  std::optional<common::Error> err;
};

class Port {
 public:
  virtual ~Port() = default;
  // Closes the port; closing a closed port succeeds.
  [[nodiscard]] virtual common::Result<void> Close() = 0;
  // Fills `buf` with what has arrived. Returns 0 bytes and no error when
  // nothing arrived within the port's read bound.
  virtual IoResult Read(std::span<uint8_t> buf) = 0;
  // Discards whatever input is pending.
  [[nodiscard]] virtual common::Result<void> ResetInput() = 0;
  // Writes `data`; the count is what the port accepted.
  virtual IoResult Write(std::span<const uint8_t> data) = 0;
};

// Opens a serial device with the press's line settings. `name` is a device
// path ("/dev/ttyUSB0") or a COM name ("COM3", read as /dev/ttyS2 on Linux).
// Messages name the device path.
[[nodiscard]] common::Result<std::shared_ptr<Port>> Open(std::string_view name);

// The serial devices present, each once, in natural order (ttyS2 before
// ttyS10). Empty, not an error, when there are none.
[[nodiscard]] common::Result<std::vector<std::string>> List();

// ---------------------------------------------------------------------------
// Shared rules of both platforms, exposed for tests.
namespace detail {

// "COM" + number from 1 to 4294967295, upper-cased, trimmed, without leading
// zeros (" com02 " -> "COM2"). The errors quote the upper-cased name.
[[nodiscard]] common::Result<std::string> NormalizeComName(std::string_view name);
// The port number of a normalised COM name.
uint32_t ComNumber(std::string_view normalized);

// Line error bits as the driver reports them.
inline constexpr uint32_t kErrInputOverflow = 1;
inline constexpr uint32_t kErrCharOverrun = 2;
inline constexpr uint32_t kErrParity = 4;
inline constexpr uint32_t kErrFraming = 8;
inline constexpr uint32_t kErrBreak = 16;

// "<port> serial line error 0x4 (parity error); received bytes are not trusted".
common::Error LineError(std::string_view port, uint32_t bits);

// The line settings as the driver reports them back after they were set.
// `flags` is the device-control flag word: binary 0x1, parity check 0x2,
// CTS output flow 0x4, DSR output flow 0x8, DTR control in bits 4-5 (1 =
// enabled), DSR sensitivity 0x40, ..., RTS control in bits 12-13 (2 = handshake).
struct LineSettings {
  uint32_t baud = 0;
  int bits = 0;
  int parity = 0;  // 0 none, 1 odd, 2 even, 3 mark, 4 space
  int stop = 0;    // 0 one, 1 one and a half, 2 two
  uint32_t flags = 0;
};
inline constexpr uint32_t kPressBaud = 19200;
inline constexpr int kPressBits = 8;
inline constexpr int kParityOdd = 1;
inline constexpr int kOneStopBit = 0;
inline constexpr uint32_t kPressFlags = 0x2017;

// No error when the settings are the press's; else the "did not retain" error
// showing what the driver reports.
[[nodiscard]] common::Result<void> CheckRetained(const LineSettings& got);

// "write <port>: result uncertain; no retry; serial port is closed: <cause>",
// wrapping both ErrClosed and the cause.
common::Error UncertainWrite(std::string_view port, const common::Error& cause);

// True when a sorts before b: names compared by their text before the trailing
// number, then by that number ("/dev/ttyS2" < "/dev/ttyS10").
bool NaturalLess(std::string_view a, std::string_view b);

// The serial devices listed under a sysfs "class/tty" folder (Linux), as
// device paths under `dev`. Only devices bound to a driver count; the
// placeholder ports of the legacy 8250 driver (platform devices) do not.
std::vector<std::string> ListTtyClass(const std::filesystem::path& class_tty, const std::filesystem::path& dev);

}  // namespace detail
}  // namespace inkhaven::serialport
