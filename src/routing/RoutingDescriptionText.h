#pragma once
// Reading the text of one routing description: keywords are found by plain,
// case-sensitive substring search, codes follow their keyword, and every
// further value is the first number after the next "=" of the text.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Occurrences of pattern in text, overlapping ones included: each search
// continues one character after the start of the previous match.
int32_t CountOccurrences(std::string_view text, std::string_view pattern);

class DescriptionCursor {
 public:
  static constexpr size_t npos = std::string::npos;

  explicit DescriptionCursor(std::string text) : text_(std::move(text)) {}

  const std::string& Text() const { return text_; }
  size_t Position() const { return position_; }
  void SetPosition(size_t position) { position_ = std::min(position, text_.size()); }
  size_t Find(std::string_view keyword, size_t from) const { return text_.find(keyword, from); }

  // The integer that follows at position (blanks skipped); the cursor moves
  // behind it. False, with value 0 and the cursor at position, when none.
  bool IntegerAt(size_t position, int32_t& value);
  // The first number after the next "=" from the cursor, which moves behind
  // it; 0 when there is no "=" or no number after it.
  double NumberAfterEquals();
  // The next blank-delimited word of at most maxLength characters after the
  // next "="; empty when there is none.
  std::string WordAfterEquals(size_t maxLength);
  // The next blank-delimited word from the cursor (at most maxLength).
  bool Word(std::string& word, size_t maxLength);
  bool Number(double& value);
  bool Integer(int32_t& value);

  // The "&" codes that directly follow position (no blanks), up to the first
  // blank, "(" or "k"; parts that hold no number give 0.
  std::vector<int32_t> CodeList(size_t position) const;

 private:
  std::string text_;
  size_t position_ = 0;
};
