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

// The one way between a path and the program's UTF-8 texts (settings, job
// records, the page, the command line, messages). Never a path's string() or
// a path made from a std::string: Windows reads those in the ANSI code page,
// which holds few of the letters a file name may have. Windows converts to
// and from UTF-16 (a byte that starts no valid sequence, or an unpaired
// surrogate, becomes U+FFFD); elsewhere a path is its bytes, kept as they are
// even when they are not valid UTF-8.
std::string PathUtf8(const std::filesystem::path& path);
std::filesystem::path PathFromUtf8(std::string_view text);

}  // namespace inkhaven::common
