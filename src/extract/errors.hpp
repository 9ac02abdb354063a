// The two kinds of error that end an extraction run from deep inside the
// parser: the unsupported-input error (declared with the legacy CRT routines,
// which raise it too) and the model error, a failure of the legacy buffer
// model ("IndexError", "ValueError", "MemoryError").
//
// Inside the module both travel as a thrown `Raised`; `Run` turns it back
// into its error value, so no exception crosses the public API.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "extract/legacy_crt.hpp"

namespace inkhaven::extract {

// Class name of a model error. Its text is Kind + ": " + Msg; its one cause
// is an error of class Kind with the message Msg.
inline constexpr common::ErrorClass kModelErrorClass{"ModelError"};

// A model error of `kind` ("IndexError", "ValueError", "MemoryError").
common::Error ModelError(std::string_view kind, std::string msg);
// True when `err` is, or wraps, a model error.
bool IsModelError(const common::Error& err);
// The kind of the model error that `err` is or wraps; empty for other errors.
std::string ModelErrorKind(const common::Error& err);

namespace detail {

// The exception that carries a raised error out of the parser to `Run`.
struct Raised {
  common::Error err;
};

[[noreturn]] void RaiseUnsupported(std::string msg);
[[noreturn]] void RaiseModel(std::string_view kind, std::string msg);
// The value of a Result, or the raise of its error.
int64_t Checked(const common::Result<int64_t>& r);

}  // namespace detail
}  // namespace inkhaven::extract
