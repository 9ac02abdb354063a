// The serial port on Windows: a COM port opened through the Win32 device
// namespace, configured with a device control block and communication
// time-outs that are read back, and polled with ClearCommError for line errors
// and the output queue.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "serialport/port.hpp"

namespace inkhaven::serialport {

using common::Error;
using common::Result;
using Clock = std::chrono::steady_clock;

namespace {

// Passed to SetupComm as the size in bytes of both the input and the output queue.
constexpr DWORD kQueueSize = 10000;
// With 11 bits per character (start, 8 data, parity, stop), 19200 baud moves about 1,745 bytes a
// second, so a single Write can drain at most about 3,490 bytes within this bound.
constexpr auto kDrainBound = std::chrono::seconds(2);
constexpr auto kDrainPoll = std::chrono::milliseconds(10);
constexpr DWORD kListStart = 32768;   // UTF-16 units
constexpr DWORD kListLimit = 524288;  // 1 MiB of UTF-16 units

Error systemError(DWORD code) { return Error(std::system_category().message(static_cast<int>(code))); }

// A failed call: "op: <Windows text>", or a note when the call left no code.
Error apiError(std::string_view op, DWORD code) {
  // Code 0 is the Windows success code, so its system text would describe a success inside an
  // error message.
  if (code == 0) return common::Errorf("{} failed without a Windows error code", op);
  Error sys = systemError(code);
  return common::Wrapf(sys, "{}: {}", op, sys);
}
// Call this straight after the failed call, since a further Windows call may overwrite the
// thread's last error.
Error lastApiError(std::string_view op) { return apiError(op, GetLastError()); }

// The press's device control block.
DCB pressDCB() {
  DCB d{};
  // The structure's length must be set before Windows is given the block.
  d.DCBlength = sizeof(DCB);
  d.BaudRate = 19200;
  d.fBinary = TRUE;
  d.fParity = TRUE;
  // Output waits while the other side holds CTS off. This is how bytes can stay queued until Write
  // reaches its drain limit.
  d.fOutxCtsFlow = TRUE;
  d.fOutxDsrFlow = FALSE;
  d.fDtrControl = DTR_CONTROL_ENABLE;
  d.fDsrSensitivity = FALSE;
  d.fTXContinueOnXoff = FALSE;
  d.fOutX = FALSE;
  d.fInX = FALSE;
  d.fErrorChar = FALSE;
  d.fNull = FALSE;
  d.fRtsControl = RTS_CONTROL_HANDSHAKE;
  // With this on, the driver would end reads and writes at a line error until ClearCommError is
  // called. Here state() finds the errors instead.
  d.fAbortOnError = FALSE;
  d.XonLim = 128;
  d.XoffLim = 128;
  d.ByteSize = 8;
  d.Parity = ODDPARITY;
  d.StopBits = ONESTOPBIT;
  d.XonChar = 0x11;
  d.XoffChar = 0x13;
  d.ErrorChar = 0;
  d.EofChar = 0;
  d.EvtChar = 0;
  return d;
}

// The flag word of a device control block, rebuilt from its fields.
uint32_t flagWord(const DCB& d) {
  return static_cast<uint32_t>(d.fBinary) | static_cast<uint32_t>(d.fParity) << 1 |
         static_cast<uint32_t>(d.fOutxCtsFlow) << 2 | static_cast<uint32_t>(d.fOutxDsrFlow) << 3 |
         static_cast<uint32_t>(d.fDtrControl) << 4 | static_cast<uint32_t>(d.fDsrSensitivity) << 6 |
         static_cast<uint32_t>(d.fTXContinueOnXoff) << 7 | static_cast<uint32_t>(d.fOutX) << 8 |
         static_cast<uint32_t>(d.fInX) << 9 | static_cast<uint32_t>(d.fErrorChar) << 10 |
         static_cast<uint32_t>(d.fNull) << 11 | static_cast<uint32_t>(d.fRtsControl) << 12 |
         static_cast<uint32_t>(d.fAbortOnError) << 14;
}

// Test only, never on a press PC: INKHAVEN_TEST_WINE_PTY=1 says that the COM
// port is Wine's mapping of a Linux pseudo-terminal (the Windows build's serial
// test under Wine). A pty frames no parity and has no modem lines, so Wine
// reads back no parity and no RTS handshake however the port was set; with
// the variable set, those two are not checked. Baud, data and stop bits and
// the time-outs still are.
bool wineOnPseudoTerminalTest() {
  wchar_t value[4] = {};
  DWORD n = GetEnvironmentVariableW(L"INKHAVEN_TEST_WINE_PTY", value, 4);
  // On success the call returns the length without the terminator, so "1" gives 1. An unset
  // variable gives 0, and a value too long for the buffer gives the size it needs, so neither
  // matches.
  return n == 1 && value[0] == L'1';
}

COMMTIMEOUTS pressTimeouts() {
  COMMTIMEOUTS t{};
  // Both fields at MAXDWORD with a constant of 100 make ReadFile return at once with whatever is
  // queued, or else wait up to 100 ms for a first byte. A quiet line thus gives a read of 0 bytes
  // and no error.
  t.ReadIntervalTimeout = MAXDWORD;
  t.ReadTotalTimeoutMultiplier = MAXDWORD;
  t.ReadTotalTimeoutConstant = 100;
  // No share per byte: a WriteFile call gets 2000 ms in total, whatever its length.
  t.WriteTotalTimeoutMultiplier = 0;
  t.WriteTotalTimeoutConstant = 2000;
  return t;
}

struct LineStatus {
  bool ctsHold = false;
  DWORD inQueue = 0;
  DWORD outQueue = 0;
};

class WindowsPort final : public Port {
 public:
  // Takes over the handle: from here on Close or failedWrite closes it.
  WindowsPort(HANDLE h, std::string name) : handle_(h), name_(std::move(name)) {}
  WindowsPort(const WindowsPort&) = delete;
  WindowsPort& operator=(const WindowsPort&) = delete;
  ~WindowsPort() override { (void)Close(); }

