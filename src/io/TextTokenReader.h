#pragma once
// White-space separated tokens of a text file, read in large blocks. A token
// must fit into the block; words that are only skipped may be of any length.
#include <cstdio>
#include <memory>
#include <string_view>

class TextTokenReader {
 public:
  enum class Status { kOk, kEnd, kTooLong, kReadError };

  static constexpr size_t kLargestBlock = size_t{1} << 20;

  explicit TextTokenReader(std::FILE* file, size_t blockSize = kLargestBlock);

  // The next token; valid until the next call.
  Status Next(std::string_view& token);
  // Skips one token of any length.
  Status Skip();
  // The next token as a number; false for anything else.
  bool NextDouble(double& value);
  // True when nothing but white space is left.
  bool OnlyWhiteSpaceLeft();
  // Everything not yet read, into text (its bytes are overwritten, never
  // zeroed first; size: the bytes taken); expectedBytes sizes it beforehand.
  // False on a read error, with the bytes read until then.
  bool TakeRest(std::unique_ptr<char[]>& text, size_t& size, size_t expectedBytes);

  static bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

 private:
  // Appends what the file still holds behind the valid bytes; false at the end.
  bool Fill();
  bool SkipWhiteSpace();
  // Up to `bytes` of the file from the stream's position into text, in
  // parallel where that is worth it; the bytes read, the stream moved past
  // them. 0 where the stream cannot be read at an offset (a pipe).
  size_t ReadKnownPart(char* text, size_t bytes);

  std::FILE* file_;
  std::unique_ptr<char[]> buffer_;
  size_t size_;
  size_t position_ = 0;
  size_t end_ = 0;
  bool atEnd_ = false;
  bool readError_ = false;
};
