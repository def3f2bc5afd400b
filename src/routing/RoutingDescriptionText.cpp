/*
 * Reads numbers, words and code lists out of the text of one routing description. The reads share
 * one cursor: those after an "=" first jump behind the next one, then hand over to Number, Integer
 * or Word, which move the cursor only when they find something. Numbers go through Read, where a
 * missing one comes back as false, while one that runs on or is out of range ends in Refuse, which
 * throws. CodeList works from a position of its own and leaves the cursor alone.
 */
#include "routing/RoutingDescriptionText.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <type_traits>

#include "core/ModelError.h"
#include "io/NumberText.h"

namespace {

// isspace is undefined for negative values other than EOF, so a char has to become unsigned before
// the call.
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

int32_t CountOccurrences(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) return 0;
  int32_t count = 0;
  for (size_t p = text.find(pattern); p != std::string_view::npos; p = text.find(pattern, p + 1)) ++count;
  return count;
}

bool DescriptionCursor::IntegerAt(size_t position, int32_t& value, std::string_view separators) {
  value = 0;
  position_ = std::min(position, text_.size());
  return Integer(value, separators);
}

// In "12OL" the 12 ends where the keyword starts; in "12x" it does not end there, and Read refuses
// it.
bool DescriptionCursor::EndsThere(size_t end, std::string_view separators) const {
  if (end >= text_.size() || IsBlank(text_[end]) || text_[end] == '#') return true;
  if (separators.find(text_[end]) != std::string_view::npos) return true;
  // keywords are found inside any word, so one may follow a value directly
  for (const char* keyword : {"TG", "OL", "SUMTRIB", "ZL", "AL", "SP"})
    if (std::string_view(text_).substr(end).starts_with(keyword)) return true;
  return false;
}

std::string DescriptionCursor::RefusalHead(size_t position) const {
  if (!place_) return {};
  while (position < text_.size() && IsBlank(text_[position])) ++position;
  return "error in control file " + place_(position) + ": ";
}

// The text found runs from position to the next blank, so callers pass the start of the value
// itself. The throw at the end keeps this from returning when there is no handler or the handler
// comes back.
void DescriptionCursor::Refuse(size_t position, const char* expected) const {
  size_t end = position;
  while (end < text_.size() && !IsBlank(text_[end])) ++end;
  const std::string_view found = std::string_view(text_).substr(position, end - position);
  if (refuse_) refuse_(position, found, expected);
  throw ModelError(errc::kValueMissing);
}

template <class T>
bool DescriptionCursor::Read(T& value, std::string_view separators) {
  // the C library skips white space before a number
  size_t begin = position_;
  while (begin < text_.size() && IsBlank(text_[begin])) ++begin;
  const std::string_view rest = std::string_view(text_).substr(begin);
  // the number's own end; whether more follows directly is checked below
  const std::string_view ends = " \t\n\v\f\r#";
  size_t length = 0;
  numtext::NumberEnd end = numtext::NumberEnd::kNone;
  if constexpr (std::is_same_v<T, double>) {
    // the longest part that reads as a number
    double read = 0.0;
    // Shortens the text from its end, one character at a time, so that "3.5ZL" still yields 3.5 in
    // front of the keyword.
    for (size_t n = std::min(rest.find_first_of(ends), rest.size()); n > 0; --n) {
      if (numtext::ReadNumber(rest.substr(0, n), read, length) == numtext::NumberEnd::kNumber) {
        end = numtext::NumberEnd::kNumber;
        break;
      }
    }
    // No part was readable, so the whole rest decides: no number at all is a plain false with the
    // cursor unmoved, anything else is refused below.
    if (end == numtext::NumberEnd::kNone &&
        numtext::ReadNumber(rest, read, length) == numtext::NumberEnd::kNone)
      return false;
    if (end != numtext::NumberEnd::kNumber || !EndsThere(begin + length, separators)) Refuse(begin, "a number");
    // no channel, inflow, abstraction or reservoir computes with these
    if (!std::isfinite(read)) Refuse(begin, "a finite number");
    if (!(std::fabs(read) <= kLargest)) Refuse(begin, kLargestText);
    value = read;
  } else {
    int64_t read = 0;
    size_t n = 0;
    if (n < rest.size() && (rest[n] == '+' || rest[n] == '-')) ++n;
    // A sign without a digit behind it counts as no number, not as a malformed one.
    if (n == rest.size() || rest[n] < '0' || rest[n] > '9') return false;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    // For "3.5" the digits end after the 3 and "." is no valid end, so the value is refused
    // instead of being cut to 3.
    if (numtext::ReadWholeNumber(rest.substr(0, n), read, length) != numtext::NumberEnd::kNumber ||
        read > INT32_MAX || read < INT32_MIN || !EndsThere(begin + length, separators))
      Refuse(begin, "a whole number");
    value = static_cast<T>(read);
  }
  position_ = begin + length;
  return true;
}

