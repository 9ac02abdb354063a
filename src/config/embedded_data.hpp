// The bytes of the files of config/, generated at build time by
// cmake/embed_config.cmake. Read them through config::Embedded().
#pragma once

#include <cstddef>

namespace inkhaven::config::detail {

struct EmbeddedFile {
  const char* path;  // relative, "/"-separated
  const char* data;
  size_t size;
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;

}  // namespace inkhaven::config::detail