  // Takes no lock, so it must finish before the port is handed to other threads, as Open does.
  Result<void> configure() {
    if (!SetupComm(handle_, kQueueSize, kQueueSize)) return common::Fail(lastApiError("SetupComm"));
    DCB want = pressDCB();
    if (!SetCommState(handle_, &want)) {
      return common::Fail(lastApiError("SetCommState (19200, 8O1, RTS/CTS, DTR on)"));
    }
    DCB got{};
    got.DCBlength = sizeof(DCB);
    if (!GetCommState(handle_, &got)) return common::Fail(lastApiError("GetCommState"));
    detail::LineSettings seen{got.BaudRate, got.ByteSize, got.Parity, got.StopBits, flagWord(got)};
    if (wineOnPseudoTerminalTest()) {
      // Test only: the press's settings were asked for above; what a pty
      // cannot hold (parity, the RTS handshake it cannot report) counts as kept.
      seen.parity = detail::kParityOdd;
      // Mask 0x3000 covers the two RTS bits. They are replaced by the handshake value 2 (0x2000),
      // and 0x2 sets the parity flag.
      seen.flags = (seen.flags & ~0x3000u) | 0x2000u | 0x2u;
    }
    if (auto ok = detail::CheckRetained(seen); !ok) return ok;

    COMMTIMEOUTS t = pressTimeouts();
    if (!SetCommTimeouts(handle_, &t)) return common::Fail(lastApiError("SetCommTimeouts"));
    COMMTIMEOUTS back{};
    if (!GetCommTimeouts(handle_, &back)) return common::Fail(lastApiError("GetCommTimeouts"));
    if (back.ReadIntervalTimeout != t.ReadIntervalTimeout ||
        back.ReadTotalTimeoutMultiplier != t.ReadTotalTimeoutMultiplier ||
        back.ReadTotalTimeoutConstant != t.ReadTotalTimeoutConstant ||
        back.WriteTotalTimeoutMultiplier != t.WriteTotalTimeoutMultiplier ||
        back.WriteTotalTimeoutConstant != t.WriteTotalTimeoutConstant) {
      return common::Failf("serial driver did not retain bounded read/write timeouts");
    }
    return common::Ok();
  }

