#pragma once
// Reading the text of one routing description: keywords are found by plain,
// case-sensitive substring search, codes follow their keyword, and every
// further value is the first number after the next "=" of the text.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Occurrences of pattern in text, overlapping ones included: each search
// continues one character after the start of the previous match.
int32_t CountOccurrences(std::string_view text, std::string_view pattern);

class DescriptionCursor {
 public:
  static constexpr size_t npos = std::string::npos;
  // Beyond this size a number is none of a routing description (a discharge,
  // a volume or a length): a double no longer resolves its unit.
  static constexpr double kLargest = 1e15;
  static constexpr const char* kLargestText = "a number of at most 1e15 in size";

  // A number that does not end where its text ends, that is not finite or
  // beyond kLargest in size is refused: the handler
  // gets its place, the text found and what was expected, and must throw.
  using RefusalHandler = std::function<void(size_t position, std::string_view found, const char* expected)>;

  // Where a position of the text stands in the control file the user edits:
  // "valley.ini, line 615".
  using PlaceOf = std::function<std::string(size_t position)>;

  // text: the lines of a block, each ended by its line end, so that nothing
  // read runs on from one line into the next.
  explicit DescriptionCursor(std::string text, RefusalHandler refuse = nullptr, PlaceOf place = nullptr)
      : text_(std::move(text)), refuse_(std::move(refuse)), place_(std::move(place)) {}

  // The head of an entry refusing the value at position (blanks before it
  // skipped): "error in control file valley.ini, line 615: "; "" where the
  // place is not known.
  std::string RefusalHead(size_t position) const;

  const std::string& Text() const { return text_; }
  size_t Position() const { return position_; }
  void SetPosition(size_t position) { position_ = std::min(position, text_.size()); }
  size_t Find(std::string_view keyword, size_t from) const { return text_.find(keyword, from); }

  // The integer that follows at position (blanks skipped); the cursor moves
  // behind it. False, with value 0 and the cursor at position, when none.
  bool IntegerAt(size_t position, int32_t& value, std::string_view separators = {});
  // The first number after the next "=" from the cursor, which moves behind
  // it; 0 when there is no "=" or no number after it.
  double NumberAfterEquals();
  // The same for a whole number: a value with a fraction is refused.
  int32_t IntegerAfterEquals();
  // The next blank-delimited word of at most maxLength characters after the
  // next "="; empty when there is none.
  std::string WordAfterEquals(size_t maxLength);
  // The next blank-delimited word from the cursor (at most maxLength).
  bool Word(std::string& word, size_t maxLength);
  bool Number(double& value);
  bool Integer(int32_t& value, std::string_view separators = {});

  // The "&" codes that directly follow position (no blanks), up to the first
  // blank (a line end too), "(" or "k"; parts that hold no number give 0.
  std::vector<int32_t> CodeList(size_t position) const;

  // The first code after "SUMTRIB" may be followed by its "&" list.
  static constexpr std::string_view kCodeListSeparators = "&(k";

 private:
  // Where a number starting at position may end: white space (a line end
  // too), '#', a keyword of the descriptions, or one of separators.
  bool EndsThere(size_t end, std::string_view separators) const;
  // Reads a number at the cursor (Real or whole); refuses one that runs on.
  template <class T>
  bool Read(T& value, std::string_view separators);
  [[noreturn]] void Refuse(size_t position, const char* expected) const;
  // Moves the cursor behind the next "=" (to the end when there is none).
  bool SkipPastEquals();

  std::string text_;
  RefusalHandler refuse_;
  PlaceOf place_;
  size_t position_ = 0;
};
