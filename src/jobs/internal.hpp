// Helpers of the job store, tested on their own; not part of the module's
// interface.
#pragma once

#include <string>
#include <string_view>

namespace inkhaven::jobs::internal {

// The folder-safe form of a job name: ASCII letters, digits, "#()-_" and
// space are kept, every other character becomes "_", surrounding spaces go,
// at most 60 characters, "job" when nothing is left.
std::string safeName(std::string_view name);

// The name a file is stored under when kept uncompressed: safeName of the
// name without its extension, then the extension lower-cased and cut to
// a-z0-9 (".bin" when nothing is left or there is none).
std::string storedName(std::string_view name);

}  // namespace inkhaven::jobs::internal
