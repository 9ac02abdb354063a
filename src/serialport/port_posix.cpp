// The serial port on Linux: a tty device opened exclusively, set raw to
// 19200 8O1 with RTS/CTS, read with a 100 ms bound and written with a 2 s
// drain bound. Line errors come from the driver's error counters.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "common/text.hpp"
#include "common/ascii.hpp"
#include "serialport/port.hpp"

namespace inkhaven::serialport {

using common::Error;
using common::Result;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kReadBound = std::chrono::milliseconds(100);
constexpr auto kDrainBound = std::chrono::seconds(2);
constexpr auto kDrainPoll = std::chrono::milliseconds(10);

Error sysError(int err) { return Error(std::strerror(err)); }

// A failed system call: "op: <system text>".
Error apiError(std::string_view op, int err) {
  if (err == 0) return common::Errorf("{} failed without a system error code", op);
  return common::Wrapf(sysError(err), "{}: {}", op, std::strerror(err));
}

// The device has no such facility (a pseudo-terminal has no modem lines and no
// error counters).
bool unsupported(int err) { return err == ENOTTY || err == EINVAL || err == ENOTSUP || err == 515 /*ENOIOCTLCMD*/; }

// Unix 98 pseudo-terminal slaves: the pty driver forces 8 data bits without
// parity whatever is asked, since there is no physical line to frame.
bool isPseudoTerminal(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  unsigned m = major(st.st_rdev);
  return m >= 136 && m <= 143;
}

uint32_t baudOf(speed_t s) {
  switch (s) {
    case B0:
      return 0;
    case B50:
      return 50;
    case B75:
      return 75;
    case B110:
      return 110;
    case B134:
      return 134;
    case B150:
      return 150;
    case B200:
      return 200;
    case B300:
      return 300;
    case B600:
      return 600;
    case B1200:
      return 1200;
    case B1800:
      return 1800;
    case B2400:
      return 2400;
    case B4800:
      return 4800;
    case B9600:
      return 9600;
    case B19200:
      return 19200;
    case B38400:
      return 38400;
    case B57600:
      return 57600;
    case B115200:
      return 115200;
    case B230400:
      return 230400;
    case B460800:
      return 460800;
    case B921600:
      return 921600;
    default:
      return static_cast<uint32_t>(s);
  }
}

// The termios settings read back, in the words of the device control block,
// so that one check and one message serve every platform.
detail::LineSettings readBack(const termios& t, bool dtr_on, bool pseudo) {
  detail::LineSettings got;
  speed_t in = cfgetispeed(&t), out = cfgetospeed(&t);
  got.baud = baudOf(out != B19200 ? out : in);
  switch (t.c_cflag & CSIZE) {
    case CS5:
      got.bits = 5;
      break;
    case CS6:
      got.bits = 6;
      break;
    case CS7:
      got.bits = 7;
      break;
    default:
      got.bits = 8;
      break;
  }
  bool odd = (t.c_cflag & PARODD) != 0;
  if (t.c_cflag & PARENB) {
    got.parity = (t.c_cflag & CMSPAR) ? (odd ? 3 : 4) : (odd ? 1 : 2);
  } else if (pseudo && odd) {
    got.parity = detail::kParityOdd;
  }
  got.stop = (t.c_cflag & CSTOPB) ? 2 : 0;
  bool raw = (t.c_lflag & ICANON) == 0 && (t.c_iflag & ISTRIP) == 0 && (t.c_oflag & OPOST) == 0;
  if (raw) got.flags |= 0x1;
  if (t.c_iflag & INPCK) got.flags |= 0x2;
  if (t.c_cflag & CRTSCTS) got.flags |= 0x4 | 0x2000;
  if (dtr_on) got.flags |= 0x10;
  if (t.c_iflag & IXON) got.flags |= 0x100;
  if (t.c_iflag & IXOFF) got.flags |= 0x200;
  return got;
}

struct LineStatus {
  bool ctsHold = false;
  int inQueue = 0;
  int outQueue = 0;
};

class PosixPort final : public Port {
 public:
  PosixPort(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  PosixPort(const PosixPort&) = delete;
  PosixPort& operator=(const PosixPort&) = delete;
  ~PosixPort() override { (void)Close(); }

  Result<void> configure();

  Result<void> Close() override {
    std::lock_guard lock(mu_);
    if (closed_) return common::Ok();
    closed_ = true;
    std::vector<Error> errs;
    if (tcflush(fd_, TCIOFLUSH) != 0) errs.push_back(apiError("discard serial buffers on close", errno));
    if (::close(fd_) != 0) errs.push_back(apiError("close", errno));
    fd_ = -1;
    if (errs.empty()) return common::Ok();
    return common::Fail(errs.size() == 1 ? errs[0] : Error::Join(errs));
  }

  IoResult Read(std::span<uint8_t> buf) override {
    std::lock_guard lock(mu_);
    if (closed_) return {0, ErrClosed};
    if (buf.empty()) return {};
    if (auto st = state(); !st) return {0, st.error()};

    pollfd p{fd_, POLLIN, 0};
    auto until = Clock::now() + kReadBound;
    int ready;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      ready = ::poll(&p, 1, static_cast<int>(std::max<long>(left, 0)));
      if (ready >= 0 || errno != EINTR) break;
    }
    if (ready < 0) return {0, common::Wrapf(sysError(errno), "read {}: {}", name_, std::strerror(errno))};
    long n = 0;
    if (ready > 0) {
      ssize_t r;
      do r = ::read(fd_, buf.data(), buf.size());
      while (r < 0 && errno == EINTR);
      if (r < 0 && errno != EAGAIN) {
        int e = errno;
        return {0, common::Wrapf(sysError(e), "read {}: {}", name_, std::strerror(e))};
      }
      n = r < 0 ? 0 : r;
      if (n == 0 && (p.revents & POLLHUP)) {
        return {0, common::WrapContext(ErrEndOfInput, "read {}", name_)};
      }
    }
    if (auto st = state(); !st) return {n, st.error()};
    return {n, std::nullopt};
  }

