/*
 * Serves a folder tree from one sorted map of cleaned paths to contents. No folder is stored: one
 * exists when some key starts with its name and a slash, so IsDir and List jump to that prefix
 * with lower_bound. Each lookup cleans its path the same way as the constructor did, which is what
 * makes the keys match.
 */
#include "config/file_tree.hpp"

#include <set>

#include <fmt/format.h>

#include "config/embedded_data.hpp"
#include "pycompat/pycompat.hpp"

namespace inkhaven::config {

namespace {

// "./a//b/" -> "a/b"; "" and "." -> "".
std::string Clean(std::string_view path) {
  // A ".." part is kept as an ordinary name and does not climb to the parent.
  std::string out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    i = j + 1;
  }
  return out;
}

common::Error TreeError(pycompat::FileFailure failure, std::string_view op, std::string_view path) {
  const int number = pycompat::SysErrorNumberFor(failure);
  return pycompat::SysError(number,
                            fmt::format("{} {}: {}", op, path.empty() ? "." : path, pycompat::SysErrorText(number)));
}

}  // namespace

FileTree::FileTree(std::map<std::string, std::string> files) {
  // When two given paths clean to the same key, the later one in the map's order replaces the
  // earlier.
  for (auto& [path, data] : files) files_[Clean(path)] = std::move(data);
}

bool FileTree::IsRegularFile(std::string_view path) const { return files_.count(Clean(path)) > 0; }

bool FileTree::IsDir(std::string_view path) const {
  const std::string dir = Clean(path);
  if (dir.empty()) return true;
  const std::string prefix = dir + "/";
  // The slash in the prefix matters: without it, a file "ab/c" would make "a" look like a folder.
  auto it = files_.lower_bound(prefix);
  return it != files_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

common::Result<std::vector<std::string>> FileTree::List(std::string_view path) const {
  const std::string dir = Clean(path);
  if (IsRegularFile(dir)) return common::Fail(TreeError(pycompat::FileFailure::kNotADirectory, "readdir", dir));
  if (!IsDir(dir)) return common::Fail(TreeError(pycompat::FileFailure::kPathNotFound, "open", dir));
  const std::string prefix = dir.empty() ? "" : dir + "/";
  std::set<std::string> names;
  for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
       ++it) {
    std::string_view rest = std::string_view(it->first).substr(prefix.size());
    // Files deeper down give only their first part, so "a/b/c" and "a/b/d" both list as "b" under
    // "a", and the set keeps one.
    names.emplace(rest.substr(0, rest.find('/')));
  }
  return std::vector<std::string>(names.begin(), names.end());
}

common::Result<std::string> FileTree::Read(std::string_view path) const {
  const std::string clean = Clean(path);
  auto it = files_.find(clean);
  if (it != files_.end()) return it->second;
  if (IsDir(clean)) return common::Fail(TreeError(pycompat::FileFailure::kIsADirectory, "read", clean));
  // A name without a slash lies in the root, which always exists, so its absence is reported as a
  // missing file and not a missing folder.
  const size_t slash = clean.rfind('/');
  const bool folder_there = slash == std::string::npos || IsDir(std::string_view(clean).substr(0, slash));
  return common::Fail(
      TreeError(folder_there ? pycompat::FileFailure::kNotFound : pycompat::FileFailure::kPathNotFound, "open", clean));
}

const FileTree& Embedded() {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid for callers.
  static const FileTree tree = [] {
    std::map<std::string, std::string> files;
    for (size_t i = 0; i < detail::kEmbeddedFileCount; ++i) {
      const auto& f = detail::kEmbeddedFiles[i];
      files.emplace(f.path, std::string(f.data, f.size));
    }
    return FileTree(std::move(files));
  }();
  return tree;
}

}  // namespace inkhaven::config
