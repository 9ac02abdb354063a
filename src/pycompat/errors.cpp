// The legacy error classes and the conversion of operating-system errors.
#include <map>
#include <mutex>

#include "common/files.hpp"
#include "common/ascii.hpp"
#include "pycompat/pycompat.hpp"
#include "pycompat/syserror.hpp"

namespace inkhaven::pycompat {
namespace {

// Works out, for an error that may be wrapped several times, which legacy class it counts as and
// which system error number it carries. Both searches ask a wrapper before its causes, and a class
// named anywhere in that tree beats one derived from a number. Numbers go in through SysError,
// which attaches a marker error as the cause, and come out through SysErrorNumber, which
// recognises that marker. OSError joins the two by turning a number into a classed error with the
// legacy text. The marker table is the only state that changes, and marker_mu guards it.
struct ClassParent {
  std::string_view cls;
  std::string_view parent;
};

// ParentClass takes the first matching row, so a class needs exactly one. The rows must not form a
// cycle, or the walk in IsInstance would never end.
constexpr ClassParent kHierarchy[] = {
    {kException, kBaseException},
    {kValueError, kException},
    {kUnicodeError, kValueError},
    {kUnicodeDecodeError, kUnicodeError},
    {kUnicodeEncodeError, kUnicodeError},
    {kUnsupportedJob, kValueError},
    {kDemFormatError, kValueError},
    {"ConversionRefused", kValueError},
    {kArithmeticError, kException},
    {kZeroDivisionError, kArithmeticError},
    {kOverflowError, kArithmeticError},
    {kLookupError, kException},
    {kIndexError, kLookupError},
    {kKeyError, kLookupError},
    {kRuntimeError, kException},
    {kNotImplementedError, kRuntimeError},
    {kStructError, kException},
    {kOSError, kException},
    {kFileNotFoundError, kOSError},
    {kFileExistsError, kOSError},
    {kNotADirectoryError, kOSError},
    {kIsADirectoryError, kOSError},
    {kPermissionError, kOSError},
    {kAttributeError, kException},
    {kTypeError, kException},
};

// The first error, depth first from `err` through its causes, for which
// `pred` holds.
template <typename Pred>
const Error* FindInChain(const Error& err, Pred pred) {
  // The result points into the tree of `err`, so it must not outlive it.
  if (pred(err)) return &err;
  for (const Error& c : err.causes()) {
    if (const Error* hit = FindInChain(c, pred)) return hit;
  }
  return nullptr;
}

// System error numbers are carried by wrapping one shared marker error per
// number, so the number survives any further wrapping and is found by
// identity rather than by reading texts.
constexpr std::string_view kMarkerPrefix = "system error number ";

std::mutex marker_mu;
// Callers hold marker_mu for as long as they use the map or an iterator into it.
std::map<int, Error>& Markers() {
  static std::map<int, Error> markers;
  return markers;
}

Error MarkerFor(int number) {
  std::lock_guard lock(marker_mu);
  auto& markers = Markers();
  auto it = markers.find(number);
  if (it == markers.end()) {
    it = markers.emplace(number, Error(std::string(kMarkerPrefix) + std::to_string(number))).first;
  }
  return it->second;
}

// The text only proposes a number; the table confirms it. An unrelated error that happens to read
// "system error number 2" yields 2 here but fails the same() test, so it gives none.
std::optional<int> MarkerNumber(const Error& err) {
  if (!err.causes().empty() || !err.className().empty()) return std::nullopt;
  std::string_view text = err.message();
  if (!text.starts_with(kMarkerPrefix)) return std::nullopt;
  int number = 0;
  // stoi throws when there are no digits or the value overflows int; both mean this is no marker.
  try {
    number = std::stoi(std::string(text.substr(kMarkerPrefix.size())));
  } catch (...) {
    return std::nullopt;
  }
  std::lock_guard lock(marker_mu);
  auto it = Markers().find(number);
  if (it == Markers().end() || !it->second.same(err)) return std::nullopt;
  return number;
}

// The class of an operating-system error; "OSError" when nothing more
// specific applies. `err` has no legacy class.
std::string OsClass(const Error& err) {
  // The number is asked first because it can give a more specific class than the not-found test.
  if (auto n = SysErrorNumber(err)) return std::string(detail::SysErrorClass(*n));
  if (common::IsNotExist(err)) return "FileNotFoundError";
  return "OSError";
}

bool IsOsError(const Error& err) { return SysErrorNumber(err) || common::IsNotExist(err); }

}  // namespace

Error NewError(std::string_view cls, std::string msg) { return Error(std::string(cls), std::move(msg)); }

Error NewError(std::string_view cls, std::string msg, Error err) {
  // The class is set on the new outer error, so ClassOf finds it before any class inside `err`.
  return Error::Wrap(std::move(msg), std::move(err)).WithClass(std::string(cls));
}

std::optional<Error> Unwrap(const Error& err) {
  if (err.causes().empty()) return std::nullopt;
  return err.causes().front();
}

std::string_view ParentClass(std::string_view cls) {
  for (const auto& entry : kHierarchy) {
    if (entry.cls == cls) return entry.parent;
  }
  return {};
}

std::string ClassOf(const Error& err) {
  if (const Error* e = FindInChain(err, [](const Error& x) { return !x.className().empty(); })) {
    return e->className();
  }
  if (IsOsError(err)) return OsClass(err);
  return "Exception";
}

std::string ClassOf(const std::optional<Error>& err) { return err ? ClassOf(*err) : std::string(); }

bool IsInstance(const Error& err, std::string_view cls) {
  std::string c = ClassOf(err);
  // `walk` first views `c`, then names from the table, so `c` must live through the loop.
  // FileNotFoundError climbs to OSError, Exception, BaseException, then empty, which ends it.
  std::string_view walk = c;
  while (!walk.empty()) {
    if (walk == cls) return true;
    walk = ParentClass(walk);
  }
  return false;
}

bool IsInstance(const std::optional<Error>& err, std::string_view cls) { return err && IsInstance(*err, cls); }

Error SysError(int number, std::string text) { return Error::Wrap(std::move(text), MarkerFor(number)); }

std::optional<int> SysErrorNumber(const Error& err) {
  std::optional<int> number;
  // The search stops at the first marker, leaving its number set; without one, the last call
  // leaves it empty.
  FindInChain(err, [&](const Error& x) {
    number = MarkerNumber(x);
    return number.has_value();
  });
  return number;
}

std::string SysErrorText(int number) {
  std::string text = detail::SystemMessage(number);
  if (!text.empty()) text[0] = common::AsciiUpper(text[0]);
  return text;
}

std::string_view WinErrorClass(int number) {
  switch (number) {
    case 2:   // ERROR_FILE_NOT_FOUND
    case 3:   // ERROR_PATH_NOT_FOUND
    case 53:  // ERROR_BAD_NETPATH
      return "FileNotFoundError";
    case 80:   // ERROR_FILE_EXISTS
    case 145:  // ERROR_DIR_NOT_EMPTY
    case 183:  // ERROR_ALREADY_EXISTS
      return "FileExistsError";
    case 5:  // ERROR_ACCESS_DENIED
      return "PermissionError";
    default:
      return "OSError";
  }
}

Error OSError(const Error& err, std::string_view file_name) {
  // A class on any cause is enough, so converting twice does not add a second "[Errno N]" prefix.
  if (FindInChain(err, [](const Error& x) { return !x.className().empty(); })) return err;
  std::string cls = OsClass(err);
  if (auto n = SysErrorNumber(err)) {
    // On POSIX, number 2 with a.txt gives "[Errno 2] No such file or directory: 'a.txt'". Wrapping
    // `err` keeps its marker reachable for SysErrorNumber.
    return NewError(cls, fmt::format("[Errno {}] {}: {}", *n, SysErrorText(*n), StrRepr(file_name)), err);
  }
  return NewError(cls, err.message(), err);
}

std::optional<Error> OSError(const std::optional<Error>& err, std::string_view file_name) {
  if (!err) return std::nullopt;
  return OSError(*err, file_name);
}

}  // namespace inkhaven::pycompat
