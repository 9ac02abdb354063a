#include "common/utf16.hpp"

#include <cstdint>

namespace inkhaven::common {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one scalar at `i`, advancing `i`; invalid sequences (overlong,
// surrogates, beyond U+10FFFF, truncated) give U+FFFD for their first byte.
char32_t nextScalar(std::string_view s, size_t& i) {
  auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return kReplacement;
  }
  char32_t cp = len == 2 ? b0 & 0x1F : len == 3 ? b0 & 0x0F : b0 & 0x07;
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = cp << 6 | (b & 0x3F);
  }
  bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::u16string Utf16FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = nextScalar(text, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    appendUtf8(out, cp);
  }
  return out;
}

// The library's own u8string() and char8_t paths would do on valid text, but
// on Windows they throw on text that does not convert, and elsewhere they
// promise nothing for bytes that are not UTF-8. The overload that matches the
// system's path characters is the one used (wide ones are UTF-16 there).
namespace {

[[maybe_unused]] std::string utf8Of(const std::string& native) { return native; }
[[maybe_unused]] std::string utf8Of(const std::wstring& native) {
  return Utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
}

[[maybe_unused]] void assignNative(std::string_view text, std::string& native) { native.assign(text); }
[[maybe_unused]] void assignNative(std::string_view text, std::wstring& native) {
  const std::u16string wide = Utf16FromUtf8(text);
  native.assign(wide.begin(), wide.end());
}

}  // namespace

std::string PathUtf8(const std::filesystem::path& path) { return utf8Of(path.native()); }

std::filesystem::path PathFromUtf8(std::string_view text) {
  std::filesystem::path::string_type native;
  assignNative(text, native);
  return std::filesystem::path(std::move(native));
}

}  // namespace inkhaven::common
