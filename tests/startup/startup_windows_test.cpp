/*
 * Checks the Windows side of start-up with real access lists, folders and DLL version resources.
 * Some tests build lists in memory for the grant check and the merge; others work on temporary
 * folders, several of them running PrepareWindowsStartup through subclasses of WindowsSystem that
 * replace the folder locations and the Windows version. Where a grant must be read back from disk,
 * a probe first finds out whether the file system keeps such entries, and that part is skipped if
 * not.
 */
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "common/utf16.hpp"
#include "startup/windows_system.hpp"
#include "support/test_support.hpp"

namespace inkhaven::startup {
namespace {

using test::Spit;
using test::TempDir;

// Owns a binary SID that ConvertStringSidToSidW allocates and LocalFree must release. Copying is
// deleted because two owners would free the same memory. If the text cannot be converted, sid
// keeps its initial null, which LocalFree accepts.
struct Sid {
  explicit Sid(const wchar_t* text) { ConvertStringSidToSidW(text, &sid); }
  Sid(const Sid&) = delete;
  Sid& operator=(const Sid&) = delete;
  ~Sid() { LocalFree(sid); }
  PSID sid = nullptr;
};

// An access list with one allowing (or denying) entry for `sid`.
std::vector<BYTE> oneEntryList(PSID sid, BYTE flags, DWORD mask, bool allow = true) {
  // The list lives inside this buffer, and the SID is copied into it. Callers cast data() to PACL,
  // so the vector must outlive that pointer.
  std::vector<BYTE> buf(1024);
  auto* acl = reinterpret_cast<PACL>(buf.data());
  InitializeAcl(acl, static_cast<DWORD>(buf.size()), ACL_REVISION);
  if (allow) {
    AddAccessAllowedAceEx(acl, ACL_REVISION, flags, mask, sid);
  } else {
    AddAccessDeniedAceEx(acl, ACL_REVISION, flags, mask, sid);
  }
  return buf;
}

// Reads the folder's list back from disk. A failed read gives false, just like a missing grant.
bool folderGrants(const fs::path& dir, const wchar_t* sidText) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(dir.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &sd) != ERROR_SUCCESS) {
    return false;
  }
  Sid sid(sidText);
  bool found = hasRuntimeReadGrant(dacl, sid.sid);
  // dacl points into sd, so the list is examined before this and is not freed on its own.
  LocalFree(sd);
  return found;
}

