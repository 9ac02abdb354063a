#include "common/codec.hpp"

#include <cstring>
#include <memory>

#include <zlib.h>

#include "common/text.hpp"

namespace inkhaven::common {

Result<std::string> Gzip(std::string_view data, int level, std::string_view name) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Failf("gzip: cannot start the compressor");
  }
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
  if (inflateInit2(&zs, 15 + 32) != Z_OK) return Failf("gunzip: cannot start");
  std::string out;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  char buf[65536];
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    int rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    if (rc == Z_STREAM_END) {
      if (zs.avail_in == 0) break;
      inflateReset(&zs);
      continue;
    }
    if (rc != Z_OK) {
      inflateEnd(&zs);
      return Failf("gunzip: corrupt data");
    }
  }
  inflateEnd(&zs);
  return out;
}

}  // namespace inkhaven::common
