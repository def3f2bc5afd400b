/*
 * Reads the soil types of the control file into records and swaps the codes in the soil grid for
 * record positions. Read must run first: it fills entries_, and the code check and PositionOfCode
 * each build a fresh code-to-position list from those records. Both search it through Lookup, so a
 * cell and a single code find the same type. The grid is checked in full before its first cell is
 * rewritten.
 */
#include "tables/SoilTable.h"
#include "core/Parallel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "core/ModelError.h"
#include "core/StoredSpans.h"
#include "core/ZoneRanking.h"
#include "core/modelobject.h"
#include "tables/CodePositions.h"
#include "tables/RepeatedDefinitions.h"
#include "tables/TableErrors.h"

namespace {

constexpr int kBlockCode = errc::kLanduseTable;  // 29: a key block
constexpr int kTableCode = errc::kSoilLayerCount;  // 30: a line or the table

// A line with any of these three marks is read as a key block, so a one-line type must contain
// none of them, not even inside its name.
bool StartsBlock(const std::string& line) {
  return line.find("MultipleHorizons") != std::string::npos || line.find("method") != std::string::npos ||
         line.find('{') != std::string::npos;
}

// Code -> position, sorted by code (CellPositionsByCode).
std::vector<std::pair<int32_t, int32_t>> PositionsByCode(const SoilTable& table) {
  // Element 0 stands for the header record and stays 0, so that an index is also a record
  // position.
  std::vector<int32_t> codes(static_cast<size_t>(table.Count()) + 1, 0);
  for (int32_t k = 1; k <= table.Count(); ++k) codes[static_cast<size_t>(k)] = table[k].code;
  return CellPositionsByCode(codes);
}

// Position of the code that a cell value truncates to; 0 for none.
inline int32_t Lookup(const std::vector<std::pair<int32_t, int32_t>>& map, double value) {
  // The bounds are one wider than int32 because the cast drops the fraction: 2147483647.5 still
  // becomes 2147483647. Beyond them the cast would be undefined.
  if (!(value > static_cast<double>(std::numeric_limits<int32_t>::min()) - 1.0 &&
        value < static_cast<double>(std::numeric_limits<int32_t>::max()) + 1.0))
    return 0;  // also NaN
  const int32_t code = static_cast<int32_t>(value);
  const auto it = std::lower_bound(map.begin(), map.end(), code,
                                   [](const std::pair<int32_t, int32_t>& entry, int32_t c) { return entry.first < c; });
  return it != map.end() && it->first == code ? it->second : 0;
}

}  // namespace

// Sorts the codes anew at each call, so a caller with many codes pays for the sort each time.
int32_t SoilTable::PositionOfCode(int32_t code) const {
  return Lookup(PositionsByCode(*this), static_cast<double>(code));
}

void SoilTable::Read(modelobject& setup, int32_t modelVariant) {
  DiagnosticsLog& log = setup.Log();
  setup.FindSection("[soil_table]", true);
  int32_t count = 0;
  setup.ReadValue(count, "number of soil types in [soil_table]");
  const int64_t countLine = setup.ControlFile().LineOf(setup.ControlFile().LastNumber());
  if (count < 0)
    ThrowFatal(log, kTableCode, "the number of soil types in [soil_table] must not be negative (here: ", count, ")");

  ControlFileReader& file = setup.ControlFile();
  entries_.clear();
  // types are added as they are read, so a wrong count cannot allocate ahead
  entries_.reserve(static_cast<size_t>(std::min(count, 1024)) + 1);
  // The header takes index 0, which lets type i of the file stand at entries_[i].
  entries_.emplace_back(count);
  const TablePlace table{file.Name(), 0, "[soil_table]"};
  std::vector<int64_t> lines(1, 0);  // each type's first line, for codes given twice
  std::string line;
  for (int32_t i = 1; i <= count; ++i) {
    // The reference is taken anew in each pass, since emplace_back may move the records once there
    // are more types than the 1024 reserved at most.
    SoilTableEntry& entry = entries_.emplace_back(i);
    // blank lines between the types do not count, as between other values
    file.Seek(file.NextItemPosition());
    const size_t start = file.Position();
    if (!file.ReadLine(line))
      ThrowFatal(log, kTableCode, "the control file ends in [soil_table] after ", i - 1, " of ", count,
                 " soil types");
    lines.push_back(file.LineOf(start));
    const bool block = StartsBlock(line);
    const int lineCode = block ? kBlockCode : kTableCode;
    if (line.size() > kMaxLineLength)
      ThrowFatal(log, lineCode, "a line of soil type ", i, " in [soil_table] is longer than ", kMaxLineLength,
                 " characters");
    if (!block) {
      entry.ReadOldFormat(log, line, modelVariant, TablePlace{table.file, lines.back(), table.section});
    } else {
      // The line ends go back into the text so that lines can still be counted in it when a
      // message names a key's place. A block closed on its first line skips the loop.
      std::string text = line + "\n";
      while (text.find('}') == std::string::npos) {
        if (!file.ReadLine(line))
          ThrowFatal(log, kBlockCode, "the control file ends before the closing \"}\" of soil type ", i,
                     " in [soil_table]\n", text);
        if (line.size() > kMaxLineLength)
          ThrowFatal(log, kBlockCode, "a line of soil type ", i, " in [soil_table] is longer than ",
                     kMaxLineLength, " characters");
        text += line;
        text += '\n';
      }
      entry.ReadKeyValueBlock(log, std::move(text), TablePlace{table.file, lines.back(), table.section});
    }
    // Comparing with the type before is enough: if each pair of neighbours agrees, all types share
    // one layer count.
    if (i > 1) {
      const SoilTableEntry& previous = entries_[static_cast<size_t>(i - 1)];
      if (entry.LayerCount != previous.LayerCount)
        ThrowFatal(log, kTableCode,
                   "the numbers of soil layers has to be equal for all soil types\n(here: soil type ", entry.code,
                   ": ", entry.LayerCount, " layers, but soil type ", previous.code, ": ", previous.LayerCount,
                   " layers)\n\n");
    }
  }
  std::vector<int32_t> codes(1, 0);
  for (int32_t i = 1; i <= count; ++i) codes.push_back(entries_[static_cast<size_t>(i)].code);
  WarnRepeatedCodes(log, "soil", codes, lines, table);
  file.WarnLinesPastCount(log, file.Counted(count, "soil type", "soil types", countLine));
}

