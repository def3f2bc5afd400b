#pragma once
// Warnings for a definition given twice in a table: a key in one type's
// block, a code given to two types. Which copy counts stays the readers'
// (and the code checks') rule; the warning names every place and that copy,
// in the control file the user edits.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/DiagnosticsLog.h"

class KeyBlockReader;

// Where a text of a table stands: the file the readers read (the
// preprocessed copy, mapped back to the user's file in the warnings), the
// line of its first character and the section. Without a file the lines are
// counted within the text.
struct TablePlace {
  std::string file;
  int64_t line = 1;
  std::string section;

  // The place of the text that follows `skipped`.
  TablePlace After(std::string_view skipped) const;
};

// " (valley.ini, line 235)": where a text that begins at place stands; ""
// when the place has no file.
std::string LinePlace(const TablePlace& place);
// The same for the item of `key` in the block
// `keys` whose text begins at place; "" when the place has no file or the
// block no such key.
std::string KeyLine(const KeyBlockReader& keys, std::string_view key, const TablePlace& place);

// One WARNING for every key whose value `keys` took and that stands in more
// than one item; owner names the type ("land use 10").
void WarnRepeatedKeys(DiagnosticsLog& log, std::string_view owner, const KeyBlockReader& keys,
                      const TablePlace& place);

// One WARNING for every code given to more than one type: codes[m] and
// lines[m] (line of the type's first line in `file`) for the types m = 1..K;
// what names a type ("land use", "soil type").
void WarnRepeatedCodes(DiagnosticsLog& log, std::string_view what, const std::vector<int32_t>& codes,
                       const std::vector<int64_t>& lines, const TablePlace& table);