  Result<void> Close() override {
    std::lock_guard lock(mu_);
    if (closed_) return common::Ok();
    // Set before the calls that can fail, so that a second Close, or the destructor, never closes
    // the handle twice.
    closed_ = true;
    std::vector<Error> errs;
    // The purge comes before CloseHandle because it needs the open handle. Its failure is kept,
    // and the handle is closed all the same.
    if (!PurgeComm(handle_, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) {
      errs.push_back(lastApiError("discard serial buffers on close"));
    }
    if (!CloseHandle(handle_)) errs.push_back(lastApiError("CloseHandle"));
    handle_ = INVALID_HANDLE_VALUE;
    if (errs.empty()) return common::Ok();
    return common::Fail(errs.size() == 1 ? errs[0] : Error::Join(errs));
  }

  IoResult Read(std::span<uint8_t> buf) override {
    std::lock_guard lock(mu_);
    if (closed_) return {0, ErrClosed};
    if (buf.empty()) return {};
    // Reports errors left from earlier traffic before any new byte is taken.
    if (auto st = state(); !st) return {0, st.error()};
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(buf.size(), MAXDWORD));
    if (!ReadFile(handle_, buf.data(), want, &got, nullptr)) {
      Error sys = systemError(GetLastError());
      return {static_cast<long>(got), common::Wrapf(sys, "read {}: {}", name_, sys)};
    }
    // Checks again for errors that came in with these bytes. The count is returned beside the
    // error, so a caller can get both.
    if (auto st = state(); !st) return {static_cast<long>(got), st.error()};
    return {static_cast<long>(got), std::nullopt};
  }

  Result<void> ResetInput() override {
    std::lock_guard lock(mu_);
    if (closed_) return common::Fail(ErrClosed);
    if (!PurgeComm(handle_, PURGE_RXABORT | PURGE_RXCLEAR)) return common::Fail(lastApiError("discard old input"));
    if (auto st = state(); !st) return common::Fail(st.error());
    return common::Ok();
  }

  IoResult Write(std::span<const uint8_t> data) override {
    std::lock_guard lock(mu_);
    if (closed_) return {0, ErrClosed};
    if (data.empty()) return {};
    // A failure here leaves the port open, because no byte has been sent yet. Any later failure
    // goes through failedWrite and closes it.
    if (auto st = state(); !st) return {0, st.error()};
    // The limit is set before WriteFile, so time spent there counts: a call that takes 1.5 s
    // leaves 0.5 s for draining.
    auto limit = Clock::now() + kDrainBound;

    DWORD written = 0;
    DWORD want = static_cast<DWORD>(data.size());
    BOOL ok = WriteFile(handle_, data.data(), want, &written, nullptr);
    // A write time-out is not a failure to WriteFile: it returns success with a smaller count, so
    // the count must be compared too.
    if (!ok || written < want) {
      Error why = ok ? Error("short write") : systemError(GetLastError());
      return {static_cast<long>(written),
              failedWrite(common::Wrapf(why, "WriteFile accepted {} of {} bytes: {}", written, want, why))};
    }
    for (;;) {
      auto st = state();
      if (!st) return {static_cast<long>(written), failedWrite(st.error())};
      // Tested before the clock, so a queue found empty counts as success even when the limit has
      // just passed.
      if (st->outQueue == 0) return {static_cast<long>(written), std::nullopt};
      if (Clock::now() >= limit) {
        return {static_cast<long>(written),
                failedWrite(common::Errorf("output did not drain in 2 s ({} bytes queued; CTS hold={})", st->outQueue,
                                           st->ctsHold))};
      }
      std::this_thread::sleep_for(kDrainPoll);
    }
  }

 private:
  // ClearCommError returns and clears the line error bits; any set bit makes
  // the bytes around it untrustworthy.
  Result<LineStatus> state() {
    // Reading the bits also clears them, so an error is reported once, to whichever operation
    // calls this first. A receive error can therefore end a Write.
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(handle_, &errors, &stat)) return common::Fail(lastApiError("ClearCommError"));
    LineStatus st{stat.fCtsHold != 0, stat.cbInQue, stat.cbOutQue};
    uint32_t bits = errors & (CE_RXOVER | CE_OVERRUN | CE_RXPARITY | CE_FRAME | CE_BREAK);
    if (bits != 0) return common::Fail(detail::LineError(name_, bits));
    return st;
  }