bool DescriptionCursor::Integer(int32_t& value, std::string_view separators) { return Read(value, separators); }

bool DescriptionCursor::Number(double& value) { return Read(value, {}); }

// A word longer than maxLength is cut and its rest stays for the next read: with 3, "abcdef" gives
// "abc" and the cursor stands before "def". When nothing is left, word and cursor keep their
// values.
bool DescriptionCursor::Word(std::string& word, size_t maxLength) {
  size_t p = position_;
  while (p < text_.size() && IsBlank(text_[p])) ++p;
  size_t end = p;
  while (end < text_.size() && !IsBlank(text_[end]) && end - p < maxLength) ++end;
  if (end == p) return false;
  word.assign(text_, p, end - p);
  position_ = end;
  return true;
}

// The search does not stop at line ends, so an entry without "=" takes the value behind a later
// one.
bool DescriptionCursor::SkipPastEquals() {
  const size_t equals = text_.find('=', position_);
  position_ = equals == std::string::npos ? text_.size() : equals + 1;
  return equals != std::string::npos;
}

double DescriptionCursor::NumberAfterEquals() {
  double value = 0.0;
  return SkipPastEquals() && Number(value) ? value : 0.0;
}

int32_t DescriptionCursor::IntegerAfterEquals() {
  int32_t value = 0;
  return SkipPastEquals() && Integer(value) ? value : 0;
}

std::string DescriptionCursor::WordAfterEquals(size_t maxLength) {
  std::string word;
  if (SkipPastEquals()) Word(word, maxLength);
  return word;
}

// "&12&7(3" gives 12 and 7, and "&&5" gives 0 and 5: an empty part keeps its place in the list, so
// later codes do not move up.
std::vector<int32_t> DescriptionCursor::CodeList(size_t position) const {
  std::vector<int32_t> codes;
  size_t stop = std::min(position, text_.size());
  while (stop < text_.size() && !IsBlank(text_[stop]) && text_[stop] != '(' && text_[stop] != 'k') ++stop;
  for (size_t amp = text_.find('&', position); amp < stop; amp = text_.find('&', amp + 1)) {
    // each code ends at the next "&" or where the list ends
    const size_t end = std::min(text_.find('&', amp + 1), stop);
    const std::string_view part = std::string_view(text_).substr(amp + 1, end - amp - 1);
    int64_t code = 0;
    size_t length = 0;
    const numtext::NumberEnd read = numtext::ReadWholeNumber(part, code, length);
    if (read == numtext::NumberEnd::kMalformed || (read == numtext::NumberEnd::kNumber && length != part.size()) ||
        code > INT32_MAX || code < INT32_MIN)
      Refuse(amp + 1, "a whole number");
    codes.push_back(read == numtext::NumberEnd::kNumber ? static_cast<int32_t>(code) : 0);
  }
  return codes;
}
