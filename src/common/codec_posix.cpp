// The codec functions backed by OpenSSL and libpng.
#include <cstring>

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <png.h>

#include "common/codec.hpp"
#include "common/text.hpp"

namespace inkhaven::common {

std::string Sha256Hex(std::string_view data) {
  uint8_t md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return HexLower(std::span<const uint8_t>(md, sizeof md));
}

std::string Base64Encode(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

namespace {

void PngWriteToString(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

void PngFlushNothing(png_structp) {}

}  // namespace

Result<std::string> EncodePNG(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || rgba.size() != static_cast<size_t>(width) * height * 4) {
    return Failf("png: pixel buffer size mismatch");
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return Failf("png: cannot start the encoder");
  png_infop info = png_create_info_struct(png);
  std::string out;
  // libpng reports errors by longjmp; nothing with a destructor lives between
  // here and the end of the encoding except `out`, which stays valid.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return Failf("png: encoding failed");
  }
  png_set_write_fn(png, &out, PngWriteToString, PngFlushNothing);
  // Previews are shown once and thrown away: fast compression beats small files.
  png_set_compression_level(png, 1);
  png_set_filter(png, 0, PNG_FILTER_SUB);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(rgba.data() + static_cast<size_t>(y) * width * 4));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace inkhaven::common
