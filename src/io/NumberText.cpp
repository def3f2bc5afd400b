#include "io/NumberText.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace numtext {

namespace {

constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// Six significant digits of a magnitude in [1e-4, 1e15) and its decimal
// exponent, as printf rounds them; false where the double arithmetic could
// round differently (a value right at a rounding tie).
bool SixDigits(double magnitude, int64_t& digits, int& exponent) {
  // the binary exponent of a normal double (as frexp gives it, less one)
  const int binaryExponent = static_cast<int>((std::bit_cast<uint64_t>(magnitude) >> 52) & 0x7ff) - 1023;
  int x = (binaryExponent * 78913) >> 18;  // floor(e * log10(2)): x or one below
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (x < -4 || x > 14) return false;
    // scaling by an exact power of ten errs by far less than 1e-7 here
    const double scaled = 5 - x >= 0 ? magnitude * kPowersOfTen[5 - x] : magnitude / kPowersOfTen[x - 5];
    if (scaled < 100000.0) {
      --x;
      continue;
    }
    if (scaled >= 1000000.0) {
      ++x;
      continue;
    }
    const double whole = static_cast<double>(static_cast<int64_t>(scaled));  // floor: scaled > 0
    const double fraction = scaled - whole;
    if (std::fabs(fraction - 0.5) < 1e-7) return false;
    digits = static_cast<int64_t>(whole) + (fraction > 0.5 ? 1 : 0);
    if (digits == 1000000) {  // 999999.5 and above: the exponent grows
      digits = 100000;
      ++x;
    }
    exponent = x;
    return true;
  }
  return false;
}

}  // namespace

char* FormatGeneral6(char* out, double value) {
  const double magnitude = std::fabs(value);
  // whole numbers below a million (codes, nodata, zero) print as they are
  if (magnitude < 1e6 && value == std::trunc(value)) {
    if (std::signbit(value)) *out++ = '-';
    return std::to_chars(out, out + kMaxGeneral6, static_cast<int32_t>(magnitude)).ptr;
  }
  int64_t digits = 0;
  int x = 0;
  if (!(magnitude >= 1e-4 && magnitude < 1e15) || !SixDigits(magnitude, digits, x) || x < -4)
    return std::to_chars(out, out + kMaxGeneral6, value, std::chars_format::general, 6).ptr;
  char d[6];
  auto six = static_cast<uint32_t>(digits);
  for (int i = 5; i >= 0; --i, six /= 10) d[i] = static_cast<char>('0' + six % 10);
  int last = 5;  // printf drops trailing zeros of the fraction
  while (last > 0 && d[last] == '0') --last;
  if (value < 0) *out++ = '-';
  if (x >= 6) {
    *out++ = d[0];
    if (last > 0) {
      *out++ = '.';
      for (int i = 1; i <= last; ++i) *out++ = d[i];
    }
    *out++ = 'e';
    *out++ = '+';
    *out++ = static_cast<char>('0' + x / 10);
    *out++ = static_cast<char>('0' + x % 10);
  } else if (x >= 0) {
    for (int i = 0; i <= x; ++i) *out++ = d[i];
    if (last > x) {
      *out++ = '.';
      for (int i = x + 1; i <= last; ++i) *out++ = d[i];
    }
  } else {
    *out++ = '0';
    *out++ = '.';
    for (int i = x + 1; i < 0; ++i) *out++ = '0';
    for (int i = 0; i <= last; ++i) *out++ = d[i];
  }
  return out;
}

char* FormatExact(char* out, double value) {
  // plain notation keeps coordinates readable ("5212345", not "5.212345e+06")
  constexpr int kPlainLimit = 40;
  const auto plain = std::to_chars(out, out + kPlainLimit, value, std::chars_format::fixed);
  if (plain.ec == std::errc()) return plain.ptr;
  return std::to_chars(out, out + kMaxFormatted, value).ptr;
}

