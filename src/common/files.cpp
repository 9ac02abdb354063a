/*
 * Reads whole files into strings and writes them through raw descriptors, turning a failed system
 * call into an Error that holds the operation and the path. Reads loop until read returns 0, and
 * both writers share WriteAll. A replacement goes through a temporary file in the strict order
 * create, write, sync, close, rename; an append works on the target directly. Temporary names come
 * from one fixed pattern, which lets a later cleanup recognise what a killed run left behind. The
 * test fault hook is the only state that calls share, and a mutex guards it.
 */
#include "common/files.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/fileio.hpp"
#include "common/random.hpp"
#include "common/text.hpp"
#include "common/utf16.hpp"

namespace inkhaven::common {
namespace {

// The one marker that PathError wraps for ENOENT and IsNotExist looks for. As a function-local
// static it is built on first use, whatever the order of static initialisation.
const Error& NotExistMarker() {
  static const Error e("file does not exist");
  return e;
}

// Owns a descriptor and closes it on every return path. The destructor drops close errors, so
// writers call release() and close it themselves to check the result.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

std::mutex faultMu;
std::function<bool(const fs::path&)> writeFault;  // guarded by faultMu
std::atomic<bool> anyWriteFault{false};

}  // namespace

bool WriteFailsForTesting(const fs::path& target) {
  // Normal runs stop at this flag and never take the mutex.
  if (!anyWriteFault.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(faultMu);
  // The hook is tested again because it may have been cleared since the flag was read. It runs
  // with faultMu held, so it must not call back into either of the testing functions.
  return writeFault && writeFault(target);
}

namespace {

Result<void> WriteAll(int fd, std::string_view data, const fs::path& path) {
  size_t done = 0;
  while (done < data.size()) {
    // write may take only part of the data: if 4 of 10 bytes go out, the next round sends 6 from
    // offset 4. Empty data makes no call at all.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("write", path, errno));
    }
    done += static_cast<size_t>(n);
  }
  return Ok();
}

}  // namespace

Error PathError(std::string_view op, const fs::path& path, int errno_value) {
  std::string text = fmt::format("{} {}: {}", op, PathUtf8(path), std::strerror(errno_value));
  if (errno_value == ENOENT) return Error::Wrap(std::move(text), NotExistMarker());
  return Error(std::move(text));
}

bool IsNotExist(const Error& err) { return Is(err, NotExistMarker()); }

Result<std::string> ReadFile(const fs::path& path) {
  Fd fd(fileio::OpenFile(path, O_RDONLY));
  if (fd.get() < 0) return Fail(PathError("open", path, errno));
  // Straight into a buffer of the file's size (and a byte more, so that the
  // end is seen without growing it): a PPF is megabytes, and a string grown
  // chunk by chunk copied it over and over.
  const int64_t size = fileio::FileSizeOf(fd.get());
  // A 10-byte file gets 11 bytes: the first read fills 10 and the second has room to return 0.
  // Size 0 or -1 starts at 64 KiB, since some special files report no size yet have content.
  std::string out(size > 0 ? static_cast<size_t>(size) + 1 : 65536, '\0');
  size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    const size_t want = std::min<size_t>(out.size() - used, size_t{1} << 30);
    ssize_t n = ::read(fd.get(), out.data() + used, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("read", path, errno));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  // Cuts off the zero bytes that were never filled.
  out.resize(used);
  return out;
}

const Error ErrFileTooLarge("file too large");

Result<std::string> ReadRegularFile(const fs::path& path, int64_t max_bytes) {
  // The kind and size are taken from the open descriptor, not the path, so what was checked is
  // what gets read even if the path is replaced meanwhile.
  Fd fd(fileio::OpenForReadNoWait(path));
  if (fd.get() < 0) return Fail(PathError("open", path, errno));
  int64_t size = 0;
  switch (fileio::KindOf(fd.get(), &size)) {
    case fileio::FileKind::Regular:
      break;
    case fileio::FileKind::Folder:
      return Failf("{} is a folder", PathUtf8(path));
    case fileio::FileKind::Other:
      return Failf("{} is not an ordinary file", PathUtf8(path));
    case fileio::FileKind::Unknown:
      return Fail(PathError("stat", path, errno));
  }
  auto tooLarge = [&](int64_t n) {
    return Fail(Error::Wrap(fmt::format("{} is {} bytes; at most {} bytes can be read", PathUtf8(path), n, max_bytes),
                            ErrFileTooLarge));
  };
  if (size > max_bytes) return tooLarge(size);
  std::string out;
  out.reserve(static_cast<size_t>(size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    // The size check above saw only one moment. With a limit of 100, a file that was 80 bytes then
    // and yields 150 now is refused here.
    if (static_cast<int64_t>(out.size()) > max_bytes) return tooLarge(static_cast<int64_t>(out.size()));
  }
  return out;
}

Result<void> WriteFileAtomic(const fs::path& path, std::string_view data, std::string_view temp_prefix, int mode) {
  fs::path dir = path.parent_path();
  // A bare name such as "a.txt" has no parent path. The temporary file must share the target's
  // folder, because a rename cannot cross file systems.
  if (dir.empty()) dir = ".";
  fs::path tmp;
  int raw = -1;
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    tmp = dir / PathFromUtf8(fmt::format("{}{}.tmp", temp_prefix, RandomDigits(10)));
    // O_EXCL refuses a name that exists, so another writer's temporary file is never opened. Only
    // that clash draws new digits; other errors end the loop at once.
    raw = fileio::OpenFile(tmp, O_WRONLY | O_CREAT | O_EXCL, mode);
    if (raw < 0 && errno != EEXIST) return Fail(PathError("open", tmp, errno));
  }
  if (raw < 0) return Fail(PathError("open", tmp, EEXIST));
  Fd fd(raw);
  // The Error argument is built before this runs, so the close and removal here cannot change the
  // errno it reports.
  auto fail = [&](Error e) -> Result<void> {
    if (fd.get() >= 0) ::close(fd.release());
    fileio::RemoveFile(tmp);
    return Fail(std::move(e));
  };
  // Tested after the temporary file exists, so that a simulated full disk also goes through the
  // cleanup.
  if (WriteFailsForTesting(path)) return fail(PathError("write", tmp, ENOSPC));
  if (auto r = WriteAll(fd.get(), data, tmp); !r) return fail(r.error());
  // The data must be on disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  if (fileio::SyncFile(fd.get()) != 0) return fail(PathError("sync", tmp, errno));
  // release() empties fd first, so a failed close is not followed by a second close of a number
  // that another thread may have been given.
  if (::close(fd.release()) != 0) return fail(PathError("close", tmp, errno));
  if (fileio::RenameOver(tmp, path) != 0) {
    return fail(Error(fmt::format("rename {} {}: {}", PathUtf8(tmp), PathUtf8(path), std::strerror(errno))));
  }
  return Ok();
}

bool IsAtomicTempName(std::string_view name, std::string_view temp_prefix) {
  constexpr std::string_view kSuffix = ".tmp";
  constexpr size_t kDigits = 10;  // RandomDigits(10) in WriteFileAtomic
  // With the prefix ".tmp-" this is 5 + 10 + 4 = 19 characters. Fixing the length first keeps the
  // substr below in range and stops prefix and suffix from overlapping.
  if (name.size() != temp_prefix.size() + kDigits + kSuffix.size()) return false;
  if (!name.starts_with(temp_prefix) || !name.ends_with(kSuffix)) return false;
  std::string_view digits = name.substr(temp_prefix.size(), kDigits);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

size_t RemoveStaleTemps(const fs::path& dir, const std::function<bool(std::string_view)>& ours,
                        std::chrono::seconds age) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return 0;
  const auto limit = fs::file_time_type::clock::now() - age;
  size_t removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e;
    // is_regular_file follows links, so links are excluded separately.
    if (!it->is_regular_file(e) || it->is_symlink(e)) continue;
    if (!ours(PathUtf8(it->path().filename()))) continue;
    auto changed = fs::last_write_time(it->path(), e);
    // With an age of 60 seconds, a file changed 30 seconds ago is later than the limit and stays.
    // One whose time cannot be read stays too.
    if (e || changed > limit) continue;
    if (fileio::RemoveFile(it->path()) == 0) ++removed;
  }
  return removed;
}

Result<void> AppendFile(const fs::path& path, std::string_view data, int mode) {
  Fd fd(fileio::OpenFile(path, O_WRONLY | O_CREAT | O_APPEND, mode));
  if (fd.get() < 0) return Fail(PathError("open", path, errno));
  if (WriteFailsForTesting(path)) return Fail(PathError("write", path, ENOSPC));
  // Nothing is rolled back here: bytes appended before an error remain in the file.
  if (auto r = WriteAll(fd.get(), data, path); !r) return r;
  if (fileio::SyncFile(fd.get()) != 0) return Fail(PathError("sync", path, errno));
  if (::close(fd.release()) != 0) return Fail(PathError("close", path, errno));
  return Ok();
}

void FailWritesForTesting(std::function<bool(const fs::path& target)> fails) {
  std::lock_guard lock(faultMu);
  // The flag has to be taken from `fails` before the next line moves it away.
  anyWriteFault = static_cast<bool>(fails);
  writeFault = std::move(fails);
}

Result<void> MakeDirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // A folder that already exists sets no error, so repeated calls succeed.
  if (ec) return Failf("mkdir {}: {}", PathUtf8(dir), ec.message());
  return Ok();
}

}  // namespace inkhaven::common
