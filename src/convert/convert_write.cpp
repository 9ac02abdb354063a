// Writing a new file that never replaces an existing one: the parts that are
// the same on every platform.
#include <filesystem>

#include <fmt/format.h>

#include "common/files.hpp"
#include "common/random.hpp"
#include "common/text.hpp"
#include "common/utf16.hpp"
#include "convert/convert.hpp"
#include "convert/convert_internal.hpp"
#include "pycompat/pycompat.hpp"

namespace inkhaven::convert {

namespace fs = std::filesystem;

common::Error alreadyExists(std::string_view final_path) {
  return Refused(std::string(final_path) + " already exists; not overwritten");
}

std::string tempName(std::string_view path) {
  const fs::path p = common::PathFromUtf8(path);
  const std::string name =
      fmt::format(".{}.{}-{}.tmp", common::PathUtf8(p.filename()), processID(), common::HexLower(common::NameBytes(4)));
  return common::PathUtf8(p.parent_path() / common::PathFromUtf8(name));
}

std::string longPath(std::string_view path) {
  // Paths up to 247 characters work everywhere; \\?\ lifts the limit for
  // longer ones but turns off the "/" translation, so it is done here.
  if (pycompat::Len(path) <= 247 || path.starts_with("\\\\?\\")) return std::string(path);
  if (path.starts_with("\\\\")) return "\\\\?\\UNC\\" + std::string(path.substr(2));
  if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) {
    std::string out = "\\\\?\\" + std::string(path);
    for (char& c : out) {
      if (c == '/') c = '\\';
    }
    return out;
  }
  return std::string(path);
}

Result<std::string> WriteNewFile(std::string_view path, std::string_view data) {
  const std::string final_path = absolutePath(path);
  const std::string temp = tempName(final_path);
  bool created = false;
  Result<std::string> result = writeAndPublish(temp, final_path, data, created);
  // A temporary name that existed already belongs to someone else: leave it.
  if (created) {
    INK_RETURN_IF_ERROR(removeTemp(temp));
  }
  return result;
}

Result<void> WriteKeptFiles(const fs::path& dir, const ConversionResult& r) {
  for (const std::string& name : r.FileOrder) {
    fs::path path = dir;
    const std::string relative = r.Job + "\\" + name;
    size_t start = 0;
    while (start <= relative.size()) {
      size_t end = relative.find_first_of("\\/", start);
      if (end == std::string::npos) end = relative.size();
      const std::string part = relative.substr(start, end - start);
      if (part.empty() || part == "." || part == "..") {
        return common::Failf("extractor file {} is not a relative path", relative);
      }
      path /= common::PathFromUtf8(part);
      start = end + 1;
    }
    if (auto made = common::MakeDirs(path.parent_path()); !made) return made;
    if (auto written = common::WriteFileAtomic(path, r.Files.at(name), ".keep-"); !written) return written;
  }
  return common::Ok();
}

}  // namespace inkhaven::convert