// Whether the file system keeps an access-list entry written to a folder.
// Wine (without its staging patches) maps access lists to Unix mode bits only
// and drops every other entry, so a grant cannot be read back there.
bool keepsAccessEntries(const fs::path& scratch) {
  // A folder of its own, so the probe leaves the folders under test alone.
  fs::path dir = scratch / "acl-probe";
  fs::create_directories(dir);
  Sid sid(L"S-1-15-2-1");
  auto list = oneEntryList(sid.sid, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, kRuntimeReadMask);
  if (SetNamedSecurityInfoW(const_cast<wchar_t*>(dir.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, reinterpret_cast<PACL>(list.data()), nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // A successful write is not proof enough, since the entry may have been dropped; only reading it
  // back tells.
  return folderGrants(dir, L"S-1-15-2-1");
}

TEST(ReadGrant, OnlyAnInheritedAllowEntryWithTheWholeMaskCounts) {
  // The well-known groups for all application packages and, below, all restricted application
  // packages.
  Sid group(L"S-1-15-2-1");
  Sid other(L"S-1-15-2-2");
  // Files and subfolders both inherit the entry; either flag alone is not enough.
  const BYTE both = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  // The rows depart from the plain read grant in one respect each. Full control passes because the
  // mask may hold more than the needed bits, while taking out FILE_EXECUTE fails. Inherit-only
  // skips the folder itself, and no-propagate stops after one level.
  struct Case {
    const char* name;
    BYTE flags;
    DWORD mask;
    bool allow;
    PSID sid;
    bool want;
  } cases[] = {
      {"read grant", both, kRuntimeReadMask, true, group.sid, true},
      {"full control", both, FILE_ALL_ACCESS, true, group.sid, true},
      {"files only", OBJECT_INHERIT_ACE, kRuntimeReadMask, true, group.sid, false},
      {"inherit only", static_cast<BYTE>(both | INHERIT_ONLY_ACE), kRuntimeReadMask, true, group.sid, false},
      {"one level", static_cast<BYTE>(both | NO_PROPAGATE_INHERIT_ACE), kRuntimeReadMask, true, group.sid, false},
      {"without execute", both, kRuntimeReadMask & ~FILE_EXECUTE, true, group.sid, false},
      {"deny entry", both, kRuntimeReadMask, false, group.sid, false},
      {"other group", both, kRuntimeReadMask, true, other.sid, false},
  };
  for (const auto& c : cases) {
    auto list = oneEntryList(c.sid, c.flags, c.mask, c.allow);
    EXPECT_EQ(hasRuntimeReadGrant(reinterpret_cast<PACL>(list.data()), group.sid), c.want) << c.name;
  }
  // A null list has no entry to find, so it counts as no grant.
  EXPECT_FALSE(hasRuntimeReadGrant(nullptr, group.sid));
}

TEST(ReadGrant, MergeAddsOnlyTheMissingGroup) {
  Sid first(L"S-1-15-2-1");
  Sid second(L"S-1-15-2-2");
  auto list = oneEntryList(first.sid, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, kRuntimeReadMask);
  auto merged = mergeRuntimeReadAccess(reinterpret_cast<PACL>(list.data()));
  ASSERT_TRUE(merged) << merged.error().message();
  // Null would mean that nothing had to be added, but the second group is still missing here.
  ASSERT_NE(*merged, nullptr);
  EXPECT_TRUE(hasRuntimeReadGrant(*merged, first.sid));
  EXPECT_TRUE(hasRuntimeReadGrant(*merged, second.sid));
  ACL_SIZE_INFORMATION info{};
  GetAclInformation(*merged, &info, sizeof info, AclSizeInformation);
  // One entry at the start plus one added; a repeated entry for the first group would make three.
  EXPECT_EQ(info.AceCount, 2u);
  auto again = mergeRuntimeReadAccess(*merged);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, nullptr);  // both present: nothing to write
  // The caller frees the merged list, and only now, because the second merge reads it.
  LocalFree(*merged);
}

TEST(ReadGrant, FolderGetsBothGrantsOnceAndASecondRunWritesNothing) {
  TempDir tmp;
  if (!keepsAccessEntries(tmp.path())) GTEST_SKIP() << "this file system keeps no access-list entries (Wine)";
  fs::path runtime = tmp / "WebView2Runtime";
  fs::create_directories(runtime);
  bool changed = false;
  auto first = grantRuntimeReadAccess(runtime, &changed);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(changed);
  EXPECT_TRUE(folderGrants(runtime, L"S-1-15-2-1"));
  EXPECT_TRUE(folderGrants(runtime, L"S-1-15-2-2"));
  // changed is still true from the first call, so the second must set it to false itself.
  auto second = grantRuntimeReadAccess(runtime, &changed);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_FALSE(changed);
}

TEST(ReadGrant, MissingFolderIsAnError) {
  TempDir tmp;
  // The flag for changes is optional and left out here.
  EXPECT_FALSE(grantRuntimeReadAccess(tmp / "nowhere"));
}

// The real system in temporary folders, with the Windows version and the
// runtime's version text set by the test.
class TestSystem : public WindowsSystem {
 public:
  explicit TestSystem(fs::path root) : root_(std::move(root)) {}
  common::Result<fs::path> LocalAppDataDir() override { return root_ / "local"; }
  // Below build 22000, so the start includes the real grant step.
  WindowsVersion Version() override { return {10, 0, 19045}; }
  common::Result<fs::path> ProgramPath() override { return root_ / "app" / "Inkhaven.exe"; }
  // The planted DLL holds only "MZ" and has no version to read; 131 suits the modern runtime.
  common::Result<std::string> RuntimeVersion(const fs::path&) override { return std::string("131.0.2903.112"); }

 private:
  fs::path root_;
};

TEST(WindowsStartup, PreparesARealFolderTreeAndKeepsItsGrantsOnTheNextStart) {
  TempDir tmp;
  // Probed up front but used late, so the checks that need no access entries run on every file
  // system.
  const bool keeps = keepsAccessEntries(tmp.path());
  fs::path runtime = tmp / "app" / "WebView2Runtime" / "modern";
  Spit(runtime / "msedgewebview2.exe", "MZ");
  Spit(runtime / "EBWebView" / "x86" / "EmbeddedBrowserWebView.dll", "MZ");
  TestSystem sys(tmp.path());
  auto opt = PrepareWindowsStartup(sys);
  ASSERT_TRUE(opt) << opt.error().message();
  auto resolved = resolveLinks(runtime);
  ASSERT_TRUE(resolved);
  // Compares the folders themselves, not their spelling, as the returned path may be written
  // differently from the one built here.
  EXPECT_EQ(fs::equivalent(opt->RuntimeFolder, runtime), true);
  EXPECT_TRUE(fs::exists(tmp / "local" / "Inkhaven" / "startup.log"));
  EXPECT_TRUE(checkLocalRuntime(runtime));
  if (!keeps) GTEST_SKIP() << "the rest needs a file system that keeps access-list entries (not Wine)";
  EXPECT_TRUE(folderGrants(runtime, L"S-1-15-2-1"));
  EXPECT_TRUE(folderGrants(runtime, L"S-1-15-2-2"));
  // Starts as true so that false can only come from the call. The start has already added both
  // grants, leaving nothing to write.
  bool changed = true;
  ASSERT_TRUE(grantRuntimeReadAccess(runtime, &changed));
  EXPECT_FALSE(changed);
}

// The real system with its real version reading; the Windows version is set
// by the test (Windows 11 for "modern", so that no access list is touched).
class VersionSystem : public WindowsSystem {
 public:
  VersionSystem(fs::path root, WindowsVersion v) : root_(std::move(root)), version_(v) {}
  common::Result<fs::path> LocalAppDataDir() override { return root_ / "local"; }
  WindowsVersion Version() override { return version_; }
  // RuntimeVersion is not overridden, so the version is read from the DLL in the tree.
  common::Result<fs::path> ProgramPath() override { return root_ / "app" / "Inkhaven.exe"; }

 private:
  fs::path root_;
  WindowsVersion version_;
};

TEST(WindowsStartup, ReadsTheRuntimeVersionFromTheBrowserDll) {
  const fs::path dlls = INKHAVEN_VERSIONED_DLLS;
  const std::string mismatch = "does not match this Windows version. Extract the whole ZIP again";
  // Together the rows fix the limits: win7 takes 109 but neither 119 nor 120, and modern takes 120
  // but neither 109 nor 119. Version 119 therefore suits no family.
  struct Case {
    const char* dll;
    const char* family;
    std::string want;  // the version, or the start's error text ("<dll>" stands for the DLL's path)
  } cases[] = {
      {"versioned-109.0.1518.140.dll", "win7", "109.0.1518.140"},
      {"versioned-109.0.1518.140.dll", "modern", "the bundled browser version \"109.0.1518.140\" " + mismatch},
      {"versioned-119.0.0.0.dll", "win7", "the bundled browser version \"119.0.0.0\" " + mismatch},
      {"versioned-119.0.0.0.dll", "modern", "the bundled browser version \"119.0.0.0\" " + mismatch},
      {"versioned-120.0.2210.91.dll", "win7", "the bundled browser version \"120.0.2210.91\" " + mismatch},
      {"versioned-120.0.2210.91.dll", "modern", "120.0.2210.91"},
      {"unversioned.dll", "win7",
       "the bundled browser could not be read. Extract the whole ZIP again. Version \"\"; detail: <dll> has no "
       "version resource"},
      {"unversioned.dll", "modern",
       "the bundled browser could not be read. Extract the whole ZIP again. Version \"\"; detail: <dll> has no "
       "version resource"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dll) + " for " + c.family);
    TempDir tmp;
    fs::path runtime = tmp / "app" / "WebView2Runtime" / c.family;
    fs::path dll = runtime / "EBWebView" / "x86" / "EmbeddedBrowserWebView.dll";
    Spit(runtime / "msedgewebview2.exe", "MZ");
    // copy_file does not create folders, so the parent must exist first.
    fs::create_directories(dll.parent_path());
    fs::copy_file(dlls / c.dll, dll);
    // The family cannot be passed in; it follows from the Windows version, 6.1 for win7 and 10.0
    // for modern.
    WindowsVersion v = std::string_view(c.family) == "win7" ? WindowsVersion{6, 1, 7601} : WindowsVersion{10, 0, 22631};
    VersionSystem sys(tmp.path(), v);
    auto opt = PrepareWindowsStartup(sys);
    std::string got = opt ? opt->RuntimeVersion : opt.error().message();
    std::string want = c.want;
    // The path is known only at run time; 5 is the length of "<dll>".
    if (auto at = want.find("<dll>"); at != std::string::npos) want.replace(at, 5, common::PathUtf8(dll));
    EXPECT_EQ(got, want);
  }
}

TEST(WindowsStartup, ResolvesFoldersWithNonAsciiNames) {
  TempDir tmp;
  // Converted explicitly, since a path built from a narrow string on Windows is read in the active
  // code page, which may lack these characters.
  fs::path dir = tmp.path() / common::PathFromUtf8("Aufträge 印刷");
  fs::create_directories(dir);
  auto resolved = resolveLinks(dir);
  ASSERT_TRUE(resolved) << resolved.error().message();
  EXPECT_EQ(resolved->filename(), dir.filename());
  // Goes back to UTF-8 as well, so the conversion is checked in both directions.
  EXPECT_EQ(common::PathUtf8(resolved->filename()), "Aufträge 印刷");
}

}  // namespace
}  // namespace inkhaven::startup
