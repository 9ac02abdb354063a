// Strict standard Base64 (RFC 4648, "+/" alphabet, "=" padding).
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace inkhaven::app {

// The decoded bytes. Refuses a length that is not a multiple of 4, a
// character outside the alphabet, padding anywhere but at the end, and
// non-zero bits in the unused part of the last group. White space is not
// accepted.
common::Result<std::string> DecodeBase64(std::string_view text);

}  // namespace inkhaven::app