// Works once per grid: afterwards the cells hold positions, and a second call would look those up
// as codes.
Matrix SoilTable::CheckSoilCodes(modelobject& setup, int32_t gridPosition) const {
  if (gridPosition == 0) return nullptr;
  DiagnosticsLog& log = setup.Log();
  GridStore& store = *setup.Store();
  GridStoreEntry& grid = store[gridPosition];
  const Matrix data = grid.data;
  if (data == nullptr) return nullptr;
  const int32_t ncols = setup.Geometry().ncols;
  const int32_t firstRow = setup.FirstRow();
  const int32_t lastRow = setup.LastRow();
  const std::vector<std::pair<int32_t, int32_t>> map = PositionsByCode(*this);

  log << "1.: checking soil type codes" << DiagnosticsLog::kEndMarker;
  // The first unknown code in row order is the one reported, whatever the
  // number of threads.
  FirstFailure unknown;
  setup.Domain().ForEachCell([&](int32_t r, int32_t c) {
    // NaN differs from its own truncation and is recorded like a fraction; infinity passes that
    // test and fails the range test in Lookup.
    const double v = data[r][c];
    // 2.5 would be taken as soil type 2: a fraction is no code (value2 1)
    if (v != std::trunc(v)) unknown.Record(r, c, errc::kSoilCode, v, 1.0);
    else if (Lookup(map, v) == 0) unknown.Record(r, c, errc::kSoilCode, v);
  });
  if (unknown.Failed() && unknown.Value2() != 0.0)
    RefuseFraction(log, errc::kSoilCode, grid.fileName, grid.internalName,
                   {unknown.Row(), unknown.Column(), unknown.Value1()});
  if (unknown.Failed()) {
    ThrowFatal(log, errc::kSoilCode, "\n-----------------------------------------------------------------------\n",
               "soil type ", unknown.Value1(), " in grid ", grid.fileName, " (", grid.internalName, ")\n",
               "is not present in the control file \n",
               "-----------------------------------------------------------------------\n\n");
  }

  log << "2.:replacing soil type codes " << grid.fileName << DiagnosticsLog::kEndMarker;
  for (int32_t k = 1; k <= Count(); ++k) {
    const int32_t code = entries_[static_cast<size_t>(k)].code;
    if (code != k) log << code << " replaced by " << k << " ..." << DiagnosticsLog::kEndMarker;
  }
  // Every cell, inside the model domain or not, maps from its own value, so
  // replacements never cascade; a value is compared by the code it
  // truncates to, exactly as in the check.
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{lastRow - firstRow + 1} * ncols))
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    double* row = data[r];
    for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c) {
      // With the codes 3 and 1 in table order, a cell of 3 becomes 1 and a cell of 1 becomes 2. A
      // value that no type has, possible outside the checked domain, stays as it is.
      const int32_t position = Lookup(map, row[c]);
      if (position != 0) row[c] = position;
    }
  }
  // Both calls follow the full rewrite, so they work on positions and not on codes.
  setup.DistributeGrid(gridPosition, data);
  setup.ExchangeGridBorders(gridPosition, data);
  return data;
}
