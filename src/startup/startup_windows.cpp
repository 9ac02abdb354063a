/*
 * Carries out the start-up steps with Win32 calls and turns their failures into common::Error
 * values. The WindowsSystem methods ask Windows for folders, versions and the program path, while
 * free functions do the link, access-list and version-resource work. To grant read access, the
 * folder's list is read, hasRuntimeReadGrant finds which groups lack an entry,
 * mergeRuntimeReadAccess builds a new list, and grantRuntimeReadAccess writes it back. Memory that
 * Windows allocates is released here with LocalFree or CoTaskMemFree, and error codes are saved
 * before a clean-up call can change them.
 */
#include <windows.h>
#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>
#include <winver.h>

#include <system_error>
#include <vector>

#include "common/utf16.hpp"
#include "platform/platform.hpp"
#include "startup/windows_system.hpp"

namespace inkhaven::startup {
namespace {

// Takes the code as an argument because some APIs return it directly, while others leave it in
// GetLastError, where a later call may overwrite it.
common::Error systemError(DWORD code) { return common::Error(std::system_category().message(static_cast<int>(code))); }

// wchar_t is 16 bits wide on Windows, so the same units can be viewed as char16_t without a copy.
std::string utf8(const std::wstring& w) {
  return common::Utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

std::wstring wide(std::string_view s) {
  std::u16string w = common::Utf16FromUtf8(s);
  return std::wstring(w.begin(), w.end());
}

// "\\?\C:\x" -> "C:\x", "\\?\UNC\server\share\x" -> "\\server\share\x".
std::wstring withoutLongPrefix(std::wstring p) {
  // The UNC form must be tested first, since it also starts with the shorter prefix. Cutting four
  // characters from it would leave "UNC\server\share", and checkLocalRuntime would no longer see
  // the leading "\\" of a network path.
  if (p.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + p.substr(8);
  if (p.rfind(L"\\\\?\\", 0) == 0) return p.substr(4);
  return p;
}

// Owns a SID allocated by ConvertStringSidToSidW and frees it with LocalFree. Copying is disabled
// because two holders would free the same SID.
class SidHolder {
 public:
  SidHolder() = default;
  SidHolder(const SidHolder&) = delete;
  SidHolder& operator=(const SidHolder&) = delete;
  ~SidHolder() {
    if (sid_) LocalFree(sid_);
  }
  // Fill a holder once: a second write through this pointer would lose the first SID without
  // freeing it.
  PSID* out() { return &sid_; }
  PSID get() const { return sid_; }

 private:
  PSID sid_ = nullptr;
};

}  // namespace

common::Result<fs::path> resolveLinks(const fs::path& path) {
  // Opening with backup semantics works for folders as well as files.
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    common::Error sys = systemError(GetLastError());
    return common::Fail(common::Wrapf(sys, "open {}: {}", utf8(path.wstring()), sys));
  }
  std::wstring buf(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  // On success the return value is the length without the terminator; if the buffer is too small
  // it is the size needed, terminator included. A path of 300 characters returns 301 against the
  // 260 offered, so the call is repeated with a larger buffer.
  if (n >= buf.size()) {
    buf.assign(n + 1, L'\0');
    n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  }
  // Saved before CloseHandle, which may set its own error code.
  DWORD err = GetLastError();
  CloseHandle(h);
  if (n == 0 || n >= buf.size()) {
    common::Error sys = systemError(err);
    return common::Fail(common::Wrapf(sys, "resolve {}: {}", utf8(path.wstring()), sys));
  }
  buf.resize(n);
  return fs::path(withoutLongPrefix(buf));
}

bool hasRuntimeReadGrant(PACL acl, PSID sid) {
  if (acl == nullptr) return false;
  for (DWORD i = 0;; ++i) {
    void* raw = nullptr;
    if (!GetAce(acl, i, &raw)) return false;  // no entry at this index: the end
    auto* header = static_cast<ACE_HEADER*>(raw);
    // The cast below fits this entry type alone, as other types can have another layout. Deny
    // entries are passed over and do not affect the answer.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const BYTE flags = header->AceFlags;
    const BYTE inherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    // Both flags are required: an entry inherited just by folders would leave the runtime's files
    // unreadable to the group.
    if ((flags & inherited) != inherited) continue;
    if (flags & (INHERIT_ONLY_ACE | NO_PROPAGATE_INHERIT_ACE)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    // One entry must hold all the bits. Full file access, 0x1F01FF, contains 0x1200A9 and passes;
    // two entries that each hold a part do not add up.
    if ((allowed->Mask & kRuntimeReadMask) != kRuntimeReadMask) continue;
    // The SID is stored inside the entry, starting at SidStart, so the address of that field
    // serves as the SID pointer.
    if (EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), sid)) return true;
  }
}

namespace {

// An access entry for `sid` that sub-folders and files inherit.
EXPLICIT_ACCESS_W inheritedEntry(PSID sid, TRUSTEE_TYPE type, ACCESS_MODE mode, DWORD mask) {
  EXPLICIT_ACCESS_W e{};
  e.grfAccessPermissions = mask;
  e.grfAccessMode = mode;
  e.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  e.Trustee.TrusteeType = type;
  // With TRUSTEE_IS_SID this field carries a SID pointer instead of a name. The SID is not copied,
  // so it must stay alive until the entry has been used.
  e.Trustee.ptstrName = static_cast<LPWSTR>(sid);
  return e;
}

}  // namespace

common::Result<PACL> mergeRuntimeReadAccess(PACL acl) {
  // Declared outside the loop because the collected entries point to these SIDs until
  // SetEntriesInAclW has run.
  SidHolder sids[2];
  std::vector<EXPLICIT_ACCESS_W> entries;
  for (size_t i = 0; i < 2; ++i) {
    if (!ConvertStringSidToSidW(kPackageGroupSids[i], sids[i].out())) {
      common::Error sys = systemError(GetLastError());
      return common::Fail(common::Wrapf(sys, "convert {}: {}", utf8(kPackageGroupSids[i]), sys));
    }
    // Skipping groups that already have the grant means that a later start finds nothing to add
    // and leaves the folder alone.
    if (hasRuntimeReadGrant(acl, sids[i].get())) continue;
    entries.push_back(inheritedEntry(sids[i].get(), TRUSTEE_IS_WELL_KNOWN_GROUP, GRANT_ACCESS, kRuntimeReadMask));
  }
  if (entries.empty()) return static_cast<PACL>(nullptr);
  PACL merged = nullptr;
  // Builds a newly allocated list from the old entries and the new ones; `acl` itself is not
  // changed. The error code is the return value, not GetLastError.
  DWORD rc = SetEntriesInAclW(static_cast<ULONG>(entries.size()), entries.data(), acl, &merged);
  if (rc != ERROR_SUCCESS) {
    common::Error sys = systemError(rc);
    return common::Fail(common::Wrapf(sys, "merge access entries: {}", sys));
  }
  return merged;
}

common::Result<void> grantRuntimeReadAccess(const fs::path& folder, bool* changed) {
  if (changed) *changed = false;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD rc = GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                   nullptr, &sd);
  if (rc != ERROR_SUCCESS) {
    common::Error sys = systemError(rc);
    return common::Fail(common::Wrapf(sys, "read the access list of {}: {}", utf8(folder.wstring()), sys));
  }
  // A null list means unrestricted access. Merging into it would produce a list that admits just
  // the two package groups, so it is refused here.
  if (dacl == nullptr) {
    LocalFree(sd);
    return common::Fail(systemError(ERROR_FILE_NOT_FOUND));
  }
  auto merged = mergeRuntimeReadAccess(dacl);
  LocalFree(sd);  // after the merge: dacl points into it
  if (!merged) return common::Fail(merged.error());
  if (*merged == nullptr) return common::Ok();
  // Only the access list is written; owner, group and audit list stay.
  rc = SetNamedSecurityInfoW(const_cast<LPWSTR>(folder.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                             nullptr, *merged, nullptr);
  // Freed before the result is tested, so that success and failure both release the merged list.
  LocalFree(*merged);
  if (rc != ERROR_SUCCESS) {
    common::Error sys = systemError(rc);
    return common::Fail(common::Wrapf(sys, "write the access list of {}: {}", utf8(folder.wstring()), sys));
  }
  if (changed) *changed = true;
  return common::Ok();
}

common::Result<void> checkLocalRuntime(const fs::path& folder) {
  auto resolved = resolveLinks(folder);
  if (!resolved) return common::Fail(resolved.error());
  std::wstring p = resolved->wstring();
  auto refuse = [] {
    return common::Failf(
        "the bundled browser cannot run from a network share. Copy the whole app folder to this PC first");
  };
  // After link resolution a share appears as "\\server\share", because the long-path prefix has
  // already been removed.
  if (p.rfind(L"\\\\", 0) == 0) return refuse();
  // GetDriveTypeW wants a root with a trailing backslash, so "C:" becomes "C:\". This also refuses
  // a drive letter that Windows reports as remote.
  std::wstring root = resolved->root_name().wstring() + L"\\";
  if (GetDriveTypeW(root.c_str()) == DRIVE_REMOTE) return refuse();
  return common::Ok();
}

common::Result<fs::path> WindowsSystem::LocalAppDataDir() {
  PWSTR raw = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &raw);
  if (FAILED(hr) || raw == nullptr) {
    // The buffer has to be released even when the call fails; CoTaskMemFree accepts null.
    CoTaskMemFree(raw);
    return common::Fail(systemError(static_cast<DWORD>(hr)));
  }
  fs::path dir(std::wstring{raw});
  CoTaskMemFree(raw);
  return dir;
}

common::Result<void> WindowsSystem::CreateOwnerOnlyDir(const fs::path& dir) {
  std::error_code ec;
  // An existing folder is no error, so the access list below is set again on each call.
  fs::create_directories(dir, ec);
  if (ec) return common::Failf("mkdir {}: {}", utf8(dir.wstring()), ec.message());
  // A protected list with one entry: the current user, full control, inherited below.
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return common::Fail(systemError(GetLastError()));
  std::vector<BYTE> buf(256);
  DWORD size = 0;
  BOOL ok = GetTokenInformation(token, TokenUser, buf.data(), static_cast<DWORD>(buf.size()), &size);
  // 256 bytes is a first guess. If it is too small, Windows reports the size needed and the call
  // is repeated with exactly that.
  if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    buf.resize(size);
    ok = GetTokenInformation(token, TokenUser, buf.data(), static_cast<DWORD>(buf.size()), &size);
  }
  DWORD err = GetLastError();
  CloseHandle(token);
  if (!ok) return common::Fail(systemError(err));
  // This SID points into `buf`, which must therefore stay alive and unresized until the list has
  // been built.
  PSID user = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
  EXPLICIT_ACCESS_W e = inheritedEntry(user, TRUSTEE_IS_USER, SET_ACCESS, GENERIC_ALL);
  PACL acl = nullptr;
  // With no old list as input, the result holds this one entry and nothing from the folder's
  // earlier list.
  DWORD rc = SetEntriesInAclW(1, &e, nullptr, &acl);
  if (rc != ERROR_SUCCESS) return common::Fail(systemError(rc));
  // The protected flag keeps the parent folder's inheritable entries out; without it they would be
  // added beside the user's entry.
  rc = SetNamedSecurityInfoW(const_cast<LPWSTR>(dir.c_str()), SE_FILE_OBJECT,
                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, acl,
                             nullptr);
  LocalFree(acl);
  if (rc != ERROR_SUCCESS) return common::Fail(systemError(rc));
  return common::Ok();
}

