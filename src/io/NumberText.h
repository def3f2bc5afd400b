#pragma once
// Number text of the grid files, without locale and without allocation:
// these run once per cell when ASCII grids are read or written.
#include <string_view>

namespace numtext {

// Room that every formatter below needs at most.
inline constexpr int kMaxFormatted = 64;

// Room that FormatGeneral6 needs at most ("-1.23457e+308" and the like).
inline constexpr int kMaxGeneral6 = 16;

// Like printf "%g": six significant digits. Returns the end of the text.
char* FormatGeneral6(char* out, double value);

// Shortest text that reads back as exactly the same double, in plain
// notation unless that would be long (then with an exponent).
char* FormatExact(char* out, double value);

// The whole token as a double, with the forms strtod accepts in decimal
// (leading '+', "nan", "inf"); false when the token is not entirely a number.
bool ParseDouble(std::string_view token, double& value);

}  // namespace numtext
