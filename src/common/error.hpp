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

// The class of a legacy error, by name ("ValueError", "ConversionRefused").
// Each class is declared once as a constant (pycompat::kValueError,
// coverage::kRefused, ...) and callers compare against the constant, never
// against a spelled-out name.
class ErrorClass {
 public:
  constexpr explicit ErrorClass(std::string_view name) : name_(name) {}
  constexpr std::string_view name() const { return name_; }
  // Where a name is wanted (the legacy hierarchy, messages), the class is its name.
  constexpr operator std::string_view() const { return name_; }
  friend constexpr bool operator==(ErrorClass, ErrorClass) = default;

 private:
  std::string_view name_;
};

class Error {
 public:
  // A plain error with this text.
  explicit Error(std::string message);
  // An error of a legacy class ("ValueError", "OSError", ...).
  Error(std::string class_name, std::string message);
  Error(ErrorClass cls, std::string message) : Error(std::string(cls.name()), std::move(message)) {}

  // The text shown to the operator; for a wrapped error it already holds the
  // cause's text.
  const std::string& message() const { return rep_->message; }
  const std::string& className() const { return rep_->className; }
  // True when this error's own class is `cls` (no hierarchy; see
  // pycompat::IsInstance for that).
  bool hasClass(ErrorClass cls) const { return rep_->className == cls.name(); }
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
    std::string className;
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

// `cause` with what was being done in front of it: "context: cause". The
// result wraps `cause`, so Is(result, cause) holds and the class is kept.
template <typename... Args>
Error WrapContext(const Error& cause, fmt::format_string<Args...> f, Args&&... args) {
  return Error::Wrap(fmt::format(f, std::forward<Args>(args)...) + ": " + cause.message(), cause);
}

// A plain error with a fmt-formatted message.
template <typename... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

// A value or the Error that stopped it. It is std::expected with one
// difference: a call whose Result is dropped does not compile quietly (the
// build turns the warning into an error), so a failure cannot be lost by
// forgetting to look at it. Where dropping is the intent, say so with
// `(void)`.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result() = default;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};

// The error side of a Result, for `return Fail(err);`.
[[nodiscard]] inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }
template <typename... Args>
[[nodiscard]] std::unexpected<Error> Failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(f, std::forward<Args>(args)...)));
}

// Result<void> success value.
[[nodiscard]] inline Result<void> Ok() { return {}; }

// `r` unchanged when it holds a value; else its error behind "context: ", as
// WrapContext builds it. For one-line use with the macros below:
//   INK_ASSIGN_OR_RETURN(auto job, WithContext(store.LoadJob(id), "job {}", id));
template <typename T, typename... Args>
[[nodiscard]] Result<T> WithContext(Result<T> r, fmt::format_string<Args...> f, Args&&... args) {
  if (r.has_value()) return r;
  return Fail(WrapContext(r.error(), f, std::forward<Args>(args)...));
}

// `r` unchanged when it holds a value; else `f` applied to its error, for a
// stage whose errors mean something else one level up.
template <typename T, typename F>
[[nodiscard]] Result<T> MapError(Result<T> r, F&& f) {
  if (r.has_value()) return r;
  return Fail(std::forward<F>(f)(r.error()));
}

}  // namespace inkhaven::common

// Passing an error up in one line, as Abseil does:
//
//   INK_RETURN_IF_ERROR(WriteHeader(out));        // any Result<T>
//   INK_ASSIGN_OR_RETURN(auto n, ReadCount(in));  // n is the T
//   INK_ASSIGN_OR_RETURN(layout.width, ReadWidth(in));
//
// On failure the enclosing function returns Fail(error) unchanged, so it must
// return a common::Result of some type. `expr` is evaluated exactly once.
#define INK_RETURN_IF_ERROR(expr)                                      \
  do {                                                                 \
    if (auto ink_result_ = (expr); !ink_result_.has_value()) {         \
      return ::inkhaven::common::Fail(std::move(ink_result_).error()); \
    }                                                                  \
  } while (false)

#define INK_ASSIGN_OR_RETURN(lhs, expr) INK_ASSIGN_OR_RETURN_IMPL_(INK_ERROR_CONCAT_(ink_result_, __LINE__), lhs, expr)

#define INK_ERROR_CONCAT_INNER_(a, b) a##b
#define INK_ERROR_CONCAT_(a, b) INK_ERROR_CONCAT_INNER_(a, b)
#define INK_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr)           \
  auto tmp = (expr);                                         \
  if (!tmp.has_value()) {                                    \
    return ::inkhaven::common::Fail(std::move(tmp).error()); \
  }                                                          \
  lhs = std::move(tmp).value()

// fmt prints an Error as its text, so "{}" in a message is the cause's text.
template <>
struct fmt::formatter<inkhaven::common::Error> : fmt::formatter<std::string_view> {
  template <typename Ctx>
  auto format(const inkhaven::common::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