fs::path WindowsSystem::OpenStartupLog(const fs::path& dir) { return platform::OpenStartupLog(dir); }

WindowsVersion WindowsSystem::Version() {
  // RtlGetVersion reports the kernel's numbers; GetVersionEx is shimmed to
  // the version the program's manifest claims.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  OSVERSIONINFOW info{};
  // The structure's size must be filled in before the call.
  info.dwOSVersionInfoSize = sizeof info;
  // ntdll is loaded in every Windows process, so its handle can be looked up without loading it,
  // and there is nothing to free.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto fn = ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                  : nullptr;
  // Zero is the success status. On failure the version stays 0.0.0, which RuntimeFamily refuses.
  if (fn == nullptr || fn(&info) != 0) return {};
  return {info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber};
}

common::Result<fs::path> WindowsSystem::ProgramPath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return common::Fail(systemError(GetLastError()));
    // A truncated path returns the full buffer size, so only a smaller value proves that the path
    // fitted. The buffer grows from 260 to 520, 1040 and so on.
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.assign(buf.size() * 2, L'\0');
  }
  // With links resolved, the runtime is looked for beside the real program and not beside a link
  // to it.
  return resolveLinks(fs::path(buf));
}

common::Result<std::string> fileVersion(const fs::path& file) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) {
    DWORD err = GetLastError();
    // These codes mean that the file carries no version resource. They get their own wording;
    // others, such as a missing file, keep the system's text.
    if (err == ERROR_RESOURCE_DATA_NOT_FOUND || err == ERROR_RESOURCE_TYPE_NOT_FOUND ||
        err == ERROR_RESOURCE_NAME_NOT_FOUND || err == ERROR_RESOURCE_LANG_NOT_FOUND) {
      return common::Failf("{} has no version resource", utf8(file.wstring()));
    }
    common::Error sys = systemError(err);
    return common::Fail(common::Wrapf(sys, "read the version of {}: {}", utf8(file.wstring()), sys));
  }
  std::vector<BYTE> data(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) {
    common::Error sys = systemError(GetLastError());
    return common::Fail(common::Wrapf(sys, "read the version of {}: {}", utf8(file.wstring()), sys));
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The path "\" asks for the fixed block at the root. `fixed` points into `data`, so it is not
  // freed and is valid only while `data` lives.
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != VS_FFI_SIGNATURE) {
    return common::Failf("{} has no file version", utf8(file.wstring()));
  }
  // Each 32-bit half packs two numbers of 16 bits: 0x00780001 in the high half gives "120.1".
  return fmt::format("{}.{}.{}.{}", HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                     HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
}

common::Result<std::string> WindowsSystem::RuntimeVersion(const fs::path& folder) {
  return fileVersion(folder / L"EBWebView" / common::PathFromUtf8(kBrowserArchitecture) / L"EmbeddedBrowserWebView.dll");
}

// Has the signature that ShowStartupError expects for `show`. The call blocks until the user
// closes the box, and the converted strings live until it returns.
void ShowMessageBox(const std::string& text, const std::string& caption) {
  MessageBoxW(nullptr, wide(text).c_str(), wide(caption).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace inkhaven::startup
