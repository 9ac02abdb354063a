// The Linux port on real devices: sysfs listing, device paths and socat pty pairs.
#include "serialport/port.hpp"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "serialport/pty_pair.hpp"
#include "support/test_support.hpp"

namespace inkhaven::serialport {
namespace {

namespace fs = std::filesystem;
using test::PtyPair;
using test::TempDir;

// A sysfs class/tty folder: each entry a folder whose "device" has "driver"
// and "subsystem" links, as the kernel lays them out.
void addTty(const fs::path& root, const std::string& name, const std::string& driver, const std::string& subsystem) {
  fs::path dev = root / "devices" / name;
  fs::create_directories(dev);
  // Several ports share a driver or bus folder; create_directories accepts one that is already
  // there.
  fs::create_directories(root / "drivers" / driver);
  fs::create_directories(root / "bus" / subsystem);
  fs::create_symlink(root / "drivers" / driver, dev / "driver");
  fs::create_symlink(root / "bus" / subsystem, dev / "subsystem");
  fs::create_directories(root / "class" / name);
  // The class entry reaches the driver in two steps, through "device" and then "driver". Each name
  // can be added once per root, since creating a link that exists throws.
  fs::create_directory_symlink(dev, root / "class" / name / "device");
}

TEST(List, RealDriversOnlyInNaturalOrder) {
  TempDir sys;
  addTty(sys.path(), "ttyS10", "serial", "pnp");
  addTty(sys.path(), "ttyS2", "serial", "pnp");
  addTty(sys.path(), "ttyUSB0", "ftdi_sio", "usb-serial");
  addTty(sys.path(), "ttyACM1", "cdc_acm", "usb");
  addTty(sys.path(), "ttyS3", "serial8250", "platform");  // placeholder, no hardware
  fs::create_directories(sys / "class/tty0");             // virtual terminal, no device
  // Both the folder to scan and the path prefix are passed in, so the result does not depend on
  // the ports of the machine. Numbers in names compare as numbers: ttyS2 comes before ttyS10,
  // where plain text order would put it after.
  auto got = detail::ListTtyClass(sys / "class", "/dev");
  EXPECT_EQ(got, (std::vector<std::string>{"/dev/ttyACM1", "/dev/ttyS2", "/dev/ttyS10", "/dev/ttyUSB0"}));
  // A missing class folder gives an empty list and no error.
  EXPECT_TRUE(detail::ListTtyClass(sys / "missing", "/dev").empty());
}

TEST(Open, RefusesNamesThatAreNotDevices) {
  auto lpt = Open("LPT1");
  ASSERT_FALSE(lpt);
  EXPECT_EQ(lpt.error().message(),
            "port must be a device path such as /dev/ttyUSB0, or a COM name, for example COM2 or COM12");
  auto com = Open("com1a");
  ASSERT_FALSE(com);
  EXPECT_EQ(com.error().message(), "invalid COM port name \"COM1A\"");
  // COMn is the n-th standard serial port.
  auto missing = Open("COM999");
  ASSERT_FALSE(missing);
  // COM names count from 1 and ttyS devices from 0, so 999 becomes 998. The test relies on the
  // machine having no such device.
  EXPECT_EQ(missing.error().message(), "open /dev/ttyS998 exclusively: No such file or directory");
}

TEST(Open, FileThatIsNotATerminalFailsToConfigure) {
  TempDir dir;
  // A regular file can be opened, so the failure comes one step later, when tcgetattr finds no
  // terminal behind it.
  test::Spit(dir / "plain", "x");
  auto port = Open((dir / "plain").string());
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().message(),
            fmt::format("configure {}: tcgetattr: Inappropriate ioctl for device", (dir / "plain").string()));
}

// GoogleTest builds a new fixture for each test, so each gets its own socat pair and no settings
// or bytes carry over. A skip in SetUp keeps the test body from running, which is why the bodies
// use the paths without checking ok().
class PtyPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pair_.ok()) GTEST_SKIP() << "socat did not start a pty pair";
  }
  PtyPair pair_;
};

