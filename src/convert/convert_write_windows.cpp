// Writing a new file on Windows: CREATE_NEW, FlushFileBuffers, a hard link,
// and MoveFileEx without replacing where the volume has no hard links.
#include <windows.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "common/utf16.hpp"
#include "convert/convert.hpp"
#include "convert/convert_internal.hpp"
#include "pycompat/pycompat.hpp"

namespace inkhaven::convert {

using common::Fail;

namespace {

// The wide name Windows calls take, from the UTF-8 path texts used here.
std::wstring wide(std::string_view path) { return common::PathFromUtf8(path).native(); }

// Windows reports a taken name with either code, depending on the call, so both lead to the same
// refusal.
bool exists(DWORD e) { return e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS; }

}  // namespace

int64_t processID() { return static_cast<int64_t>(GetCurrentProcessId()); }

// System messages end like "Access is denied." plus a line end. Trimming from the back lets
// winError continue the sentence with ": 'path'".
std::string strerror(int number) {
  std::string text = pycompat::SysErrorText(number);
  while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\r' || text.back() == '\n' ||
                           text.back() == '\t')) {
    text.pop_back();
  }
  return text;
}

namespace {

// Empty names are left out of the message, so one function serves errors with no path, one path or
// two. The error class is derived from the number, and `cause` is attached to the result.
common::Error winError(int number, std::string_view first, std::string_view second, common::Error cause) {
  std::string msg = fmt::format("[WinError {}] {}", number, strerror(number));
  if (!first.empty()) msg += ": " + pycompat::StrRepr(first);
  if (!second.empty()) msg += " -> " + pycompat::StrRepr(second);
  return pycompat::NewError(pycompat::WinErrorClass(number), std::move(msg), std::move(cause));
}

}  // namespace

common::Error pyOSError(int number, std::string_view first, std::string_view second) {
  return winError(number, first, second, pycompat::SysError(number, strerror(number)));
}

// The order of the tests matters: an error that pycompat::OSError hands back unchanged is kept,
// then one with a system number is reworded in the WinError form with `err` as its cause, and the
// rest keep the general conversion.
common::Error pyOSError(const common::Error& err, std::string_view first) {
  common::Error converted = pycompat::OSError(err, first);
  if (converted.same(err)) return converted;  // an error with a legacy class passes as it is
  if (auto number = pycompat::SysErrorNumber(err)) return winError(*number, first, {}, err);
  return converted;
}

std::string absolutePath(std::string_view path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(common::PathFromUtf8(path), ec);
  return ec ? std::string(path) : common::PathUtf8(abs);
}

common::Result<void> publish(const std::string& temp, const std::string& final_path) {
  // CreateHardLinkW takes the new name first and the existing file second. Success leaves the
  // temporary name in place for removeTemp to delete.
  if (CreateHardLinkW(wide(final_path).c_str(), wide(temp).c_str(), nullptr)) return common::Ok();
  DWORD e = GetLastError();
  // A taken final name ends the attempt here. Any other link failure falls through to the move,
  // whatever its code.
  if (exists(e)) return Fail(alreadyExists(final_path));
  // Without MOVEFILE_REPLACE_EXISTING the move never replaces a file.
  if (MoveFileExW(wide(longPath(temp)).c_str(), wide(longPath(final_path)).c_str(), MOVEFILE_WRITE_THROUGH)) {
    return common::Ok();
  }
  // The link's error code is replaced here, so a double failure is reported with the reason the
  // move gave.
  e = GetLastError();
  if (exists(e)) return Fail(alreadyExists(final_path));
  return Fail(pyOSError(static_cast<int>(e), temp, final_path));
}

common::Result<std::string> writeAndPublish(const std::string& temp, const std::string& final_path,
                                            std::string_view data, bool& created) {
  // CREATE_NEW fails when the name exists, and `created` then stays false so that the caller
  // leaves that file alone. The share mode 0 keeps others from opening the file while the handle
  // is open.
  HANDLE h =
      CreateFileW(wide(longPath(temp)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(pyOSError(static_cast<int>(GetLastError()), temp));
  created = true;
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    // WriteFile takes a 32-bit length, so the data goes out in pieces of at most 1 GiB: 2.5 GiB is
    // offered as 1, 1 and 0.5 GiB.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(h, p, chunk, &n, nullptr)) {
      // The code is fetched before CloseHandle, which may set a new one.
      const DWORD e = GetLastError();
      CloseHandle(h);
      return Fail(pyOSError(static_cast<int>(e), temp));
    }
    // Advancing by the count actually written, not by `chunk`, keeps a short write from skipping
    // data.
    p += n;
    left -= n;
  }
  // Flushing comes before publishing, so a failure to store the data is reported while only the
  // temporary name exists.
  if (!FlushFileBuffers(h)) {
    const DWORD e = GetLastError();
    CloseHandle(h);
    return Fail(pyOSError(static_cast<int>(e), temp));
  }
  // The handle has to be closed before publish: it was opened without sharing, and the move would
  // fail with a sharing violation while it is open.
  if (!CloseHandle(h)) return Fail(pyOSError(static_cast<int>(GetLastError()), temp));
  if (auto published = publish(temp, final_path); !published) return Fail(published.error());
  return final_path;
}

// When publish fell back to the move, the temporary name no longer exists, so a missing file or
// path counts as success.
common::Result<void> removeTemp(const std::string& temp) {
  if (DeleteFileW(wide(longPath(temp)).c_str())) return common::Ok();
  const DWORD e = GetLastError();
  if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return common::Ok();
  return Fail(pyOSError(static_cast<int>(e), temp));
}

}  // namespace inkhaven::convert
