// The environment of a Windows test program.
#include <cstdlib>

#include "support/test_support.hpp"

namespace inkhaven::test {

// The C runtime keeps its own copy of the environment (getenv, TZ for the
// time functions) and passes changes on to the process's.
void SetEnv(const std::string& name, const char* value) {
  std::string entry = name + "=" + (value ? value : "");
  _putenv(entry.c_str());
}

ScratchHome::ScratchHome(const std::filesystem::path&) {
  const char* scratch = std::getenv("INKHAVEN_TEST_SCRATCH_PROFILE");
  ok_ = scratch && std::string(scratch) == "1";
}

}  // namespace inkhaven::test
