/*
 * Covers the serial port code that needs no device: COM names, line error texts, the check of
 * retained settings and the error for an uncertain write. The functions get plain values and
 * return a result or an error, so no test opens a port. Messages are mostly compared word for
 * word, so rewording one means changing it here as well.
 */
#include "serialport/port.hpp"

#include <gtest/gtest.h>

namespace inkhaven::serialport {
namespace {

// Gives an empty text on success, so that one table can hold accepted and refused names.
std::string errText(const common::Result<std::string>& r) { return r ? "" : r.error().message(); }

TEST(ComName, NormalisesAndRefuses) {
  struct Case {
    const char* in;
    const char* name;  // "" when refused
    const char* error;
  };
  // Outer spaces go, letters become capitals and leading zeros are dropped, so "com02 " gives
  // COM2. Numbers run from 1 to 4294967295, the largest unsigned 32-bit value; one more is refused
  // and does not wrap to 0. A space inside the name is an error.
  const Case cases[] = {
      {" com7", "COM7", ""},
      {"com02 ", "COM2", ""},
      {"COM4294967295", "COM4294967295", ""},
      {"COM0", "", "invalid COM port number in \"COM0\""},
      {"COM4294967296", "", "invalid COM port number in \"COM4294967296\""},
      {"COM", "", "port must be a Windows COM name, for example COM2 or COM12"},
      {"LPT1", "", "port must be a Windows COM name, for example COM2 or COM12"},
      {"com1a", "", "invalid COM port name \"COM1A\""},
      {"COM 1", "", "invalid COM port name \"COM 1\""},
  };
  for (const auto& c : cases) {
    auto got = detail::NormalizeComName(c.in);
    EXPECT_EQ(got.value_or(""), c.name) << c.in;
    EXPECT_EQ(errText(got), c.error) << c.in;
  }
}

TEST(LineError, NamesEveryBitInTableOrder) {
  EXPECT_EQ(detail::LineError("/dev/ttyUSB0", detail::kErrParity).message(),
            "/dev/ttyUSB0 serial line error 0x4 (parity error); received bytes are not trusted");
  // 0x1F sets the five lowest bits, and the message names all five faults.
  EXPECT_EQ(detail::LineError("COM3", 0x1F).message(),
            "COM3 serial line error 0x1f (input buffer overflow, character overrun, parity error, framing error, "
            "line break); received bytes are not trusted");
  EXPECT_TRUE(common::Is(detail::LineError("COM3", detail::kErrFraming), ErrLineError));
}

TEST(Retained, PressSettingsPassOthersShowWhatDriverKept) {
  // The values are baud, data bits, parity, stop bits and flags. Parity 1 is odd and stop 0 is one
  // stop bit, which together with 8 bits reads 8O1.
  detail::LineSettings press{19200, 8, 1, 0, 0x2017};
  EXPECT_TRUE(detail::CheckRetained(press));
  auto reserved_bit = press;
  // The flags become 0xA017, and the check must ignore the added bit.
  reserved_bit.flags |= 0x8000;  // above the 15 setting bits
  EXPECT_TRUE(detail::CheckRetained(reserved_bit));

  auto slow = press;
  slow.baud = 9600;
  auto err = detail::CheckRetained(slow);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(),
            "serial driver did not retain 19200/8O1 with RTS/CTS and DTR (baud=9600 bits=8 parity=1 stop=0 "
            "flags=0x2017)");
  auto no_cts = press;
  // Only bit 0x4 differs from 0x2017; one lost setting is enough to fail.
  no_cts.flags = 0x2013;
  EXPECT_FALSE(detail::CheckRetained(no_cts));
  auto even = press;
  even.parity = 2;
  EXPECT_FALSE(detail::CheckRetained(even));
}

TEST(UncertainWrite, WrapsClosedAndCause) {
  common::Error cause("output did not drain in 2 s (12 bytes queued; CTS hold=true)");
  auto err = detail::UncertainWrite("/dev/ttyUSB0", cause);
  EXPECT_EQ(err.message(),
            "write /dev/ttyUSB0: result uncertain; no retry; serial port is closed: output did not drain in 2 s "
            "(12 bytes queued; CTS hold=true)");
  // The error matches both: ErrClosed tells a caller that the port is gone, and the cause tells
  // why.
  EXPECT_TRUE(common::Is(err, ErrClosed));
  EXPECT_TRUE(common::Is(err, cause));
}

}  // namespace
}  // namespace inkhaven::serialport