namespace {

bool Parse(std::string_view token, double& value, bool finite) {
  const char* first = token.data();
  const char* last = first + token.size();
  if (first < last && *first == '+') {
    ++first;
    if (first < last && (*first == '-' || *first == '+')) return false;
  }
  if (first == last) return false;
  // whole numbers of up to nine digits (codes, nodata) need no conversion
  {
    const char* p = first;
    const bool negative = *p == '-';
    if (negative) ++p;
    if (p < last && last - p <= 9) {
      int32_t whole = 0;
      const char* q = p;
      for (; q < last && *q >= '0' && *q <= '9'; ++q) whole = whole * 10 + (*q - '0');
      if (q == last) {
        value = negative ? -static_cast<double>(whole) : static_cast<double>(whole);
        return true;
      }
    }
  }
  double parsed = 0.0;
  const auto result = std::from_chars(first, last, parsed);
  if (result.ptr != last) return false;
  if (result.ec == std::errc()) {
    if (finite && !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
  }
  if (finite || result.ec != std::errc::result_out_of_range) return false;
  // beyond the range of a double: the value strtod gives (infinity or zero)
  char copy[kMaxFormatted * 8];
  if (token.size() >= sizeof copy) return false;
  std::memcpy(copy, token.data(), token.size());
  copy[token.size()] = '\0';
  value = std::strtod(copy, nullptr);
  return true;
}

}  // namespace

bool ParseDouble(std::string_view token, double& value) { return Parse(token, value, false); }

bool ParseFiniteDouble(std::string_view token, double& value) { return Parse(token, value, true); }

bool ParseInt32(std::string_view token, int32_t& value) {
  if (!token.empty() && token.front() == '+') {
    token.remove_prefix(1);
    if (!token.empty() && (token.front() == '-' || token.front() == '+')) return false;
  }
  if (token.empty()) return false;
  int32_t parsed = 0;
  const char* end = token.data() + token.size();
  const auto [ptr, ec] = std::from_chars(token.data(), end, parsed);
  if (ec != std::errc() || ptr != end) return false;
  value = parsed;
  return true;
}

namespace {

bool IsWhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The length of the word found in place of a number: up to white space, so
// that the message shows "47,8" whole.
size_t FoundLength(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && !IsWhite(text[n])) ++n;
  return n;
}

}  // namespace

size_t WordEnd(std::string_view text, std::string_view separators) {
  size_t n = 0;
  while (n < text.size() && !IsWhite(text[n]) && text[n] != '#' && separators.find(text[n]) == std::string_view::npos)
    ++n;
  return n;
}

NumberEnd ReadNumber(std::string_view text, double& value, size_t& length, std::string_view separators) {
  // what the C library would begin to read as a number
  const char* first = text.data();
  const char* last = first + text.size();
  if (first < last && *first == '+') ++first;
  double probe = 0.0;
  if (std::from_chars(first, last, probe).ptr == first) return NumberEnd::kNone;
  const size_t end = WordEnd(text, separators);
  double parsed = 0.0;
  if (end == 0 || !ParseDouble(text.substr(0, end), parsed)) {
    length = FoundLength(text);
    return NumberEnd::kMalformed;
  }
  value = parsed;
  length = end;
  return NumberEnd::kNumber;
}

NumberEnd ReadWholeNumber(std::string_view text, int64_t& value, size_t& length, std::string_view separators) {
  size_t p = 0;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
  if (p == text.size() || text[p] < '0' || text[p] > '9') return NumberEnd::kNone;
  const size_t end = WordEnd(text, separators);
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  const char* last = text.data() + end;
  int64_t parsed = 0;
  const auto result = std::from_chars(first, last, parsed);
  if (result.ec != std::errc() || result.ptr != last) {
    length = FoundLength(text);
    return NumberEnd::kMalformed;
  }
  value = parsed;
  length = end;
  return NumberEnd::kNumber;
}

}  // namespace numtext
