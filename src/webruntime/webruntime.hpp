// The fixed-version browser runtime that the Windows program carries in a
// folder "WebView2Runtime" beside itself: where it is and whether its version
// suits the Windows version. Neither check calls Windows, so both run and are
// tested everywhere.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace inkhaven::webruntime {

// Runtime families: one build for Windows 7, one for Windows 10 and 11.
inline constexpr std::string_view kFamilyWin7 = "win7";
inline constexpr std::string_view kFamilyModern = "modern";

// The folder beside the program that holds the runtime builds.
inline constexpr std::string_view kRuntimeFolder = "WebView2Runtime";

// The runtime folder of `family` beside the program at `programPath`
// (program folder / "WebView2Runtime" / family), once its browser executable
// and its architecture's browser DLL are there as non-empty regular files.
// `programPath` must be absolute; `architecture` is "x64", "x86" or "arm64";
// `family` is "win7" or "modern". Every failure is worded for the operator.
common::Result<std::filesystem::path> Locate(const std::filesystem::path& programPath, std::string_view architecture,
                                             std::string_view family);

// Fails when `version` is not four dot-separated unsigned 32-bit numbers, or
// when its major number does not suit `family` ("win7": exactly 109;
// "modern": 120 or later).
common::Result<void> ValidateVersion(std::string_view family, std::string_view version);

}  // namespace inkhaven::webruntime
