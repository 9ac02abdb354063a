// Runs the built inkhaven program as a script would and keeps what it said.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace inkhaven::test {

inline std::filesystem::path InkhavenBinary() {
  return std::filesystem::path(INKHAVEN_BINARY_DIR) / "shell" / "inkhaven";
}

// `args` are passed as they stand (single-quoted for the shell).
inline Ran RunInkhaven(const std::vector<std::string>& args) {
  inkhaven::test::TempDir dir;
  std::string cmd = "'" + InkhavenBinary().string() + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  return inkhaven::test::RunShell(cmd, dir.path());
}

}  // namespace inkhaven::test
