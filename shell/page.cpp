#include "page.hpp"

#include <cstddef>

namespace inkhaven::shell {
namespace {

// One file of the built page, as the front-end build embedded it.
struct PageAsset {
  const char* path;
  const char* contentType;
  const char* data;
  size_t size;
};

// kPageAssets: index.html at "/", the script and the style sheet under "/assets/".
#include "page_assets.inc"

}  // namespace

std::map<std::string, PageFile> EmbeddedPage() {
  std::map<std::string, PageFile> files;
  for (const PageAsset& a : kPageAssets) {
    files[a.path] = PageFile{a.contentType, std::string(a.data, a.size)};
  }
  // The window asks for the file by name.
  if (auto it = files.find("/"); it != files.end()) files["/index.html"] = it->second;
  return files;
}

const PageFile* FindPageFile(const std::map<std::string, PageFile>& files, std::string_view path) {
  auto find = [&](std::string_view p) -> const PageFile* {
    auto it = files.find(std::string(p));
    return it == files.end() ? nullptr : &it->second;
  };
  if (path == "/" || path == "/index.html") {
    if (auto* f = find(path)) return f;
    return find(path == "/" ? "/index.html" : "/");
  }
  return find(path);
}

}  // namespace inkhaven::shell
