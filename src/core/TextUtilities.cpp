/*
 * Splits lines into tokens, cuts and searches strings, scans text for numbers that are not finite
 * and picks the known word nearest to a mistyped one. No function keeps state between calls. The
 * spelling functions build on each other: ClosestSpelling measures each known word with
 * SpellingDistance and lets IsNearMiss decide whether it counts.
 */
#include "core/TextUtilities.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "base/StepDate.h"

// Runs of delimiters collapse: "a,,b" split at "," gives a and b. The list is not cleared first,
// so the size returned includes what it held before.
int64_t SplitString(std::string_view text, std::string_view delimiters, std::vector<std::string>& list,
                    bool keepTrailingEmpty) {
  const auto isDelimiter = [&](char c) { return delimiters.find(c) != std::string_view::npos; };
  const bool quoteIsToken = delimiters.find('"') == std::string_view::npos;
  size_t start = text.find_first_not_of(delimiters);
  if (start == std::string_view::npos) {
    if (keepTrailingEmpty) {
      // Without a token, empty text gives one empty entry, and text of delimiters alone gives two.
      list.emplace_back();
      if (!text.empty()) list.emplace_back();
    }
    return static_cast<int64_t>(list.size());
  }
  bool ended = false;
  while (start < text.size()) {
    size_t end;  // one past the token
    if (text[start] == '"' && quoteIsToken) {
      size_t close = std::string_view::npos;
      for (size_t i = start + 1; i < text.size(); ++i) {
        if (text[i] != '"') continue;
        // A quote after a single backslash stays inside the token; after two it closes the token,
        // the backslash itself being escaped.
        const bool escaped = text[i - 1] == '\\' && !(i >= 2 && text[i - 2] == '\\') && i - 1 > start;
        if (!escaped) {
          close = i;
          break;
        }
      }
      // An unclosed quote takes the rest of the text, delimiters included, so a delimiter at its
      // end adds no empty entry below.
      if (close == std::string_view::npos) {
        list.emplace_back(text.substr(start));
        ended = true;
        break;
      }
      end = close + 1;
    } else {
      end = start;
      while (end < text.size() && !isDelimiter(text[end])) ++end;
    }
    list.emplace_back(text.substr(start, end - start));
    const size_t next = text.find_first_not_of(delimiters, end + 1);
    if (next == std::string_view::npos) break;
    start = next;
  }
  if (keepTrailingEmpty && !ended && !text.empty() && isDelimiter(text.back())) list.emplace_back();
  return static_cast<int64_t>(list.size());
}

int32_t FindSubstring(std::string_view text, std::string_view pattern) {
  const size_t at = text.find(pattern);
  return at == std::string_view::npos ? 0 : static_cast<int32_t>(at);
}

std::string& KeepSubstring(std::string& text, int32_t start, int32_t n) {
  if (start < 0 || n < 0) return text;
  const size_t from = static_cast<size_t>(start);
  // Both ends count, hence n + 1: start 1 and n 2 keep "bcd" of "abcdef". A start past the end
  // empties the text.
  text = from >= text.size() ? std::string() : text.substr(from, static_cast<size_t>(n) + 1);
  return text;
}

std::string UpperCaseString(std::string& text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool FindNonFiniteNumber(std::string_view text, size_t& line, std::string& word, std::string& shown) {
  constexpr size_t kShown = 200;
  size_t lineStart = 0, number = 1;
  for (size_t i = 0; i < text.size();) {
    const char ch = text[i];
    if (ch == '\n') {
      ++number;
      lineStart = ++i;
      continue;
    }
    if (ch == ' ' || ch == '\t' || ch == '\r') {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\r' && text[end] != '\n')
      ++end;
    // a number, not the start of a word: a label's "inflow" starts like "inf",
    // while a label may follow a value without a blank ("nan(TG code ...")
    const char first = ch == '-' || ch == '+' ? (i + 1 < end ? text[i + 1] : ' ') : ch;
    if (first == 'n' || first == 'N' || first == 'i' || first == 'I') {
      const std::string candidate(text.substr(i, end - i));
      char* stop = nullptr;
      const double value = std::strtod(candidate.c_str(), &stop);
      // strtod stops at the first character it cannot use: "info" stops at the o and is passed
      // over, "nan(TG" stops at the bracket and yields "nan".
      const bool partOfWord = stop != candidate.c_str() && (std::isalnum(static_cast<unsigned char>(*stop)) || *stop == '_');
      if (stop != candidate.c_str() && !partOfWord && !std::isfinite(value)) {
        line = number;
        word = candidate.substr(0, static_cast<size_t>(stop - candidate.c_str()));
        const size_t lineEnd = std::min(text.find('\n', lineStart), text.size());
        shown = std::string(text.substr(lineStart, std::min(lineEnd - lineStart, kShown)));
        return true;
      }
    }
    i = end;
  }
  return false;
}

std::string ShownDate(const StepDate& date) {
  return std::to_string(date.day) + "." + std::to_string(date.month) + "." + std::to_string(date.year) + " " +
         std::to_string(date.hour) + " h";
}

size_t SpellingDistance(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  // d[i][j] is the distance between the first i letters of a and the first j of b.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t change = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      // Swapped neighbours cost one step from before both: "sonw" and "snow" are 1 apart, where
      // two changes would make 2.
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

bool IsNearMiss(std::string_view typed, size_t distance) {
  // Whole-number division: up to 7 letters allow a distance of 1, 8 to 11 allow 2, 12 allow 3.
  return distance <= std::max<size_t>(1, typed.size() / 4);
}

std::string_view ClosestSpelling(std::string_view typed, const std::vector<std::string_view>& known) {
  std::string_view best;
  size_t bestDistance = 0;
  for (std::string_view k : known) {
    const size_t d = SpellingDistance(typed, k);
    // On equal distances the earlier known word stays. The result is a view into that word's text,
    // which must outlive it.
    if (IsNearMiss(typed, d) && (best.empty() || d < bestDistance)) {
      best = k;
      bestDistance = d;
    }
  }
  return best;
}
