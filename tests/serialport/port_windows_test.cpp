// The Windows port's own refusals, before any device is touched.
#include "serialport/port.hpp"

#include <gtest/gtest.h>

namespace inkhaven::serialport {
namespace {

TEST(OpenWindows, NamesThatAreNoComPortOrMissingFail) {
  struct Case {
    const char* name;
    const char* error;  // the start of the message
  };
  const Case cases[] = {
      {"LPT1", "port must be a Windows COM name, for example COM2 or COM12"},
      {"/dev/ttyS0", "port must be a Windows COM name, for example COM2 or COM12"},
      {"com1a", "invalid COM port name \"COM1A\""},
      {"COM0", "invalid COM port number in \"COM0\""},
      // The device namespace reaches numbers above 9; none this high exists.
      {" com4711 ", "open COM4711 exclusively: "},
  };
  for (const Case& c : cases) {
    auto port = Open(c.name);
    ASSERT_FALSE(port) << c.name;
    EXPECT_TRUE(port.error().message().starts_with(c.error)) << c.name << ": " << port.error().message();
  }
}

}  // namespace
}  // namespace inkhaven::serialport
