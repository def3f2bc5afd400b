#pragma once
// The ASCII grid as read: six word/number pairs (the words are not checked),
// then the values row by row from the north, line breaks without meaning.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "io/GridFileFormat.h"
#include "io/TextTokenReader.h"

class AsciiGridReader {
 public:
  // The header is read through a block of this size (its six numbers are
  // short); the values are taken whole by ReadRows.
  static constexpr size_t kHeaderBlock = size_t{1} << 16;

  // The file must be positioned at its start; no number of the header may be
  // longer than the block.
  explicit AsciiGridReader(std::FILE* file, size_t blockSize = kHeaderBlock) : tokens_(file, blockSize) {}

  // Positions 1 to 6 of the header; 0 when read, else the number (1 to 6)
  // of the first value that could not be read. A number where a key word
  // belongs is a header short of a line: MissingLine() then says which.
  int32_t ReadHeader(GridHeader& header);
  // Empty unless the last ReadHeader found a number in a key word's place.
  const std::string& MissingLine() const { return missingLine_; }
  // The text naming the header line that is missing when `number` stands in
  // the place of the key word of line `line` (1..6), after the key words
  // `keys` of the lines before it.
  static std::string MissingLineText(const std::vector<std::string>& keys, int32_t line, std::string_view number);
  // Where ReadRows stopped: the row and column of the first value that could
  // not be read, or row 0 when more values follow the last row; the text
  // that stands there (empty: the values end before it).
  struct Failure {
    int32_t row = 0, column = 0;
    std::string token;
  };
  // What a failure's place holds, for its entry: ": \"<text>\" is no number"
  // (the text cut after 40 characters), or ": the values end before it".
  static std::string FoundText(std::string_view token);
  // Every value after the header into rows[1..nrows][1..ncols], the text cut
  // into pieces at white space and parsed in parallel: the same values and
  // the same first failure (in file order) as reading value after value.
  // True when read and nothing but white space follows; expectedBytes: the
  // file's size, where known.
  bool ReadRows(double* const* rows, int32_t nrows, int32_t ncols, size_t expectedBytes, Failure& failure);

 private:
  TextTokenReader tokens_;
  std::string missingLine_;
};
