// UTF-8 <-> UTF-16 for the Windows calls that take and give wide texts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace inkhaven::common {

// UTF-16 of a UTF-8 text; a byte that starts no valid sequence becomes U+FFFD.
std::u16string Utf16FromUtf8(std::string_view text);
// UTF-8 of a UTF-16 text; an unpaired surrogate becomes U+FFFD.
std::string Utf8FromUtf16(std::u16string_view text);

// A path's text in UTF-8 and back, whatever the system's own path encoding.
std::string PathUtf8(const std::filesystem::path& path);
std::filesystem::path PathFromUtf8(std::string_view text);

}  // namespace inkhaven::common
