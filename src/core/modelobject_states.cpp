// The model object's part in the state set of a run: state files noted as
// they are written, the set checked before the first is read, the storage
// content file's sections and the values no run can leave.
#include <cmath>
#include <optional>

#include "core/ModelDomain.h"
#include "files/OutputFile.h"
#include "files/RunFiles.h"
#include "core/SignalHandling.h"
#include "core/TextUtilities.h"
#include "core/modelobject.h"
#include "files/Checksum.h"
#include "io/GridFileFormat.h"
#include "io/NetcdfGridWriter.h"

namespace {

// The first value of the entry's grid or stack (levels 0..levelCount) that is
// not finite, in row, column and level order, over every cell it holds.
struct NonFinite {
  // Rows, columns and zone grid cells count from 1, while stack levels start at 0. The level
  // therefore starts at -1, which marks a plain grid; WriteStateFile prints a level only when it
  // is 0 or more.
  int32_t row = 0, column = 0, level = -1;
  double value = 0.0;
};

// The entry is read as a grid when it has data, else through its stackSource, else as a plain
// stack. An entry with none of the three is passed over on every row and counts as finite.
std::optional<NonFinite> FirstNonFinite(const GridStoreEntry& e, int32_t nrows, int32_t ncols) {
  for (int32_t r = 1; r <= nrows; ++r) {
    if (e.data != nullptr) {
      if (e.data[r] == nullptr) continue;
      const StoredSpans& spans = StoredSpans::Of(e.data);
      // Holds is asked before the value is read, so a cell outside the stored spans is never
      // touched.
      for (int32_t c = 1; c <= ncols; ++c)
        if (spans.Holds(r, c) && !std::isfinite(e.data[r][c])) return NonFinite{r, c, -1, e.data[r][c]};
      continue;
    }
    const auto level = [&](int32_t c, int32_t k) {
      return e.stackSource != nullptr ? e.stackSource->Level(r, c, k) : e.stack[r][c][k];
    };
    // The null tests belong to the plain stack only; with a stackSource, HasRow alone decides.
    // Rows without storage must be skipped here, since the level lambda indexes the row unchecked.
    if (e.stackSource != nullptr ? !e.stackSource->HasRow(r) : e.stack == nullptr || e.stack[r] == nullptr) continue;
    const StoredSpans& spans = e.stackSource != nullptr ? e.stackSource->Layout() : StoredSpans::Of(e.stack);
    // Levels run innermost: a bad value in column 2 at level 5 is reported before one in column 3
    // at level 0.
    for (int32_t c = 1; c <= ncols; ++c)
      if (spans.Holds(r, c))
        for (int32_t k = 0; k <= e.levelCount; ++k)
          if (!std::isfinite(level(c, k))) return NonFinite{r, c, k, level(c, k)};
  }
  return std::nullopt;
}

}  // namespace

// Works in three steps: held is checked, write does the writing, and the resulting stateOutput_ is
// noted in the store's state set. The check has to come first, because after write the bad value
// would already be in the file.
void modelobject::WriteStateFile(const std::string& fileName, const std::function<void()>& write,
                                 const GridStoreEntry& held) {
  // a state no catchment can have is left nowhere: the manifest would vouch for it
  if (const std::optional<NonFinite> bad = FirstNonFinite(held, geometry_.nrows, geometry_.ncols))
    ThrowFatal(*log_, errc::kImpossibleValue, name_, ": the state ", fileName, " would hold ", bad->value, " at row ",
               bad->row, ", column ", bad->column, bad->level >= 0 ? ", level " + std::to_string(bad->level) : "",
               " of the grid ", held.internalName,
               " (the first such cell), a value no catchment can have; the run ends here, without states");
  writingStates_ = true;
  // Emptied before the write, so that nothing left from an earlier file can be noted under this
  // name.
  stateOutput_ = {};
  // The destructor also runs when write or Note throws, so writingStates_ can't stay set after a
  // failed write. It runs after Note below, which still needs the filled stateOutput_.
  struct Reset {
    bool& flag;
    OutputFile& output;
    ~Reset() {
      flag = false;
      output = {};
    }
  } reset{writingStates_, stateOutput_};
  write();
  // netCDF grids and stacks go into "<name>.nc" (PrepareNetcdfOutput)
  if (store_ != nullptr)
    store_->States().Note(writeNetcdfGrids_ ? MakeNetcdfFileName(fileName) : fileName, stateOutput_);
}

// The claim uses the path under initialStateDir_, while the state set is asked with the bare file
// name. Call this before the state is read.
void modelobject::BeforeReadingState(const std::string& fileName) const {
  ClaimInputFile(gridfile::PrefixDirectory(initialStateDir_, fileName), "a state read by " + name_, {this, fileName});
  if (store_ != nullptr) store_->States().BeforeReading(fileName, true);
}

bool modelobject::ReadStateText(const std::string& path, std::string& text) const {
  if (store_ != nullptr) return store_->States().Read(path, text);
  // Without a store the set is a temporary that ends with this call, so nothing is remembered from
  // one read to the next.
  return StateSet().Read(path, text);
}

