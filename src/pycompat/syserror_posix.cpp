/*
 * Serves the error calls from errno values: the C library's message for a number, the error class
 * a number falls under, and the number that stands for a FileFailure. The class names are string
 * literals, so the returned views stay valid.
 */
#include <cerrno>
#include <cstring>

#include "pycompat/pycompat.hpp"
#include "pycompat/syserror.hpp"

namespace inkhaven::pycompat::detail {

std::string SystemMessage(int number) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be in `buf`.
  const char* text = strerror_r(number, buf, sizeof buf);
  return text ? std::string(text) : std::string();
}

std::string_view SysErrorClass(int number) {
  switch (number) {
    case ENOENT:
      return "FileNotFoundError";
    case EEXIST:
    case ENOTEMPTY:
      return "FileExistsError";
    case EACCES:
    case EPERM:
      return "PermissionError";
    case EISDIR:
      return "IsADirectoryError";
    // Numbers without a class of their own, ENOTDIR among them, get the general one.
    default:
      return "OSError";
  }
}

}  // namespace inkhaven::pycompat::detail

namespace inkhaven::pycompat {

int SysErrorNumberFor(FileFailure failure) {
  switch (failure) {
    case FileFailure::kNotFound:
    case FileFailure::kPathNotFound:
      return ENOENT;
    case FileFailure::kNotADirectory:
      return ENOTDIR;
    case FileFailure::kIsADirectory:
      return EISDIR;
  }
  // Reached only by a value outside the cases above.
  return EIO;
}

}  // namespace inkhaven::pycompat
