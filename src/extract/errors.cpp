/*
 * Builds model errors as a class-marked wrapper around a single cause that carries the kind, and
 * recovers that kind later by searching an error's tree of causes. The detail functions throw such
 * errors, unsupported-input errors and failed results as Raised.
 */
#include "extract/errors.hpp"

#include <utility>

namespace inkhaven::extract {

common::Error ModelError(std::string_view kind, std::string msg) {
  // Copies msg into the text first, because the next line moves it away.
  std::string text = std::string(kind) + ": " + msg;
  common::Error cause(std::string(kind), std::move(msg));
  return common::Error::Wrap(std::move(text), std::move(cause)).WithClass(std::string(kModelErrorClass.name()));
}

namespace {
const common::Error* FindModelError(const common::Error& err) {
  // Requiring exactly one cause lets ModelErrorKind read causes()[0] without a check of its own.
  if (err.hasClass(kModelErrorClass) && err.causes().size() == 1) return &err;
  // Depth first, so with several model errors the first branch holding one wins.
  for (const common::Error& c : err.causes()) {
    if (const common::Error* found = FindModelError(c)) return found;
  }
  return nullptr;
}
}  // namespace

bool IsModelError(const common::Error& err) { return FindModelError(err) != nullptr; }

std::string ModelErrorKind(const common::Error& err) {
  const common::Error* found = FindModelError(err);
  return found ? found->causes()[0].className() : std::string();
}

namespace detail {

void RaiseUnsupported(std::string msg) { throw Raised{UnsupportedInputError(std::move(msg))}; }

void RaiseModel(std::string_view kind, std::string msg) { throw Raised{ModelError(kind, std::move(msg))}; }

int64_t Checked(const common::Result<int64_t>& r) {
  if (!r) throw Raised{r.error()};
  return *r;
}

}  // namespace detail
}  // namespace inkhaven::extract