// Collects what ties a state set to its run: the date, the geometry, a checksum of the zone grid
// and the sub-basin codes. Without a store, zone grid or zone table, the part concerned keeps its
// starting value.
StateSetHead modelobject::StateHeadOf(const StepDate& date) const {
  StateSetHead head;
  head.date = date;
  const GridGeometry& g = geometry_;
  // The order is fixed by position: columns, rows, lower left x and y, cell size, nodata. A swap
  // here would change the meaning of the head.
  head.geometry = {static_cast<double>(g.ncols), static_cast<double>(g.nrows), g.xll, g.yll, g.cellSize, g.nodata};
  // Each row's checksum starts from that of the rows before, so the result covers the grid in row
  // order. The + 1 skips the unused element 0; with 100 columns, 800 bytes go in per row. Null
  // rows add nothing.
  if (const Matrix zones = store_ ? (*store_)[GridStore::kZoneGrid].data : nullptr)
    for (int32_t r = 1; r <= g.nrows; ++r)
      if (zones[r])
        head.zoneGridCrc =
            checksum::Crc32(zones[r] + 1, sizeof(double) * static_cast<size_t>(g.ncols), head.zoneGridCrc);
  if (zones_)
    for (int32_t z = 1; z <= zones_->zoneCount; ++z)
      head.subbasinCodes.push_back(static_cast<int32_t>(zones_->records[static_cast<size_t>(z)].zoneCode));
  return head;
}

// The text is searched before anything is handed to the state set, so a section with a bad number
// is not written even in part.
bool modelobject::WriteStorageSection(const std::string& fileName, bool append, const std::string& text,
                                      const std::string& section) const {
  InterruptGuard guard;
  const std::string path = gridfile::PrefixDirectory(outputDir_, fileName);
  // a state no catchment can have is left nowhere: the manifest would vouch for it
  size_t line = 0;
  std::string number, shown;
  if (FindNonFiniteNumber(text, line, number, shown))
    ThrowFatal(*log_, errc::kImpossibleValue, name_, ": the storage content file ", path, " would hold ", number,
               " in line ", static_cast<long long>(line), " of its section [", section, "] (\"", shown,
               "\"), a value no catchment can have; the run ends here, without states");
  if (store_ != nullptr) return store_->States().WriteSection(fileName, path, append, text, section);
  return StateSet().WriteSection(fileName, path, append, text, section);
}

// Ends the run for both CheckStateRange overloads. A plain grid has no level of its own and is
// reported with level 0.
void modelobject::RefuseStateValue(const std::string& fileName, int32_t row, int32_t column, int32_t level,
                                   double value, const std::string& allowed) const {
  ThrowFatal(*log_, errc::kGridFormat, "the state file ", gridfile::PrefixDirectory(initialStateDir_, fileName),
             " holds a value no run can leave: ", FormatText("%.10g", value), " in row ", row, ", column ", column,
             ", level ", level, " (", allowed, ")");
}

namespace {
std::string Range(double lowest, double highest) {
  return FormatText("a value from %g to %g, or nodata", lowest, highest);
}
}  // namespace

// Checks a grid after reading, on the cells of the domain only. A null grid passes. The loop
// merely records a failure; the run is ended after it, when the first one is known.
void modelobject::CheckStateRange(const std::string& fileName, Matrix grid, double lowest, double highest) const {
  if (grid == nullptr) return;
  const ModelDomain domain = Domain();
  const double nodata = geometry_.nodata;
  FirstFailure failure;
  domain.ForEachCell([&](int32_t r, int32_t c) {
    const double v = grid[r][c];
    // Both limits are allowed. The range test is negated so that NaN, for which each comparison is
    // false, fails too: with limits 0 and 1, the value 1 passes while 1.01 and NaN are refused.
    if (v != nodata && !(v >= lowest && v <= highest)) failure.Record(r, c, 1, v);
  });
  if (failure.Failed())
    RefuseStateValue(fileName, failure.Row(), failure.Column(), 0, failure.Value1(), Range(lowest, highest));
}

void modelobject::CheckStateRange(const std::string& fileName, Matrix3D stack, int32_t firstLevel, int32_t lastLevel,
                                  double lowest, double highest) const {
  if (stack == nullptr) return;
  const ModelDomain domain = Domain();
  const double nodata = geometry_.nodata;
  FirstFailure failure;
  domain.ForEachCell([&](int32_t r, int32_t c) {
    // Both firstLevel and lastLevel are checked, so the stack must hold them on every cell of the
    // domain.
    for (int32_t l = firstLevel; l <= lastLevel; ++l) {
      const double v = stack[r][c][l];
      if (v != nodata && !(v >= lowest && v <= highest)) {
        failure.RecordAtLevel(r, c, l, 1, v);
        // Leaves the lambda for this cell only; the other cells are still visited. Each cell thus
        // records its lowest failing level.
        return;
      }
    }
  });
  if (failure.Failed())
    RefuseStateValue(fileName, failure.Row(), failure.Column(), failure.Level(), failure.Value1(),
                     Range(lowest, highest));
}
