// The environment, and running the program through the shell for the command-line tests (Linux only).
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "support/test_support.hpp"

namespace inkhaven::test {

void SetEnv(const std::string& name, const char* value) {
  if (value) {
    ::setenv(name.c_str(), value, 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

ScratchHome::ScratchHome(const std::filesystem::path& dir) : ok_(true) { home_.emplace("HOME", dir.c_str()); }

Ran RunShell(std::string cmd, const std::filesystem::path& scratch) {
  const std::filesystem::path err = scratch / "stderr";
  cmd += " 2>'" + err.string() + "'";
  Ran r;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.err = Slurp(err);
  return r;
}

// The file clock here keeps nanoseconds, as the file system does.
void RewriteInPlaceKeepingTime(const std::filesystem::path& path, std::string_view text) {
  auto when = std::filesystem::last_write_time(path);
  {
    std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  std::filesystem::last_write_time(path, when);
}

}  // namespace inkhaven::test