  // Runs with mu_ already held by Write. It closes the handle itself because Close would lock the
  // same non-recursive mutex again. Afterwards each operation sees closed_, and Close returns
  // success.
  Error failedWrite(Error cause) {
    std::vector<Error> errs{cause};
    if (!PurgeComm(handle_, PURGE_TXABORT | PURGE_TXCLEAR)) errs.push_back(lastApiError("discard pending output"));
    closed_ = true;
    if (!CloseHandle(handle_)) errs.push_back(lastApiError("CloseHandle"));
    handle_ = INVALID_HANDLE_VALUE;
    return detail::UncertainWrite(name_, errs.size() == 1 ? cause : Error::Join(errs));
  }

  // Held for the whole of each public operation, so Close waits for a running Read or Write to
  // end.
  std::mutex mu_;
  HANDLE handle_;
  std::string name_;
  bool closed_ = false;
};

std::wstring widen(std::string_view s) {
  std::wstring w;
  // Going through unsigned char keeps bytes from 0x80 up from being sign-extended: 0xE9 becomes
  // 0x00E9.
  for (char c : s) w.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return w;
}

std::string narrowAscii(std::wstring_view w) {
  std::string s;
  for (wchar_t c : w) s.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return s;
}

}  // namespace

Result<std::shared_ptr<Port>> Open(std::string_view name) {
  auto normalized = detail::NormalizeComName(name);
  if (!normalized) return common::Fail(normalized.error());
  // The device namespace path makes COM10 and above openable.
  std::wstring path = L"\\\\.\\" + widen(*normalized);
  // Share mode 0 makes the open exclusive. Without the overlapped flag the handle is synchronous,
  // which is why ReadFile and WriteFile can pass a null last argument.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Error sys = systemError(GetLastError());
    return common::Fail(common::Wrapf(sys, "open {} exclusively: {}", *normalized, sys));
  }
  auto port = std::make_shared<WindowsPort>(h, *normalized);
  if (auto ok = port->configure(); !ok) {
    (void)port->Close();
    return common::Fail(common::Wrapf(ok.error(), "configure {}: {}", *normalized, ok.error()));
  }
  return std::shared_ptr<Port>(std::move(port));
}

Result<std::vector<std::string>> List() {
  std::wstring buf;
  DWORD size = kListStart;
  DWORD got = 0;
  for (;;) {
    buf.assign(size, L'\0');
    got = QueryDosDeviceW(nullptr, buf.data(), size);
    if (got != 0) break;
    // Saved at once, because the code is needed both for the test and for the message.
    DWORD code = GetLastError();
    if (code != ERROR_INSUFFICIENT_BUFFER) return common::Fail(apiError("QueryDosDeviceW", code));
    // The buffer doubles from 32768 up to 524288 units, which is still tried; the next doubling
    // would pass the limit.
    if (size * 2 > kListLimit) return common::Failf("Windows device-name list exceeds the 1 MiB limit");
    size *= 2;
  }
  std::vector<std::string> names;
  std::set<std::string> seen;
  // The buffer holds names that each end in a null, with one more null at the end. "COM3", "COM10"
  // gives 12 units: the names start at 0 and 5, and the empty piece at 11 is skipped.
  std::wstring_view all(buf.data(), got);
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find(L'\0', start);
    if (end == std::wstring_view::npos) end = all.size();
    if (end > start) {
      auto com = detail::NormalizeComName(narrowAscii(all.substr(start, end - start)));
      if (com && seen.insert(*com).second) names.push_back(*com);
    }
    start = end + 1;
  }
  // Sorted by number, since text order would put COM10 before COM3.
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return detail::ComNumber(a) < detail::ComNumber(b);
  });
  return names;
}

}  // namespace inkhaven::serialport
