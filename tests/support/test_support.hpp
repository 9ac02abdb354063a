// Helpers shared by the test programs.
#pragma once

#include <filesystem>
#include <optional>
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

// Sets an environment variable of this process, or removes it for nullptr
// (Windows also removes it for an empty value).
void SetEnv(const std::string& name, const char* value);

// Sets an environment variable (or removes it, for nullptr) while the object
// lives, then puts back what was there before.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// The user's home folder, for tests of what the program keeps under it by
// default. Linux points HOME at `dir` while the object lives. Windows finds
// the home folder through the shell, which no variable moves: there ok() is
// true only in a scratch user profile, which the Wine prefix of the Windows
// test run is (it sets INKHAVEN_TEST_SCRATCH_PROFILE=1).
class ScratchHome {
 public:
  explicit ScratchHome(const std::filesystem::path& dir);
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  std::optional<ScopedEnv> home_;
};

// Whether the file system under `scratch` takes symbolic links (Wine's does not).
bool CanSymlink(const std::filesystem::path& scratch);

// Rewrites the file in place (the same file, truncated) and puts its
// modification time back exactly, to the system's full precision, as an
// editor or a copy tool of another process might.
void RewriteInPlaceKeepingTime(const std::filesystem::path& path, std::string_view text);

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
