#pragma once
// Positional reading of a control file held in memory: sections are found
// by their header token, values are scanned one after the other and the rest
// of each value's line is free text.
#include <cstdint>
#include <string>
#include <string_view>

class ControlFileReader {
 public:
  // Longest text value or name accepted; longer ones are rejected by callers.
  static constexpr size_t kMaxText = 1200;

  ControlFileReader() = default;
  // Loads the whole file; false when it cannot be read.
  bool Open(const std::string& fileName);
  void SetContent(std::string content);
  bool IsOpen() const { return open_; }
  void Close() { open_ = false; content_.clear(); pos_ = 0; }

  void Rewind() { pos_ = 0; refused_ = {}; }
  bool AtEnd() const { return pos_ >= content_.size(); }
  size_t Position() const { return pos_; }
  void Seek(size_t position) { pos_ = position < content_.size() ? position : content_.size(); }

  // True and positioned after the header line when a line's first token is
  // the header; a header on a last line without a line feed counts as missing.
  bool FindSection(std::string_view header);

  // Each scan skips blanks and line ends, converts one item like the C
  // formatted input would, and leaves the position after it. On failure the
  // position stays at the first character that does not fit. A number that
  // is not finite ("nan", "inf") is refused and kept as Refused().
  bool Scan(int32_t& value);
  bool Scan(int64_t& value);
  bool Scan(double& value);
  // A whitespace-delimited word; fails when longer than maxLength.
  bool Scan(std::string& value, size_t maxLength = kMaxText);

  // The number the last failed scan refused for not being finite, with the
  // position where it stands; empty once a later scan succeeds.
  struct Refusal {
    std::string text;
    size_t position = 0;
  };
  const Refusal& Refused() const { return refused_; }
  // Where the next item begins (after blanks and line ends), without moving.
  size_t NextItemPosition() const;
  // Line number (from 1) of a position of the content.
  int64_t LineOf(size_t position) const;

  // Reads the next whitespace-delimited word (empty at the end).
  std::string NextToken();
  // Consumes the rest of the current line including its line end; returns it.
  std::string_view RestOfLine();
  // The next line without its line end; false at the end of the content.
  bool ReadLine(std::string& line);

 private:
  void SkipSpace();
  size_t TokenEnd(size_t from) const;

  std::string content_;
  size_t pos_ = 0;
  Refusal refused_;
  bool open_ = false;
};
