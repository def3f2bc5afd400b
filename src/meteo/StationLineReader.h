#pragma once
// Lines of a station data file or grid list, read in blocks, with the byte
// offset of every line so that reading can resume there after the file was
// closed. Lines may be of any length; nothing is allocated per line once the
// block has grown to the longest line.
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

class StationLineReader {
 public:
  // The file must be positioned at offset, the start of line number line.
  StationLineReader(std::FILE* file, int64_t offset, int64_t line = 1, size_t blockSize = size_t{1} << 16);

  // The next line without its line end ("\n", a "\r" before it is dropped);
  // valid until the next call. False at the end of the file or after a read
  // error (see Failed).
  bool Next(std::string_view& line);
  // Skips lines up to the next one that holds more than white space.
  bool NextNonBlank(std::string_view& line);
  // That line without taking it: the next NextNonBlank returns it again (the
  // blank lines before it are taken).
  bool PeekNonBlank(std::string_view& line);

  // Offset of the line last returned, and the offset just after it.
  int64_t LineStart() const { return lineStart_; }
  int64_t Offset() const { return offset_; }
  // Number of the line last returned (from 1), and of the line after it.
  int64_t LineNumber() const { return nextLine_ - 1; }
  int64_t NextLineNumber() const { return nextLine_; }
  bool Failed() const { return failed_; }

 private:
  bool Fill();
  // The next line and the bytes up to the next one, not taken yet.
  bool Locate(std::string_view& line, size_t& advance);
  void Take(size_t advance);

  std::FILE* file_;
  std::vector<char> buffer_;
  size_t begin_ = 0;  // first unread byte
  size_t end_ = 0;    // end of the valid bytes
  int64_t offset_;    // file offset of buffer_[begin_]
  int64_t lineStart_;
  int64_t nextLine_;
  bool atEnd_ = false;
  bool failed_ = false;
};

// Tokens of a station file line: separated by blanks, tabs and other white space.
namespace stationtext {

inline bool IsSeparator(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Cuts the next token off the front of text; false when only separators are left.
inline bool NextToken(std::string_view& text, std::string_view& token) {
  size_t i = 0;
  while (i < text.size() && IsSeparator(text[i])) ++i;
  if (i == text.size()) {
    text = {};
    return false;
  }
  size_t j = i;
  while (j < text.size() && !IsSeparator(text[j])) ++j;
  token = text.substr(i, j - i);
  text.remove_prefix(j);
  return true;
}

inline bool IsBlank(std::string_view line) {
  for (char c : line)
    if (!IsSeparator(c)) return false;
  return true;
}

// The whole token as a whole number (optional sign); false for anything else.
bool ParseInteger(std::string_view token, int64_t& value);
// The whole token as a number in any form strtod reads in decimal.
bool ParseNumber(std::string_view token, double& value);
// The first characters of a line for a message.
std::string_view Excerpt(std::string_view line);

}  // namespace stationtext