  Result<void> ResetInput() override {
    std::lock_guard lock(mu_);
    if (closed_) return common::Fail(ErrClosed);
    if (tcflush(fd_, TCIFLUSH) != 0) return common::Fail(apiError("discard old input", errno));
    INK_RETURN_IF_ERROR(state());
    return common::Ok();
  }

  IoResult Write(std::span<const uint8_t> data) override {
    std::lock_guard lock(mu_);
    if (closed_) return {0, ErrClosed};
    if (data.empty()) return {};
    if (auto st = state(); !st) return {0, st.error()};
    auto limit = Clock::now() + kDrainBound;

    ssize_t r;
    do r = ::write(fd_, data.data(), data.size());
    while (r < 0 && errno == EINTR);
    if (r < 0 || static_cast<size_t>(r) < data.size()) {
      long accepted = r < 0 ? 0 : r;
      Error why = r < 0 ? sysError(errno) : Error("short write");
      return {accepted, failedWrite(common::WrapContext(why, "write accepted {} of {} bytes", accepted, data.size()))};
    }
    long n = r;
    for (;;) {
      auto st = state();
      if (!st) return {n, failedWrite(st.error())};
      if (st->outQueue == 0) return {n, std::nullopt};
      if (Clock::now() >= limit) {
        return {n, failedWrite(common::Errorf("output did not drain in 2 s ({} bytes queued; CTS hold={})",
                                              st->outQueue, st->ctsHold))};
      }
      std::this_thread::sleep_for(kDrainPoll);
    }
  }

 private:
  // Reads the line status and the line errors counted since the last look
  // (looking clears them). A line error is returned as the error.
  Result<LineStatus> state() {
    LineStatus st;
    uint32_t bits = 0;
    if (counters_) {
      serial_icounter_struct now{};
      if (ioctl(fd_, TIOCGICOUNT, &now) != 0) return common::Fail(apiError("TIOCGICOUNT", errno));
      if (now.buf_overrun != counters_->buf_overrun) bits |= detail::kErrInputOverflow;
      if (now.overrun != counters_->overrun) bits |= detail::kErrCharOverrun;
      if (now.parity != counters_->parity) bits |= detail::kErrParity;
      if (now.frame != counters_->frame) bits |= detail::kErrFraming;
      if (now.brk != counters_->brk) bits |= detail::kErrBreak;
      counters_ = now;
    }
    if (ioctl(fd_, TIOCOUTQ, &st.outQueue) != 0) return common::Fail(apiError("TIOCOUTQ", errno));
    if (ioctl(fd_, TIOCINQ, &st.inQueue) != 0) return common::Fail(apiError("TIOCINQ", errno));
    int lines = 0;
    if (ioctl(fd_, TIOCMGET, &lines) == 0) st.ctsHold = (lines & TIOCM_CTS) == 0;
    if (bits != 0) return common::Fail(detail::LineError(name_, bits));
    return st;
  }

  // The outcome of a write is unknown: drop what is queued and close, so that
  // nothing above can send the frame a second time on this port.
  Error failedWrite(Error cause) {
    std::vector<Error> errs{cause};
    if (tcflush(fd_, TCOFLUSH) != 0) errs.push_back(apiError("discard pending output", errno));
    closed_ = true;
    if (::close(fd_) != 0) errs.push_back(apiError("close", errno));
    fd_ = -1;
    return detail::UncertainWrite(name_, errs.size() == 1 ? cause : Error::Join(errs));
  }

