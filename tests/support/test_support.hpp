// Helpers shared by the test programs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace inkhaven::test {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes away.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Reads a whole file as bytes (empty when missing).
std::string Slurp(const std::filesystem::path& path);
// Writes bytes to a file, creating its folder.
void Spit(const std::filesystem::path& path, std::string_view data);

// What a command said and how it ended.
struct Ran {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs `cmd` through /bin/sh as a script would; standard error goes through a
// file in `scratch`, which must exist.
Ran RunShell(std::string cmd, const std::filesystem::path& scratch);

}  // namespace inkhaven::test