TEST_F(PtyPortTest, SettingsAreAppliedToTheDevice) {
  auto port = Open(pair_.a());
  ASSERT_TRUE(port) << port.error().message();
  // The settings belong to the terminal and not to one descriptor, so a second, plain descriptor
  // can read back what Open applied. The port has to stay open meanwhile. O_NOCTTY keeps the
  // device from becoming the controlling terminal of the test.
  int fd = ::open(pair_.a().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  ::close(fd);
  EXPECT_EQ(cfgetospeed(&t), B19200);
  EXPECT_EQ(cfgetispeed(&t), B19200);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(t.c_cflag & CRTSCTS);
  EXPECT_TRUE(t.c_cflag & PARODD);
  EXPECT_FALSE(t.c_cflag & CSTOPB);
  EXPECT_FALSE(t.c_lflag & ICANON) << "raw mode";
  EXPECT_FALSE(t.c_iflag & IXON);
}

TEST_F(PtyPortTest, SecondOpenOfSameDeviceIsRefused) {
  auto first = Open(pair_.a());
  ASSERT_TRUE(first) << first.error().message();
  auto second = Open(pair_.a());
  ASSERT_FALSE(second);
  // Only the start is compared; the reason after the colon is left open.
  EXPECT_TRUE(second.error().message().starts_with("open " + pair_.a() + " exclusively: ")) << second.error().message();
}

TEST_F(PtyPortTest, BytesCrossAndIdleReadReturnsWithinBound) {
  auto a = Open(pair_.a());
  auto b = Open(pair_.b());
  ASSERT_TRUE(a && b);

  uint8_t buf[16];
  auto start = std::chrono::steady_clock::now();
  // Nothing has been written yet. Silence is a normal result, n = 0 without err, which a caller
  // can tell apart from a closed port, where err is set.
  auto idle = (*b)->Read(buf);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(idle.n, 0);
  EXPECT_FALSE(idle.err);
  EXPECT_LT(took, std::chrono::milliseconds(1000)) << "an idle read must not block";

  const uint8_t frame[] = {0x10, 0x01, 0x11};
  auto w = (*a)->Write(frame);
  EXPECT_EQ(w.n, 3);
  EXPECT_FALSE(w.err);
  std::string got;
  // The bytes travel through socat and may arrive in pieces, so reads are joined until all three
  // are there. The limit of 50 reads keeps a lost byte from hanging the test.
  for (int i = 0; i < 50 && got.size() < 3; ++i) {
    auto r = (*b)->Read(buf);
    ASSERT_FALSE(r.err) << r.err->message();
    got.append(reinterpret_cast<char*>(buf), r.n);
  }
  // The frame holds no zero byte, so comparing with a plain literal covers all of it.
  EXPECT_EQ(got, "\x10\x01\x11");

  EXPECT_EQ((*a)->Write(std::span<const uint8_t>()).n, 0) << "empty write";
  EXPECT_EQ((*b)->Read(std::span<uint8_t>()).n, 0) << "empty read";
}

TEST_F(PtyPortTest, ResetInputDropsWaitingBytes) {
  auto a = Open(pair_.a());
  auto b = Open(pair_.b());
  ASSERT_TRUE(a && b);
  const uint8_t stale[] = {1, 2, 3};
  ASSERT_FALSE((*a)->Write(stale).err);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let socat pass them on
  // The reset can drop only what has already reached this end. Without the pause before it, bytes
  // still inside socat would arrive afterwards and be read below.
  ASSERT_TRUE((*b)->ResetInput());
  uint8_t buf[8];
  EXPECT_EQ((*b)->Read(buf).n, 0);
}

TEST_F(PtyPortTest, ClosedPortRefusesEverything) {
  auto port = Open(pair_.a());
  ASSERT_TRUE(port);
  // Close leaves the port object in place, so the later calls are still made on it and must answer
  // with ErrClosed.
  ASSERT_TRUE((*port)->Close());
  EXPECT_TRUE((*port)->Close()) << "closing twice is harmless";
  uint8_t buf[4] = {};
  auto r = (*port)->Read(buf);
  // The error has to be present before it is dereferenced, hence ASSERT here and EXPECT below.
  ASSERT_TRUE(r.err);
  EXPECT_TRUE(common::Is(*r.err, ErrClosed));
  EXPECT_EQ(r.err->message(), "serial port is closed");
  auto w = (*port)->Write(buf);
  ASSERT_TRUE(w.err);
  EXPECT_TRUE(common::Is(*w.err, ErrClosed));
  auto reset = (*port)->ResetInput();
  ASSERT_FALSE(reset);
  EXPECT_TRUE(common::Is(reset.error(), ErrClosed));
  // Closing frees the device for the next open.
  auto again = Open(pair_.a());
  EXPECT_TRUE(again) << again.error().message();
}

}  // namespace
}  // namespace inkhaven::serialport
