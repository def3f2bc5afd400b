/*
 * Splits a block of text in one forward scan into key/value pairs and the texts of its entity
 * blocks, then answers typed lookups from those two lists. The constructor stores values as raw
 * text; trimming, splitting and number parsing happen at each lookup. Keys inside an entity block
 * stay out of the pairs, because its text is taken whole and the scan resumes behind it.
 */
#include "io/SpecialOutputKeys.h"

#include <charconv>
#include <cmath>

#include "io/NumberText.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool EndsWord(char c) { return IsBlank(c) || c == ';' || c == '{' || c == '}' || c == '=' || c == ','; }

// The word that ends just before position at (blanks in between skipped).
std::string_view WordBefore(std::string_view text, size_t at) {
  // In "x=5; header =", called at the second '=', this gives "header"; the result is empty when no
  // word stands there.
  size_t end = at;
  while (end > 0 && IsBlank(text[end - 1])) --end;
  size_t begin = end;
  while (begin > 0 && !EndsWord(text[begin - 1])) --begin;
  return text.substr(begin, end - begin);
}

// Position of the brace closing the one at open, or npos.
size_t MatchingClose(std::string_view text, size_t open) {
  // The brace at open raises depth to 1 and inner pairs cancel out: "{a{b}c}" from 0 gives 6.
  int32_t depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    if (text[i] == '{') ++depth;
    if (text[i] == '}' && --depth == 0) return i;
  }
  return std::string_view::npos;
}

// A run of separators counts as one, so "1, 2,,3" gives three pieces; each ends the walk by
// returning false.
template <class Each>
void ForEachPiece(std::string_view value, Each each) {
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && (IsBlank(value[i]) || value[i] == ',' || value[i] == ';')) ++i;
    size_t end = i;
    while (end < value.size() && !IsBlank(value[end]) && value[end] != ',' && value[end] != ';') ++end;
    if (end > i && !each(value.substr(i, end - i))) return;
    i = end;
  }
}

// Unlike in ForEachPiece, a comma does not end the word.
std::string_view FirstWord(std::string_view value) {
  size_t begin = 0;
  while (begin < value.size() && IsBlank(value[begin])) ++begin;
  size_t end = begin;
  while (end < value.size() && !IsBlank(value[end])) ++end;
  return value.substr(begin, end - begin);
}

template <class T>
bool ParseWhole(std::string_view piece, T& value) {
  const char* first = piece.data();
  const char* last = first + piece.size();
  // std::from_chars accepts no leading plus sign.
  if (first < last && *first == '+') ++first;
  const auto result = std::from_chars(first, last, value);
  // Leftover characters and out-of-range numbers both fail: "12a" stops before last, and
  // 3000000000 for an int32_t sets ec.
  return result.ec == std::errc() && result.ptr == last && first < last;
}

}  // namespace

SpecialOutputKeys::SpecialOutputKeys(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '=') {
      // a value ends at its ";", or at a brace when the ";" was forgotten
      size_t end = text.find_first_of(";{}", i + 1);
      if (end == std::string_view::npos) end = text.size();
      values_.emplace_back(std::string(WordBefore(text, i)), std::string(text.substr(i + 1, end - i - 1)));
      // A brace is left for the next pass: in "a=3 entity{b=1;}" the value of a ends at the brace,
      // which then still opens the entity block.
      i = end < text.size() && text[end] == ';' ? end + 1 : end;
    } else if (c == '{' && WordBefore(text, i) == "entity") {
      const size_t close = MatchingClose(text, i);
      // An unclosed block runs to the end of the text.
      const size_t end = close == std::string_view::npos ? text.size() : close;
      entities_.emplace_back(text.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      ++i;
    }
  }
}

// For a repeated key such as "a=1;a=2;", last selects 2, otherwise 1 is found. Word and integer
// lookups take the first value, list lookups the last.
const std::string* SpecialOutputKeys::Find(std::string_view key, bool last) const {
  const std::string* found = nullptr;
  for (const auto& [name, value] : values_) {
    if (name != key) continue;
    found = &value;
    if (!last) break;
  }
  return found;
}

std::optional<std::string> SpecialOutputKeys::GetKeyText(std::string_view key) const {
  const std::string* value = Find(key, false);
  if (!value) return std::nullopt;
  const std::string_view word = FirstWord(*value);
  if (word.empty()) return std::nullopt;
  return std::string(word);
}

std::optional<int64_t> SpecialOutputKeys::GetKeyInt(std::string_view key) const {
  const std::string* value = Find(key, false);
  if (!value) return std::nullopt;
  int64_t number = 0;
  if (!ParseWhole(FirstWord(*value), number)) return std::nullopt;
  return number;
}

bool SpecialOutputKeys::GetKeyDoubles(std::string_view key, std::vector<double>& values,
                                      std::string& badPiece) const {
  // After a bad piece the numbers before it remain: "1,x,3" leaves only 1 and returns false.
  values.clear();
  const std::string* value = Find(key, true);
  if (!value) return true;
  bool ok = true;
  ForEachPiece(*value, [&](std::string_view piece) {
    double number = 0.0;
    if (!numtext::ParseDouble(piece, number) || !std::isfinite(number)) {
      badPiece = piece;
      ok = false;
    } else {
      values.push_back(number);
    }
    return ok;
  });
  return ok;
}

bool SpecialOutputKeys::GetKeyInts(std::string_view key, std::vector<int32_t>& values, std::string& badPiece) const {
  values.clear();
  const std::string* value = Find(key, true);
  if (!value) return true;
  bool ok = true;
  ForEachPiece(*value, [&](std::string_view piece) {
    int32_t number = 0;
    if (!ParseWhole(piece, number)) {
      badPiece = piece;
      ok = false;
    } else {
      values.push_back(number);
    }
    return ok;
  });
  return ok;
}
