// Text and number primitives that behave exactly like the legacy converter.
//
// Every step of the conversion chain that turns text into numbers, numbers
// into text or bytes into characters goes through these functions, so the
// chain parses, prints and fails the way the legacy programs did: same
// accepted syntax, same output text, same error class and message.
//
// All functions are pure and safe to call from several threads at once.
// Texts are UTF-8 bytes in std::string; a text may carry lone surrogates
// (encoded as ED A0..BF 80..BF), which survive decoding, slicing and
// re-encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/multiprecision/cpp_int.hpp>
#include <fmt/format.h>

#include "common/error.hpp"

namespace inkhaven::pycompat {

// ---------------------------------------------------------------------------
// Errors and the legacy class hierarchy

// The error of the conversion chain: a legacy class name ("ValueError", ...),
// a message, and optionally an underlying error. Its text is the message
// alone; the class is not prefixed. This is common::Error: class_name() is
// the class, message() the message, causes()[0] (see Unwrap) the underlying
// error.
using Error = common::Error;
template <typename T>
using Result = common::Result<T>;

// The classes of the legacy hierarchy (see ParentClass), declared once.
inline constexpr common::ErrorClass kException{"Exception"};
inline constexpr common::ErrorClass kBaseException{"BaseException"};
inline constexpr common::ErrorClass kValueError{"ValueError"};
inline constexpr common::ErrorClass kUnicodeError{"UnicodeError"};
inline constexpr common::ErrorClass kUnicodeDecodeError{"UnicodeDecodeError"};
inline constexpr common::ErrorClass kUnicodeEncodeError{"UnicodeEncodeError"};
inline constexpr common::ErrorClass kUnsupportedJob{"UnsupportedJob"};
inline constexpr common::ErrorClass kDemFormatError{"DemFormatError"};
inline constexpr common::ErrorClass kArithmeticError{"ArithmeticError"};
inline constexpr common::ErrorClass kZeroDivisionError{"ZeroDivisionError"};
inline constexpr common::ErrorClass kOverflowError{"OverflowError"};
inline constexpr common::ErrorClass kLookupError{"LookupError"};
inline constexpr common::ErrorClass kIndexError{"IndexError"};
inline constexpr common::ErrorClass kKeyError{"KeyError"};
inline constexpr common::ErrorClass kRuntimeError{"RuntimeError"};
inline constexpr common::ErrorClass kNotImplementedError{"NotImplementedError"};
inline constexpr common::ErrorClass kOSError{"OSError"};
inline constexpr common::ErrorClass kFileNotFoundError{"FileNotFoundError"};
inline constexpr common::ErrorClass kFileExistsError{"FileExistsError"};
inline constexpr common::ErrorClass kNotADirectoryError{"NotADirectoryError"};
inline constexpr common::ErrorClass kIsADirectoryError{"IsADirectoryError"};
inline constexpr common::ErrorClass kPermissionError{"PermissionError"};
inline constexpr common::ErrorClass kAttributeError{"AttributeError"};
inline constexpr common::ErrorClass kTypeError{"TypeError"};
inline constexpr common::ErrorClass kMemoryError{"MemoryError"};
// "struct.error", the class the legacy byte packer raised.
inline constexpr common::ErrorClass kStructError{"struct.error"};

// An error of class `cls` with message `msg`.
Error NewError(std::string_view cls, std::string msg);
// An error of class `cls` with message `msg` whose underlying error is `err`
// (Is(result, err) holds).
Error NewError(std::string_view cls, std::string msg, Error err);
// NewError with a fmt-formatted message.
template <typename... Args>
Error NewErrorf(std::string_view cls, fmt::format_string<Args...> f, Args&&... args) {
  return NewError(cls, fmt::format(f, std::forward<Args>(args)...));
}

// The underlying error of `err` (its first cause), if any.
std::optional<Error> Unwrap(const Error& err);

// The parent class of `cls` in the legacy hierarchy ("ValueError" ->
// "Exception", "Exception" -> "BaseException"); empty for "BaseException"
// and for every class the hierarchy does not know.
std::string_view ParentClass(std::string_view cls);

// The class name of an error: its legacy class when it is, or wraps, an error
// with a class; the operating-system class (below) for a system error or a
// file-not-found error; "Exception" for any other error; empty for no error.
std::string ClassOf(const Error& err);
std::string ClassOf(const std::optional<Error>& err);

// True when the class of `err` is `cls` or one of its descendants. No error
// and errors of unknown classes are instances only of themselves.
bool IsInstance(const Error& err, std::string_view cls);
bool IsInstance(const std::optional<Error>& err, std::string_view cls);

// An operating-system failure that carries the system's error number (errno
// on POSIX, the Windows error code on Windows). `text` is its message.
Error SysError(int number, std::string text);
// The system error number that `err` is or wraps, if any.
std::optional<int> SysErrorNumber(const Error& err);
// The system's message for an error number, first letter upper-cased
// ("No such file or directory").
std::string SysErrorText(int number);

// Failures that code of our own reports with the number the platform's file
// layer would give for them (a folder kept in memory, read like a disk).
enum class FileFailure {
  kNotFound,       // the file is missing from an existing folder
  kPathNotFound,   // a folder on the way is missing
  kNotADirectory,  // a file listed as a folder
  kIsADirectory,   // a folder read as a file
};
// ENOENT, ENOENT, ENOTDIR, EISDIR on POSIX; ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND, ERROR_DIRECTORY, ERROR_ACCESS_DENIED on Windows.
int SysErrorNumberFor(FileFailure failure);

// The operating-system class of a Windows error number: 2, 3, 53 ->
// "FileNotFoundError"; 80, 145, 183 -> "FileExistsError"; 5 ->
// "PermissionError"; anything else "OSError".
std::string_view WinErrorClass(int number);

// Converts an operating-system error into an Error. An error that already has
// a legacy class is returned as that Error; a system error number N becomes
// "[Errno N] <system text>: <StrRepr(file_name)>" of the matching class,
// wrapping `err`; any other error keeps its text, wrapped under its OS class
// ("OSError" when no more specific class applies).
Error OSError(const Error& err, std::string_view file_name);
std::optional<Error> OSError(const std::optional<Error>& err, std::string_view file_name);

// ---------------------------------------------------------------------------
// Codecs (bytes <-> text)

// UTF-16 with an optional byte-order mark (FF FE little-endian, FE FF
// big-endian; without a mark little-endian). Fails with "UnicodeDecodeError"
// on a lone or unpaired surrogate or an odd trailing byte; no partial result.
[[nodiscard]] Result<std::string> DecodeUTF16(std::string_view data);
// UTF-16LE without a byte-order mark. A surrogate code point in `text` fails
// with "UnicodeEncodeError".
[[nodiscard]] Result<std::string> EncodeUTF16LE(std::string_view text);
// Windows-1252. The five unmapped bytes (81 8D 8F 90 9D) fail with
// "UnicodeDecodeError".
[[nodiscard]] Result<std::string> DecodeCP1252(std::string_view data);
// ISO-8859-1: each byte is the code point of the same value. Never fails.
std::string DecodeLatin1(std::string_view data);

// ---------------------------------------------------------------------------
// Numbers

using BigInt = boost::multiprecision::cpp_int;

// A decimal integer literal as int(text) read it: surrounding white space,
// one sign, digits (any Unicode decimal digits) with single underscores
// between them. Fails with "ValueError" "invalid literal for int() with base
// 10: ..." or the 4300-digit limit message.
[[nodiscard]] Result<BigInt> ParseInt(std::string_view text);

// A decimal float literal (optional sign, digits with optional point, optional
// exponent; any Unicode decimal digits) to the nearest double, ties to even;
// overflow gives an infinity of the sign, underflow zero. Callers pass only
// such literals: any other text is a caller bug and gives a plain (classless)
// internal error.
[[nodiscard]] Result<double> ParseFloatText(std::string_view text);

// `x` truncated toward zero, exactly. NaN fails with "ValueError", an
// infinity with "OverflowError".
[[nodiscard]] Result<BigInt> Trunc(double x);
// Trunc, and "OverflowError" when the result does not fit a signed 64-bit
// integer.
[[nodiscard]] Result<int64_t> TruncInt64(double x);
// The low 64 bits of `n` in two's complement, as a signed number.
int64_t BigLow64(const BigInt& n);
// `n` clamped to the signed 64-bit range.
int64_t BigClampInt64(const BigInt& n);

// "%g" with six significant digits, correctly rounded from the exact binary
// value: "50.8", "100000", "1e+06", "1.23457e+08", "1e-05", "-0", "nan",
// "inf", "-inf".
std::string FormatG(double x);

// A double whose magnitude reaches this bound (2^128 - 2^103) does not fit a
// 32-bit float.
inline constexpr double kFloat32Limit = 3.4028235677973366e38;

// ---------------------------------------------------------------------------
// Code points

// A code point; surrogates U+D800..U+DFFF are valid values here.
using Rune = int32_t;

// Decimal value 0..9 of a code point of category Nd, else -1.
int DecimalValue(Rune cp);
// True for the white-space code points (U+0009..U+000D, U+001C..U+0020,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000).
bool IsSpace(Rune cp);
// True for the line-break code points that SplitLines splits at.
bool IsLineBreak(Rune cp);
// True for U+0020 and every code point outside Cc, Cf, Cs, Co, Cn, Zl, Zp, Zs.
bool IsPrintable(Rune cp);
// The derived properties Cased and Case_Ignorable.
bool IsCased(Rune cp);
bool IsCaseIgnorable(Rune cp);

struct DecodedRune {
  Rune cp;
  size_t len;  // bytes taken, at least 1
};
// The code point at byte `pos` of `text` (pos < text.size()). Surrogates
// encoded as ED A0..BF 80..BF are read as such; a byte that starts no valid
// sequence is U+FFFD of length 1.
DecodedRune DecodeRune(std::string_view text, size_t pos);
// All code points of `text`, as DecodeRune reads them.
std::vector<Rune> Runes(std::string_view text);
// Appends the UTF-8 bytes of `cp` to `out`; a surrogate as its three bytes,
// a value outside 0..U+10FFFF as U+FFFD.
void AppendRune(std::string& out, Rune cp);

// ---------------------------------------------------------------------------
// Text operations (all count in code points)

// Number of code points.
size_t Len(std::string_view text);
// Code points start..end-1 with slice index rules: negative indices count
// from the end (then clamp at 0), indices beyond the length clamp to it, an
// end before the start gives "".
std::string Slice(std::string_view text, int64_t start, int64_t end);
// Full lower-case mapping; capital sigma follows the final-sigma rule. Pure
// ASCII text only maps A..Z.
std::string Lower(std::string_view text);
// Full upper-case mapping ("ß" -> "SS").
std::string Upper(std::string_view text);
// Removes white-space code points (IsSpace) at both ends.
std::string Strip(std::string_view text);
// Splits at line breaks (CR LF counts as one); breaks are dropped, "" gives
// no line, and a trailing break gives no empty last line.
std::vector<std::string> SplitLines(std::string_view text);
// The quoted display form of a text ('abc', "it's", '\t', '\x85', '\u200b').
std::string StrRepr(std::string_view text);
// The quoted display form of bytes (b'abc', b'\x00').
std::string BytesRepr(std::string_view bytes);

// ---------------------------------------------------------------------------
// Windows paths ("\" and "/" both separate; parts keep the given separators)

struct NTRootParts {
  std::string drive;  // "C:", "\\server\share", or empty
  std::string root;   // the separator after the drive, or empty
  std::string tail;
};
NTRootParts NTSplitRoot(std::string_view path);

struct NTHeadName {
  std::string head;  // drive, root and folders, without trailing separators
  std::string name;  // the last component (empty after a trailing separator)
};
NTHeadName NTSplit(std::string_view path);

// Joins paths the Windows way: an absolute component restarts the path, a
// component on another drive restarts it on that drive.
std::string NTJoin(std::string_view path, std::initializer_list<std::string_view> others);
std::string NTJoin(std::string_view path, const std::vector<std::string>& others);

}  // namespace inkhaven::pycompat
