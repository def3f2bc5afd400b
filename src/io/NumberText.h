#pragma once
// Number text of the system's files (grids, control files, tables, station
// data), without locale and without allocation: these run once per cell when
// ASCII grids are read or written.
#include <cstddef>
#include <cstdint>
#include <string>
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
// The same as a string, for messages.
inline std::string ExactText(double value) {
  char text[kMaxFormatted];
  return std::string(text, FormatExact(text, value));
}

// The whole token as a double, with the forms strtod accepts in decimal
// (leading '+', "nan", "inf"); false when the token is not entirely a number.
// The parsers below set value only when they return true.
bool ParseDouble(std::string_view token, double& value);
// The same for a number that must be finite: "nan", "inf" and a number
// beyond a double's range (either way) are not read.
bool ParseFiniteDouble(std::string_view token, double& value);
// The whole token as a 32-bit whole number with an optional sign.
bool ParseInt32(std::string_view token, int32_t& value);

// A number of a control-file line ends where its text ends: at white space,
// '#', the end of the text or one of the separators its line's format gives.
enum class NumberEnd {
  kNumber,     // read; length is its characters
  kNone,       // the text does not begin like a number; nothing read
  kMalformed,  // it does, but more follows directly ("47,8", "0x10", "5mm");
               // length reaches to the next white space, for the message
};
// Where the word at the start of text ends: white space, '#' or a separator.
size_t WordEnd(std::string_view text, std::string_view separators = {});
// The number at the start of text (no blanks skipped), in the forms of ParseDouble.
NumberEnd ReadNumber(std::string_view text, double& value, size_t& length, std::string_view separators = {});
// The same for a whole number with an optional sign.
NumberEnd ReadWholeNumber(std::string_view text, int64_t& value, size_t& length,
                          std::string_view separators = {});

}  // namespace numtext