  std::mutex mu_;
  int fd_;
  std::string name_;
  bool closed_ = false;
  std::optional<serial_icounter_struct> counters_;
};

Result<void> PosixPort::configure() {
  termios t{};
  if (tcgetattr(fd_, &t) != 0) return common::Fail(apiError("tcgetattr", errno));
  cfmakeraw(&t);
  const bool pseudo = isPseudoTerminal(fd_);
  t.c_cflag &= ~(CSIZE | CSTOPB | CMSPAR | PARENB);
  t.c_cflag |= CS8 | PARODD | CREAD | CLOCAL | CRTSCTS;
  // A pseudo-terminal has no line to frame: its driver drops parity and, once
  // it has, refuses a later request for it.
  if (!pseudo) t.c_cflag |= PARENB;
  t.c_iflag &= ~(IGNPAR | PARMRK | ISTRIP | IXON | IXOFF | IXANY | IGNBRK | BRKINT);
  t.c_iflag |= INPCK;
  // Reads never wait inside the driver; Read bounds its wait with poll.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B19200);
  cfsetospeed(&t, B19200);
  if (tcsetattr(fd_, TCSANOW, &t) != 0) {
    return common::Fail(apiError("tcsetattr (19200, 8O1, RTS/CTS, DTR on)", errno));
  }
  int dtr = TIOCM_DTR;
  if (ioctl(fd_, TIOCMBIS, &dtr) != 0 && !unsupported(errno)) {
    return common::Fail(apiError("TIOCMBIS (DTR on)", errno));
  }

  termios back{};
  if (tcgetattr(fd_, &back) != 0) return common::Fail(apiError("tcgetattr", errno));
  // Without modem lines (a pseudo-terminal) DTR cannot be read; the tty layer
  // raised it when the device was opened.
  int lines = 0;
  bool dtr_on = true;
  if (ioctl(fd_, TIOCMGET, &lines) == 0) dtr_on = (lines & TIOCM_DTR) != 0;
  if (auto ok = detail::CheckRetained(readBack(back, dtr_on, pseudo)); !ok) return ok;
  if (back.c_cc[VMIN] != 0 || back.c_cc[VTIME] != 0) {
    return common::Failf("serial driver did not retain bounded read/write timeouts");
  }

  serial_icounter_struct base{};
  if (ioctl(fd_, TIOCGICOUNT, &base) == 0) {
    counters_ = base;
  } else if (!unsupported(errno)) {
    return common::Fail(apiError("TIOCGICOUNT", errno));
  }
  return common::Ok();
}

// A device path as given, or "COMn" read as /dev/ttyS(n-1).
Result<std::string> devicePath(std::string_view name) {
  std::string trimmed = common::TrimSpace(name);
  if (!trimmed.empty() && trimmed[0] == '/') return trimmed;
  std::string upper = trimmed;
  for (char& c : upper) c = common::AsciiUpper(c);
  if (upper.size() > 3 && upper.compare(0, 3, "COM") == 0) {
    INK_ASSIGN_OR_RETURN(auto com, detail::NormalizeComName(trimmed));
    return fmt::format("/dev/ttyS{}", detail::ComNumber(com) - 1);
  }
  return common::Failf("port must be a device path such as /dev/ttyUSB0, or a COM name, for example COM2 or COM12");
}

}  // namespace

Result<std::shared_ptr<Port>> Open(std::string_view name) {
  INK_ASSIGN_OR_RETURN(auto path, devicePath(name));
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    return common::Fail(common::Wrapf(sysError(e), "open {} exclusively: {}", path, std::strerror(e)));
  }
  // TIOCEXCL keeps other programs out of the tty; the lock also keeps out
  // another Inkhaven run with the privileges to ignore TIOCEXCL.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || (ioctl(fd, TIOCEXCL) != 0 && !unsupported(errno))) {
    int e = errno;
    ::close(fd);
    return common::Fail(common::Wrapf(sysError(e), "open {} exclusively: {}", path, std::strerror(e)));
  }
  auto port = std::make_shared<PosixPort>(fd, path);
  if (auto ok = port->configure(); !ok) {
    (void)port->Close();
    return common::Fail(common::WrapContext(ok.error(), "configure {}", path));
  }
  return std::shared_ptr<Port>(std::move(port));
}

namespace detail {

std::vector<std::string> ListTtyClass(const fs::path& class_tty, const fs::path& dev) {
  std::error_code ec;
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(class_tty, ec)) {
    fs::path device = entry.path() / "device";
    // Virtual terminals, ptys and the console have no device behind them.
    if (!fs::exists(device / "driver", ec)) continue;
    std::string driver = fs::read_symlink(device / "driver", ec).filename().string();
    std::string subsystem = fs::read_symlink(device / "subsystem", ec).filename().string();
    if (driver == "serial8250" && subsystem == "platform") continue;
    names.insert((dev / entry.path().filename()).string());
  }
  std::vector<std::string> out(names.begin(), names.end());
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return NaturalLess(a, b); });
  return out;
}

}  // namespace detail

Result<std::vector<std::string>> List() {
  std::error_code ec;
  if (!fs::exists("/sys/class/tty", ec)) return std::vector<std::string>{};
  return detail::ListTtyClass("/sys/class/tty", "/dev");
}

}  // namespace inkhaven::serialport
