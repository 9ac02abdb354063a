// The codec functions on Windows: SHA-256 from CNG, Base64 from CryptoAPI,
// PNG from stb's single-header writer.
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include <cstdlib>
#include <cstring>

#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "common/codec.hpp"
#include "common/text.hpp"

namespace inkhaven::common {

std::string Sha256Hex(std::string_view data) {
  uint8_t md[32];
  // The algorithm's pseudo-handle needs no opening (Windows 10 and later);
  // Windows 7 needs a provider handle, so open one every time.
  BCRYPT_ALG_HANDLE alg = nullptr;
  // The return type has no room for an error, so a failing CNG call ends the process instead of
  // yielding a wrong digest.
  if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) std::abort();
  const char* p = data.data();
  size_t left = data.size();
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) != 0) std::abort();
  // CNG takes a 32-bit length, so the data goes in pieces of at most 1 GiB: 2.5 GiB takes three
  // rounds of 1, 1 and 0.5. Testing at the end lets empty input pass once with length 0.
  do {
    ULONG chunk = static_cast<ULONG>(left > (1u << 30) ? (1u << 30) : left);
    if (BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(p)), chunk, 0) != 0) std::abort();
    p += chunk;
    left -= chunk;
  } while (left > 0);
  if (BCryptFinishHash(hash, md, sizeof md, 0) != 0) std::abort();
  // The hash object was created from the provider, so it is destroyed before the provider handle
  // is closed.
  BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(alg, 0);
  return HexLower(std::span<const uint8_t>(md, sizeof md));
}

std::string Base64Encode(std::string_view data) {
  if (data.empty()) return {};
  const auto* bytes = reinterpret_cast<const BYTE*>(data.data());
  // Without NOCRLF the text would be broken into lines, and Base64Decode refuses line breaks.
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD n = 0;
  // A null buffer asks for the size, which counts the closing NUL; the second call sets `n` to the
  // length without it. Three bytes give 5, then 4.
  if (!CryptBinaryToStringA(bytes, static_cast<DWORD>(data.size()), flags, nullptr, &n)) std::abort();
  std::string out(n, '\0');
  if (!CryptBinaryToStringA(bytes, static_cast<DWORD>(data.size()), flags, out.data(), &n)) std::abort();
  out.resize(n);
  while (!out.empty() && (out.back() == '\0' || out.back() == '\r' || out.back() == '\n')) out.pop_back();
  return out;
}

namespace {

// stb hands the PNG bytes to this callback; `context` is the string EncodePNG passes as `&out`.
void appendToString(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace

Result<std::string> EncodePNG(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height) {
  // stb is given no buffer size and reads `height` rows of `width` * 4 bytes, so the sizes must
  // match exactly.
  if (width == 0 || height == 0 || rgba.size() != static_cast<size_t>(width) * height * 4) {
    return Failf("png: pixel buffer size mismatch");
  }
  std::string out;
  // Previews are shown once and thrown away: fast compression beats small files.
  stbi_write_png_compression_level = 1;
  if (!stbi_write_png_to_func(appendToString, &out, static_cast<int>(width), static_cast<int>(height), 4, rgba.data(),
                              static_cast<int>(width * 4))) {
    return Failf("png: encoding failed");
  }
  return out;
}

}  // namespace inkhaven::common
