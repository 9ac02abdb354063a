// Texts of values as the program's messages print them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace inkhaven::common {

// The text in double quotes with special characters escaped, as "%q" prints
// it: \a \b \f \n \r \t \v \\ \" by name, other control bytes and invalid
// UTF-8 as \xNN, non-printable code points as \uNNNN / \UNNNNNNNN; printable
// UTF-8 stays as it is.
std::string Quote(std::string_view s);

// The shortest text that reads back as the same double, in plain notation
// unless the decimal exponent is below -4 or at least 21 ("1e+21", "1e-05").
// This is how "%v" prints a floating-point value.
std::string FormatFloat(double v);

// Bytes as hexadecimal, two digits per byte.
std::string HexUpper(std::span<const uint8_t> bytes);
std::string HexLower(std::span<const uint8_t> bytes);
std::string HexUpper(std::string_view bytes);
std::string HexLower(std::string_view bytes);

// Removes white space (space, \t, \n, \v, \f, \r and Unicode spaces) at both ends.
std::string TrimSpace(std::string_view s);

}  // namespace inkhaven::common
