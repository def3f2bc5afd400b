/*
 * Builds the land-use table from the control file: Read finds the section and its count, ReadTypes
 * takes the types one after the other, and SetBalanceDays condenses their balance days into entry
 * 0. Position 0 is reserved, so type i stands at index i of the entries. A type is one line in the
 * old format or a brace block that may run over several lines; BlockMethod decides which from the
 * first line, and LanduseTableEntry does the parsing. SetBalanceDays must run last, as it reads
 * the finished entries.
 */
#include "tables/LanduseTable.h"

#include "core/ControlFileReader.h"
#include "core/modelobject.h"
#include "io/NumberText.h"
#include "tables/KeyBlockReader.h"
#include "tables/RepeatedDefinitions.h"
#include "tables/TableErrors.h"

namespace {

constexpr std::string_view kBlockMethods[] = {"VariableDayCount", "DynamicPhenology_1", "DynamicPhenology_2",
                                              "DynamicPhenology_3", "DynamicPhenology_4"};

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The method word of a line that starts a block, empty for an old-format line.
std::string_view BlockMethod(std::string_view line) {
  // Both marks must stand on the type's first line. A line with an unknown method word also yields
  // the empty view and so goes to the old-format reader.
  if (!Contains(line, "method") || !Contains(line, "{")) return {};
  // The constant is returned, not a part of the line: ReadTypes overwrites its line buffer while
  // it collects the block and still uses the method afterwards.
  for (std::string_view word : kBlockMethods)
    if (Contains(line, word)) return word;
  return {};
}

}  // namespace

LanduseTable::LanduseTable() { entries_.emplace_back(0); }

// The returned reference holds only until the next Add, which may move the vector's elements.
LanduseTableEntry& LanduseTable::Add(int32_t code) {
  entries_.emplace_back(code);
  entries_[0].SetCode(Count());
  return entries_.back();
}

std::unique_ptr<LanduseTable> LanduseTable::Read(modelobject& setup, int32_t modelVariant) {
  setup.FindSection(std::string(kSection), true);
  ControlFileReader& file = setup.ControlFile();
  DiagnosticsLog& log = setup.Log();
  int32_t count = 0;
  setup.ReadValue(file, count, "number of land use types in [landuse_table]");
  const int64_t countLine = file.LineOf(file.LastNumber());
  if (count < 0)
    ThrowFatal(log, errc::kValueMissing, "error in control file, number of land use types in [landuse_table]: ", count,
               " is negative");
  auto table = std::make_unique<LanduseTable>();
  table->ReadTypes(file, log, count, modelVariant);
  file.WarnLinesPastCount(log, file.Counted(count, "land-use type", "land-use types", countLine));
  table->SetBalanceDays();
  return table;
}

void LanduseTable::ReadTypes(ControlFileReader& file, DiagnosticsLog& log, int32_t count, int32_t modelVariant) {
  // Entries are added as they are read, so a count far beyond the types
  // written ends at the end of the file instead of allocating for it.
  entries_[0].SetCode(count);
  const TablePlace table{file.Name(), 0, std::string(kSection)};
  std::vector<int64_t> lines(1, 0);  // each type's first line, for codes given twice
  std::string line;
  for (int32_t i = 1; i <= count; ++i) {
    entries_.emplace_back(i);
    LanduseTableEntry& entry = entries_.back();
    // blank lines between the types do not count, as between other values
    file.Seek(file.NextItemPosition());
    const size_t start = file.Position();
    if (!file.ReadLine(line))
      ThrowFatal(log, errc::kLanduseTable, "landuse table code ", i, ": some values could not be read\n", "(EOF)");
    lines.push_back(file.LineOf(start));
    const std::string_view method = BlockMethod(line);
    if (method.empty()) {
      entry.ReadOldFormat(log, line, modelVariant, TablePlace{table.file, lines.back(), table.section});
      continue;
    }
    std::string block = line + "\n";
    // The opening line is tested first, so a block closed on that line reads no further one.
    while (!Contains(block, "}")) {
      if (!file.ReadLine(line)) {
        int32_t code = i;
        size_t pos = 0;
        numtext::ParseInt32(keyblock::NextToken(block, pos), code);
        ThrowFatal(log, errc::kLanduseTable, "landuse table code ", code, ": some values could not be read\n",
                   KeyBlockReader::FromBrace(block), "(EOF)");
      }
      block += line;
      block += '\n';
    }
    entry.ReadKeyValueBlock(log, block, method, TablePlace{table.file, lines.back(), table.section});
  }
  entries_[0].SetCode(count);
  std::vector<int32_t> codes(1, 0);
  for (int32_t i = 1; i <= count; ++i) codes.push_back(entries_[static_cast<size_t>(i)].GetCode());
  WarnRepeatedCodes(log, "land-use", codes, lines, table);
}

void LanduseTable::SetBalanceDays() {
  int32_t reset = 1, write = 365;
  // Running backwards lets the lowest position with a day of 1 or more win: reset days -1, 120 and
  // 90 for types 1 to 3 give 120. Where no type gives one, 1 and 365 stay.
  for (int32_t i = Count(); i >= 1; --i) {
    const LanduseTableEntry& entry = entries_[static_cast<size_t>(i)];
    if (entry.GetJDVegetationResetForBalance() >= 1) reset = entry.GetJDVegetationResetForBalance();
    if (entry.GetJDVegetationWriteForBalance() >= 1) write = entry.GetJDVegetationWriteForBalance();
  }
  entries_[0].SetJDVegetationResetForBalance(reset);
  entries_[0].SetJDVegetationWriteForBalance(write);
}
