/*
 * Compresses and decompresses gzip data with zlib and decodes Base64, each on a whole buffer in
 * memory. Failures come back as a Result with a message, not as exceptions of their own. Gzip does
 * its work in one deflate call into a buffer sized beforehand, whereas Gunzip cannot know the size
 * and grows its output piece by piece. Every return after a zlib stream has been started must end
 * that stream first, or its memory leaks.
 */
#include "common/codec.hpp"

#include <array>
#include <cstring>
#include <memory>

#include <zlib.h>

#include "common/text.hpp"

namespace inkhaven::common {

Result<std::string> Gzip(std::string_view data, int level, std::string_view name) {
  z_stream zs{};
  // Adding 16 to the window bits asks zlib for a gzip wrapper instead of its own.
  if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Failf("gzip: cannot start the compressor");
  }
  // zlib keeps pointers to the header and the name and reads them during deflate, so both must
  // live until then; the copy also supplies the terminating zero that a string_view may lack.
  std::string name_z(name);
  gz_header header{};
  header.os = 255;  // unknown, so the bytes do not depend on the build machine
  header.name = name_z.empty() ? Z_NULL : reinterpret_cast<Bytef*>(name_z.data());
  header.name_max = static_cast<uInt>(name_z.size() + 1);
  header.time = 0;
  if (deflateSetHeader(&zs, &header) != Z_OK) {
    deflateEnd(&zs);
    return Failf("gzip: cannot set the header");
  }
  std::string out;
  // Room for the worst case, with the name and some slack on top, because the single Z_FINISH call
  // below has to end the stream without being given more space.
  out.resize(deflateBound(&zs, data.size()) + name_z.size() + 64);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  size_t written = out.size() - zs.avail_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return Failf("gzip: compression failed ({})", rc);
  out.resize(written);
  return out;
}

Result<std::string> Gunzip(std::string_view data) {
  z_stream zs{};
  // Adding 32 makes zlib detect the wrapper, so zlib streams are accepted as well as gzip.
  if (inflateInit2(&zs, 15 + 32) != Z_OK) return Failf("gunzip: cannot start");
  std::string out;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  char buf[65536];
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    int rc = inflate(&zs, Z_NO_FLUSH);
    // Appended before the result is looked at, since the call that reports the end can also
    // deliver the last bytes.
    out.append(buf, sizeof buf - zs.avail_out);
    if (rc == Z_STREAM_END) {
      if (zs.avail_in == 0) break;
      // Input is left, so another member must follow. The reset keeps the input position; trailing
      // bytes that form no member fail the whole call.
      inflateReset(&zs);
      continue;
    }
    // Input that stops early ends here too: with nothing left to read, inflate makes no progress
    // and returns Z_BUF_ERROR. Empty input fails the same way.
    if (rc != Z_OK) {
      inflateEnd(&zs);
      return Failf("gunzip: corrupt data");
    }
  }
  inflateEnd(&zs);
  return out;
}

namespace {

// The value of each Base64 character, -1 outside the alphabet.
constexpr std::array<int8_t, 256> MakeBase64Table() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kBase64Table = MakeBase64Table();

}  // namespace

Result<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return Failf("illegal base64 data: length {} is not a multiple of 4", text.size());
  if (text.empty()) return std::string();
  const size_t groups = text.size() / 4;
  // The second '=' counts only when the last character is one too, so "AA=A" has no padding and
  // its '=' is refused as an outside character.
  const int pad = (text[text.size() - 1] == '=') + (text[text.size() - 2] == '=' && text[text.size() - 1] == '=');
  std::string out(groups * 3 - static_cast<size_t>(pad), '\0');
  char* to = out.data();
  const auto* from = reinterpret_cast<const unsigned char*>(text.data());
  // Every group but the last has no padding: four table lookups, one check.
  for (size_t g = 0; g + 1 < groups; ++g, from += 4, to += 3) {
    const int a = kBase64Table[from[0]], b = kBase64Table[from[1]], c = kBase64Table[from[2]],
              d = kBase64Table[from[3]];
    // A -1 from any lookup sets the sign bit of the combined value; the inner loop then only finds
    // which byte to name.
    if ((a | b | c | d) < 0) {
      for (size_t k = 0; k < 4; ++k) {
        if (kBase64Table[from[k]] < 0) return Failf("illegal base64 data at input byte {}", g * 4 + k);
      }
    }
    const uint32_t group = (static_cast<uint32_t>(a) << 18) | (static_cast<uint32_t>(b) << 12) |
                           (static_cast<uint32_t>(c) << 6) | static_cast<uint32_t>(d);
    to[0] = static_cast<char>(group >> 16);
    to[1] = static_cast<char>((group >> 8) & 0xFF);
    to[2] = static_cast<char>(group & 0xFF);
  }
  // The last group, with its padding.
  const size_t i = (groups - 1) * 4;
  uint32_t group = 0;
  for (size_t k = 0; k < 4; ++k) {
    int v = 0;  // padding, only at the end of the last group
    if (k < 4 - static_cast<size_t>(pad)) {
      v = kBase64Table[from[k]];
      if (v < 0) return Failf("illegal base64 data at input byte {}", i + k);
    }
    group = (group << 6) | static_cast<uint32_t>(v);
  }
  // Bits below the last whole byte must be zero, or two texts would decode alike.
  if ((pad == 1 && (group & 0xFF) != 0) || (pad == 2 && (group & 0xFFFF) != 0)) {
    return Failf("illegal base64 data at input byte {}", i + 3 - static_cast<size_t>(pad));
  }
  to[0] = static_cast<char>(group >> 16);
  if (pad < 2) to[1] = static_cast<char>((group >> 8) & 0xFF);
  if (pad < 1) to[2] = static_cast<char>(group & 0xFF);
  return out;
}

}  // namespace inkhaven::common
