/*
 * Decodes Base64 in groups of four characters, using a lookup table built at compile time to
 * gather 24 bits and cut them into up to three bytes; the first bad group discards everything
 * decoded before it.
 */
#include "app/base64.hpp"

#include <array>

namespace inkhaven::app {
namespace {

constexpr std::array<int8_t, 256> MakeTable() {
  std::array<int8_t, 256> t{};
  // Zero is the value of 'A', so bytes outside the alphabet need -1 to be told apart.
  for (auto& v : t) v = -1;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kTable = MakeTable();

}  // namespace

common::Result<std::string> DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return common::Failf("illegal base64 data: length {} is not a multiple of 4", text.size());
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // A third '=' counts only when the fourth is one too: "QQ==" gives 2, "QUI=" gives 1, and
    // "QQ=A" gives 0, so its '=' fails the table lookup.
    if (last) pad = (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=');
    uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k) {
      unsigned char c = static_cast<unsigned char>(text[i + k]);
      int v;
      if (k >= 4 - static_cast<size_t>(pad)) {
        v = 0;  // padding, only at the end of the last group
      } else {
        v = kTable[c];
        if (v < 0) return common::Failf("illegal base64 data at input byte {}", i + k);
      }
      group = (group << 6) | static_cast<uint32_t>(v);
    }
    out.push_back(static_cast<char>(group >> 16));
    if (pad < 2) out.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(group & 0xFF));
    // Bits below the last whole byte must be zero, or two texts would decode alike.
    if ((pad == 1 && (group & 0xFF) != 0) || (pad == 2 && (group & 0xFFFF) != 0)) {
      // Points at the last character before the padding, which holds the stray bits: "QR==" fails
      // at byte 1.
      return common::Failf("illegal base64 data at input byte {}", i + 3 - pad);
    }
  }
  return out;
}

}  // namespace inkhaven::app
