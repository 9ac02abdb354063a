// A read-only folder held in memory: the carried legacy configuration is
// embedded into the program at build time and read through this interface,
// and tests build their own trees the same way.
//
// Paths are relative and use "/" ("Presses/Ryobi/RyobiPress520.cfg"); "" and
// "." name the root. Folders exist implicitly as the parents of files.
// Failures are operating-system errors (pycompat::SysError with the number a
// real folder of this platform would give), so callers word them like
// file-system errors.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace inkhaven::config {

class FileTree {
 public:
  // The tree of these files, path -> contents.
  explicit FileTree(std::map<std::string, std::string> files);

  // Names of the entries (files and folders) directly in `dir`, in byte
  // order. Not found when there is no such folder, not a directory for a file.
  [[nodiscard]] common::Result<std::vector<std::string>> List(std::string_view dir) const;
  // The whole file. Not found when missing (path not found when its folder
  // is), is a directory for a folder.
  [[nodiscard]] common::Result<std::string> Read(std::string_view path) const;
  // True when `path` names a file (not a folder).
  bool IsRegularFile(std::string_view path) const;
  // True when `path` names a folder (the root always exists).
  bool IsDir(std::string_view path) const;

  // Every file, path -> contents (for building a changed copy).
  const std::map<std::string, std::string>& Files() const { return files_; }

 private:
  std::map<std::string, std::string> files_;
};

// The configuration folder carried inside the program.
const FileTree& Embedded();

}  // namespace inkhaven::config
