// What the program needs from the operating system, behind one small interface.
// Linux implementations live in platform_posix.cpp; Windows ones in *_windows.cpp.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace inkhaven::platform {

namespace fs = std::filesystem;

// The user's home folder; nullopt when unknown.
std::optional<fs::path> HomeDir();
// Where per-user settings roam ($XDG_CONFIG_HOME, else ~/.config); nullopt when unknown.
std::optional<fs::path> RoamingAppDataDir();
// Per-user machine-local state ($XDG_STATE_HOME, else ~/.local/state); nullopt when unknown.
std::optional<fs::path> LocalAppDataDir();

// True when `path` names the same place wherever the program was started: on
// Linux a path from the root; on Windows a drive with its root ("C:\jobs") or
// a network share ("\\server\share\jobs"), which the standard library of
// our Windows compiler does not count as absolute.
bool IsFullPath(const fs::path& path);

// An exclusive lock on a file, held until the last holder in this process
// lets go of it (or the process ends, however it ends).
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// The error LockFile wraps when another process holds the lock.
extern const common::Error ErrLockedElsewhere;

// Locks `path` (created when missing; its content is not used) against every
// other process, at once or not at all. Holders in this process share the
// one lock, so only another running program is kept out. The file stays
// behind when the lock is released.
common::Result<std::shared_ptr<FileLock>> LockFile(const fs::path& path);

// Opens the folder in the desktop's file manager without waiting for it.
common::Result<void> OpenFolder(const fs::path& dir);

// Opens "startup.log" in `dir` for appending (owner read and write only) and
// makes it the destination of every log line. A log over 1 MiB is first moved
// to "startup.log.old" (replacing an older one). Failures are silent: the
// program then logs to standard error. Returns the log path or empty.
fs::path OpenStartupLog(const fs::path& dir);

// Asks the allocator to keep freed memory in the process instead of giving
// large blocks back to the system after every job: conversions allocate and
// free tens of megabytes of image buffers each, and fetching them fresh every
// time costs more than the conversion itself. All threads share one heap, and
// at most kKeptFreeBytes stay free at its end. Called once at program entry,
// before any thread starts.
void KeepFreedMemory();
inline constexpr int kKeptFreeBytes = 64 << 20;

// Stops Ctrl-C and termination requests from ending the process: from now on
// they only wake WaitForStopRequest, so that stopping can run ordinary code
// with ordinary locks. False when they cannot be caught.
bool HoldStopRequests();
// Blocks until Ctrl-C, a termination request or WakeStopWaiter.
void WaitForStopRequest();
// Wakes WaitForStopRequest as if a stop had been requested.
void WakeStopWaiter();

// The program's arguments as UTF-8 texts, the program's name first. Windows
// takes them from the wide command line: the narrow argv it hands to main
// holds only what the ANSI code page can, and a name in other letters arrives
// with "?" in their place. Elsewhere they are argv as given.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// "linux/amd64" and the like: the system and processor the build runs on.
std::string OsArch();

// Every text the program prints is UTF-8. On Windows, when standard output or
// error is a console, this switches the console's output code page to UTF-8
// and puts the console's own back when the program exits normally; output into
// a pipe or a file stays the bytes the program writes. Elsewhere terminals
// take UTF-8 as it is and nothing changes. Windows 7's console cannot take
// UTF-8 writes whole, so there the console keeps its code page. Called once at
// program entry.
void UseUtf8Console();

// Whether standard error is a terminal, and its width in columns (0 when unknown).
bool StderrIsTerminal();
size_t StderrColumns();

}  // namespace inkhaven::platform
