// The model object's part in the state set of a run: state files noted as
// they are written, the set checked before the first is read, the storage
// content file's sections and the values no run can leave.
#include <cmath>

#include "core/ModelDomain.h"
#include "files/OutputFile.h"
#include "files/RunFiles.h"
#include "core/SignalHandling.h"
#include "core/TextUtilities.h"
#include "core/modelobject.h"
#include "files/Checksum.h"
#include "io/GridFileFormat.h"
#include "io/NetcdfGridWriter.h"

void modelobject::WriteStateFile(const std::string& fileName, const std::function<void()>& write) {
  writingStates_ = true;
  stateOutput_ = {};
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

void modelobject::BeforeReadingState(const std::string& fileName) const {
  ClaimInputFile(gridfile::PrefixDirectory(initialStateDir_, fileName), "a state read by " + name_, {this, fileName});
  if (store_ != nullptr) store_->States().BeforeReading(fileName, true);
}

bool modelobject::ReadStateText(const std::string& path, std::string& text) const {
  if (store_ != nullptr) return store_->States().Read(path, text);
  return StateSet().Read(path, text);
}

StateSetHead modelobject::StateHeadOf(const StepDate& date) const {
  StateSetHead head;
  head.date = date;
  const GridGeometry& g = geometry_;
  head.geometry = {static_cast<double>(g.ncols), static_cast<double>(g.nrows), g.xll, g.yll, g.cellSize, g.nodata};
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

bool modelobject::WriteStorageSection(const std::string& fileName, bool append, const std::string& text,
                                      const std::string& section) const {
  InterruptGuard guard;
  const std::string path = gridfile::PrefixDirectory(outputDir_, fileName);
  if (store_ != nullptr) return store_->States().WriteSection(fileName, path, append, text, section);
  return StateSet().WriteSection(fileName, path, append, text, section);
}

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

void modelobject::CheckStateRange(const std::string& fileName, Matrix grid, double lowest, double highest) const {
  if (grid == nullptr) return;
  const ModelDomain domain = Domain();
  const double nodata = geometry_.nodata;
  FirstFailure failure;
  domain.ForEachCell([&](int32_t r, int32_t c) {
    const double v = grid[r][c];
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
    for (int32_t l = firstLevel; l <= lastLevel; ++l) {
      const double v = stack[r][c][l];
      if (v != nodata && !(v >= lowest && v <= highest)) {
        failure.RecordAtLevel(r, c, l, 1, v);
        return;
      }
    }
  });
  if (failure.Failed())
    RefuseStateValue(fileName, failure.Row(), failure.Column(), failure.Level(), failure.Value1(),
                     Range(lowest, highest));
}
