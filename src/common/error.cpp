/*
 * Builds each Error on a newly allocated immutable Rep whose address is the error's identity, so
 * copies match in Is() while two errors built from equal text do not.
 */
#include "common/error.hpp"

namespace inkhaven::common {

Error::Error(std::string message) : rep_(std::make_shared<const Rep>(Rep{"", std::move(message), {}})) {}

Error::Error(std::string class_name, std::string message)
    : rep_(std::make_shared<const Rep>(Rep{std::move(class_name), std::move(message), {}})) {}

Error Error::Wrap(std::string message, Error cause) {
  // Copied out before `cause` is moved into the list of causes, so that the wrapper carries the
  // cause's class.
  std::string cls = cause.className();
  return Error(std::make_shared<const Rep>(Rep{std::move(cls), std::move(message), {std::move(cause)}}));
}

Error Error::Join(std::vector<Error> errors) {
  std::string text;
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i) text += '\n';
    text += errors[i].message();
  }
  return Error(std::make_shared<const Rep>(Rep{"", std::move(text), std::move(errors)}));
}

Error Error::WithClass(std::string class_name) const {
  // The new Rep makes the result a different error, so Is(result, *this) is false.
  return Error(std::make_shared<const Rep>(Rep{std::move(class_name), rep_->message, rep_->causes}));
}

bool Is(const Error& err, const Error& target) {
  if (err.same(target)) return true;
  for (const Error& c : err.causes()) {
    if (Is(c, target)) return true;
  }
  return false;
}

}  // namespace inkhaven::common
