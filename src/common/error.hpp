// Error values and Result<T>.
//
// An Error is a cheap immutable value: a message, an optional legacy class
// name (the conversion chain's "ValueError" and friends), and optional causes.
// Copies share identity, so a fixed error declared once (ErrClosed,
// ErrNothingSent, ...) can be recognised inside wrapped errors with Is().
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace inkhaven::common {

class Error {
 public:
  // A plain error with this text.
  explicit Error(std::string message);
  // An error of a legacy class ("ValueError", "OSError", ...).
  Error(std::string class_name, std::string message);

  // The text shown to the operator; for a wrapped error it already holds the
  // cause's text.
  const std::string& message() const { return rep_->message; }
  const std::string& class_name() const { return rep_->class_name; }
  // The wrapped errors (one for Wrap, several for Join); empty for a leaf.
  const std::vector<Error>& causes() const { return rep_->causes; }

  // True when both values are the same error (copies of one value).
  bool same(const Error& other) const { return rep_ == other.rep_; }

  // An error whose text is `message` and that wraps `cause`, so that
  // Is(result, cause) holds. The caller builds the text, normally with the
  // cause's text in it (the "%w" of a message).
  static Error Wrap(std::string message, Error cause);
  // Several errors as one; the text is their texts joined by line breaks.
  static Error Join(std::vector<Error> errors);
  // A copy of this error with another class name, keeping the causes.
  Error WithClass(std::string class_name) const;

 private:
  struct Rep {
    std::string class_name;
    std::string message;
    std::vector<Error> causes;
  };
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;
};

// True when `err` is `target` or wraps it at any depth.
bool Is(const Error& err, const Error& target);

// Shorthand for Error::Wrap with a fmt-formatted message.
template <typename... Args>
Error Wrapf(const Error& cause, fmt::format_string<Args...> f, Args&&... args) {
  return Error::Wrap(fmt::format(f, std::forward<Args>(args)...), cause);
}

// A plain error with a fmt-formatted message.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

template <typename T>
using Result = std::expected<T, Error>;

// The error side of a Result, for `return Fail(err);`.
inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }
template <typename... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(f, std::forward<Args>(args)...)));
}

// Result<void> success value.
inline Result<void> Ok() { return {}; }

}  // namespace inkhaven::common

// fmt prints an Error as its text, so "{}" in a message is the cause's text.
template <>
struct fmt::formatter<inkhaven::common::Error> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const inkhaven::common::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
