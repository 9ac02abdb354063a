// Runs the built inkhaven program as a script would and keeps what it said.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace inkhaven::shell::testing {

struct Ran {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

inline std::filesystem::path InkhavenBinary() {
  return std::filesystem::path(INKHAVEN_BINARY_DIR) / "shell" / "inkhaven";
}

// `args` are passed as they stand (single-quoted for the shell).
inline Ran RunInkhaven(const std::vector<std::string>& args) {
  inkhaven::test::TempDir dir;
  std::string cmd = "'" + InkhavenBinary().string() + "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " 2>'" + (dir / "stderr").string() + "'";
  Ran r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.err = inkhaven::test::Slurp(dir / "stderr");
  return r;
}

}  // namespace inkhaven::shell::testing
