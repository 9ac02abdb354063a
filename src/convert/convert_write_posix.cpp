// Writing a new file on POSIX systems: O_EXCL creation, fsync, link(2), and
// renameat2(RENAME_NOREPLACE) where the file system has no hard links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "convert/convert.hpp"
#include "convert/convert_internal.hpp"
#include "pycompat/pycompat.hpp"

namespace inkhaven::convert {

using common::Fail;

int64_t processID() { return static_cast<int64_t>(::getpid()); }

std::string strerror(int number) { return pycompat::SysErrorText(number); }

common::Error pyOSError(int number, std::string_view first, std::string_view second) {
  common::Error err = pycompat::OSError(pycompat::SysError(number, strerror(number)), first);
  if (second.empty()) return err;
  // The longer text needs a new error of the same class. It wraps the first cause of `err`, not
  // `err` itself, so the system error stays directly attached; `err` stands in only when it has no
  // cause.
  return pycompat::NewError(err.className(), err.message() + " -> " + pycompat::StrRepr(second),
                            err.causes().empty() ? err : err.causes()[0]);
}

common::Error pyOSError(const common::Error& err, std::string_view first) { return pycompat::OSError(err, first); }

std::string absolutePath(std::string_view path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(std::string(path)), ec);
  return ec ? std::string(path) : abs.string();
}

namespace {

// Errors of link(2) that mean "this file system cannot link these two
// names", after which a no-replace rename is the way to publish.
bool linkUnsupported(int e) {
  return e == EXDEV || e == EPERM || e == ENOTSUP || e == EOPNOTSUPP || e == EMLINK || e == ENOSYS;
}

}  // namespace

common::Result<void> publish(const std::string& temp, const std::string& final_path) {
  // link(2) fails with EEXIST when the final name is taken, so the existence check and the
  // publishing are one atomic step. On success the temporary name still exists, and WriteNewFile
  // removes it through removeTemp.
  if (::link(temp.c_str(), final_path.c_str()) == 0) return common::Ok();
  int e = errno;
  if (e == EEXIST) return Fail(alreadyExists(final_path));
  if (!linkUnsupported(e)) return Fail(pyOSError(e, temp, final_path));
  // A plain rename would silently replace an existing target; RENAME_NOREPLACE makes the kernel
  // report EEXIST instead.
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) == 0) {
    return common::Ok();
  }
  e = errno;
  if (e == EEXIST) return Fail(alreadyExists(final_path));
  return Fail(pyOSError(e, temp, final_path));
}

common::Result<std::string> writeAndPublish(const std::string& temp, const std::string& final_path,
                                            std::string_view data, bool& created) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(pyOSError(errno, temp));
  // Set only after the exclusive open succeeds, because WriteNewFile deletes the temporary file
  // whenever this is true.
  created = true;
  const char* p = data.data();
  size_t left = data.size();
  // write(2) may take fewer bytes than asked: if 4 of 10 are taken, `p` moves on 4 and 6 are left.
  // Empty data skips the loop and publishes an empty file.
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close can overwrite errno.
      const int e = errno;
      ::close(fd);
      return Fail(pyOSError(e, temp));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Flushed before publish, so the final name never appears ahead of its contents.
  if (::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    return Fail(pyOSError(e, temp));
  }
  if (::close(fd) != 0) return Fail(pyOSError(errno, temp));
  INK_RETURN_IF_ERROR(publish(temp, final_path));
  return final_path;
}

common::Result<void> removeTemp(const std::string& temp) {
  // ENOENT is the normal case after publish has renamed the file away.
  if (::unlink(temp.c_str()) == 0 || errno == ENOENT) return common::Ok();
  return Fail(pyOSError(errno, temp));
}

}  // namespace inkhaven::convert
