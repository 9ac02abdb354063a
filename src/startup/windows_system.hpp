// The Windows side of the start-up preparation (startup_windows.cpp): only
// Windows sources and tests include this header.
#pragma once

#include <windows.h>

#include <memory>

#include "startup/startup.hpp"

namespace inkhaven::startup {

// The two application-package groups whose sandboxed processes run the browser.
inline constexpr const wchar_t* kPackageGroupSids[] = {L"S-1-15-2-1", L"S-1-15-2-2"};
// Read data, read attributes, read extended attributes, execute, read control, synchronise.
inline constexpr DWORD kRuntimeReadMask = 0x1200A9;

// True when an entry of `acl` allows `sid` all of kRuntimeReadMask, is
// inherited by files and sub-folders, and is neither inherit-only nor
// limited to one level. A null list holds no entry.
bool hasRuntimeReadGrant(PACL acl, PSID sid);

// The list with a read grant added for each package group that has none, or
// nullptr when `acl` already grants both (nothing to write). The returned
// list is freed with LocalFree.
common::Result<PACL> mergeRuntimeReadAccess(PACL acl);

// Adds the read grants to the folder's access list so that they reach every
// file below it; `changed` tells whether anything was written.
common::Result<void> grantRuntimeReadAccess(const fs::path& folder, bool* changed = nullptr);

// Fails when `folder`, with links resolved, lies on a network share.
common::Result<void> checkLocalRuntime(const fs::path& folder);

// The file version in the version resource of `file`, as "a.b.c.d".
common::Result<std::string> fileVersion(const fs::path& file);

// The path with links resolved (the final path of the file it names).
common::Result<fs::path> resolveLinks(const fs::path& path);

// The real system; tests override what Wine cannot provide.
class WindowsSystem : public System {
 public:
  common::Result<fs::path> LocalAppDataDir() override;
  common::Result<void> CreateOwnerOnlyDir(const fs::path& dir) override;
  fs::path OpenStartupLog(const fs::path& dir) override;
  WindowsVersion Version() override;
  common::Result<fs::path> ProgramPath() override;
  common::Result<void> CheckLocalRuntime(const fs::path& folder) override { return checkLocalRuntime(folder); }
  // The file version of the x86 browser DLL in the runtime folder.
  common::Result<std::string> RuntimeVersion(const fs::path& folder) override;
  common::Result<void> GrantRuntimeReadAccess(const fs::path& folder) override {
    return grantRuntimeReadAccess(folder);
  }
};

// A modal message box without owner window, with an error icon, brought to the foreground.
void ShowMessageBox(const std::string& text, const std::string& caption);

}  // namespace inkhaven::startup
