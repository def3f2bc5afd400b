// Spin-up settings and hydrologic response units.
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "core/HydrologicResponseUnit.h"
#include "core/ResponseUnitParts.h"
#include "core/StoredSpans.h"
#include "core/ZoneRanking.h"
#include "setup/SetupGridNames.h"
#include "snow/SnowGridNames.h"
#include "setup/defaultini.h"

namespace {

constexpr int kNoUnitGrid = 1030;
constexpr int kTooManyClasses = 1031;
constexpr size_t kMaxDefinitionWord = 199;
// Classes from 0 up to this limit fit the four digits that each class takes in a unit key.
constexpr double kMaxClass = 9999.0;
// the unit grid is always written under this name, never over an input file
constexpr const char* kUnitFileName = "All_HydrologicResponseUnits";

// One classifying grid of the units.
struct UnitDefinition {
  std::string identifier;
  Matrix grid = nullptr;
  double classWidth = 0.0;
  bool squareRoot = false;
};

// Numbers the keys in the order they first occur; the first cell of a key is its master cell.
class UnitNumbering {
 public:
  // The list is held by reference, so it must outlive the numbering.
  explicit UnitNumbering(HydrologicResponseUnitList& units) : units_(units) {}
  // A known key just gives the cell its unit number. A new key adds a unit to the list and makes
  // this cell its master, so the master grid is written at one cell per unit, and the order in
  // which callers walk the cells decides which.
  void Assign(const std::string& key, int32_t r, int32_t c, Matrix unitGrid, Matrix masterGrid) {
    const auto found = known_.find(key);
    if (found != known_.end()) {
      unitGrid[r][c] = static_cast<double>(found->second);
      return;
    }
    const uint64_t index = units_.Add(key, r, c);
    known_.emplace(key, index);
    unitGrid[r][c] = masterGrid[r][c] = static_cast<double>(index);
  }

 private:
  HydrologicResponseUnitList& units_;
  std::unordered_map<std::string, uint64_t> known_;
};

}  // namespace

// Reads the spin-up section and builds the response units from what it asks for. The list returned
// is not null, but it is empty when the section is missing, the switch is 0 or the grid count is
// negative; the three outputs are zeroed first, so they hold 0 if the section is missing.
std::shared_ptr<HydrologicResponseUnitList> defaultini::ReadSpinUpSettings(int32_t& spinUp,
                                                                          int32_t& temperaturePreSpinUp,
                                                                          int32_t& repeatCount) {
  *log_ << "DEBUG: Creating HRUs" << DiagnosticsLog::kEndMarker;
  auto units = std::make_shared<HydrologicResponseUnitList>();
  spinUp = temperaturePreSpinUp = repeatCount = 0;
  control_.Close();
  if (!control_.Open(controlFileName_)) ThrowFatal(*log_, errc::kControlOpen, "Error opening ", controlFileName_);
  if (FindSection("[SpinUp]", false) == 0) {
    control_.Close();
    return units;
  }
  if (!ScanLine(control_, spinUp, "spin-up")) ControlFileError("SpinUp-switch not found", "", ValuePlace(control_));
  CheckLine(control_, "spin-up", spinUp);
  if (spinUp == 0) {
    control_.Close();
    return units;
  }
  control_.RestOfLine();
  // both on one line or on two
  if (!ScanLine(control_, temperaturePreSpinUp, "temperature pre-spin-up"))
    ControlFileError("doTemperaturePreSpinUp not found", "", ValuePlace(control_));
  CheckLine(control_, "temperature pre-spin-up", temperaturePreSpinUp);
  if (!control_.Scan(repeatCount)) ControlFileError("repeatCnt not found", "", ValuePlace(control_));
  // no pass would compute no step, and the run would end as if it had
  CheckLine(control_, "repetitions", repeatCount);
  control_.RestOfLine();
  // The sign chooses the source of the units: above 0 is the number of definition lines that
  // follow, 0 takes a unit grid already in the store, and below 0 means no units.
  int32_t numGrids = 0;
  if (!control_.Scan(numGrids)) ControlFileError("numGrids not found", "", ValuePlace(control_));
  // The line of the count is kept now, because later messages about missing or surplus definition
  // lines refer back to it.
  const int64_t countLine = control_.LineOf(control_.LastNumber());
  units->origin = LinePlace(control_, control_.LastNumber());
  control_.RestOfLine();
  // below 0: a spin-up without units, every cell computed; grids of nodata
  // would make every cell a member of no unit
  if (numGrids < 0) {
    control_.WarnLinesPastCount(*log_, control_.Counted(numGrids, "definition line", "definition lines", countLine));
    control_.Close();
    return units;
  }

  int32_t unitPosition = 0, masterPosition = 0;
  if (numGrids > 0)
    BuildUnitsFromDefinitions(numGrids, countLine, *units, unitPosition, masterPosition);
  else
    BuildUnitsFromGrid(*units, unitPosition, masterPosition);
  control_.WarnLinesPastCount(*log_, control_.Counted(numGrids, "definition line", "definition lines", countLine));
  control_.Close();
  // This compares cells with their masters, so both grids must be filled by now.
  RefuseOpenCellsOfGlacierMasters(*units, unitPosition, masterPosition);

  if (instance_ == 0) {
    const GridStore& store = *store_;
    const bool ascii = writeAsciiGrids_ != 0, doubles = writeDoubleGrids_ != 0, netcdf = writeNetcdfGrids_ != 0;
    WriteGrid(kUnitFileName, store[unitPosition].data, ascii, doubles, netcdf);
    WriteGrid(store[masterPosition].fileName, store[masterPosition].data, ascii, doubles, netcdf);
  }
  return units;
}

void defaultini::RefuseOpenCellsOfGlacierMasters(const HydrologicResponseUnitList& units, int32_t unitPosition,
                                                 int32_t masterPosition) const {
  // the glacier shares as the sub-models read them
  const char* name = gridname::kGlacierizedCells;
  // The grid of glacierized cells is preferred and the static glaciers are the fallback; without
  // either there is nothing to compare.
  int32_t p = FindGrid(name, false);
  if (p == 0) p = FindGrid(name = gridname::kStaticGlaciers, false);
  if (p == 0) return;
  // The test refuses a cell with glacier share 0.4 whose master has 1.0, but accepts a cell with
  // 1.0 whose master has 0.4.
  const GridStore& store = *store_;
  RefuseUnitCellsWithoutTheirPart(
      *log_, units, store[unitPosition].data, store[masterPosition].data, store[p].data, name, Domain(),
      [](double own, double master) { return own < 1.0 && master >= 1.0; },
      "a cell with an open part takes the canopy, the snow on the ground, the soil column and the runoff of its "
      "master's open part, and a master wholly under a glacier has none");
}

// Reads the definitions, then joins the classes of a cell in all classifying grids into one text
// key. Cells with equal keys form one unit, so the order of the definitions is part of the key.
void defaultini::BuildUnitsFromDefinitions(int32_t count, int64_t countLine, HydrologicResponseUnitList& units,
                                           int32_t& unitPosition, int32_t& masterPosition) {
  std::vector<UnitDefinition> definitions;
  for (int32_t k = 0; k < count; ++k) {
    UnitDefinition d;
    std::string spacing;
    // a class width of 0 or below gives no classes at all
    // a header where a definition belongs: the count asks for more than the section holds
    if (control_.NextItemEndsSection())
      ControlFileError(" error reading HRU defintions ", "", CountPlace(control_, k + 1, "definition line", countLine));
    if (!control_.Scan(d.identifier, kMaxDefinitionWord) || !control_.Scan(d.classWidth))
      ControlFileError(" error reading HRU defintions ", "", ValuePlace(control_));
    CheckLine(control_, "class width", d.classWidth);
    if (!control_.Scan(spacing, kMaxDefinitionWord))
      ControlFileError(" error reading HRU defintions ", "", ValuePlace(control_));
    control_.RestOfLine();
    // Any spacing word without "sqrt" in it gives classes of equal width.
    d.squareRoot = spacing.find("sqrt") != std::string::npos;
    d.grid = (*store_)[RequireAnyGrid3(d.identifier, "[" + d.identifier + "]", d.identifier)].data;
    definitions.push_back(std::move(d));
  }

  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  const double nodata = geometry_.nodata;
  const auto newGrid = [&](const char* noRoom, const char* fileName, const char* internalName, int32_t& position) {
    // The first grid is registered before the second one looks for a free position.
    position = NextFreePosition(noRoom);
    Matrix grid = matrix(1, nrows, 1, ncols, nrows);
    for (int32_t r = 1; r <= nrows; ++r)
      for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c)
        grid[r][c] = nodata;
    RegisterGrid(position, fileName, grid, nullptr, 1, internalName, 0, 1, nrows);
    ++gridCount_;
    return grid;
  };
  const Matrix unitGrid = newGrid("when trying to create HRU grid: no free grid found in memory (max position ",
                                  "All_HydrologicResponseUnits", gridname::kResponseUnits, unitPosition);
  const Matrix masterGrid = newGrid("when trying to create HRUMaster grid: no free grid found in memory (max position ",
                                    "Master_HydrologicResponseUnits", gridname::kMasterResponseUnits, masterPosition);

  UnitNumbering numbering(units);
  std::string key;
  // Large enough for any finite double printed without decimals, which takes up to 309 digits and
  // a sign.
  char text[400];
  for (int32_t r = 1; r <= nrows; ++r) {
    for (int32_t c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c) {
      // The first definition decides whether a cell belongs to a unit at all: nodata there leaves
      // it at nodata in both new grids.
      if (definitions.empty() || definitions[0].grid[r][c] == nodata) continue;
      if (zoneGrid_[r][c] == nodata || (mpiRegions_ && mpiRegions_[r][c] != instance_)) continue;
      key.clear();
      for (size_t d = 0; d < definitions.size(); ++d) {
        const UnitDefinition& definition = definitions[d];
        double value = definition.grid[r][c];
        // Nodata in a later grid ends the key early. A cell with class 3, then nodata, then class
        // 7 gets the key of class 3 alone and shares a unit with other cells cut off at the same
        // point.
        if (d > 0 && value == nodata) break;
        // The sign is dropped before the root, so -250 and 250 fall into one class. With a class
        // width of 5 the root 15.8 gives class 3; without the root, 250 and a width of 100 give
        // class 2.
        if (definition.squareRoot) value = std::sqrt(std::fabs(value));
        // + 0.0: a class of -0 is the class 0
        const double cls = std::floor(value / definition.classWidth) + 0.0;
        if (cls > kMaxClass)
          ThrowFatal(*log_, kTooManyClasses, "Creating HRUs resulted in a re-classify result of ", cls, " for grid ",
                     definition.identifier, " at row=", r, " and col=", c,
                     ". Only 10'000 Classes are allowed for each grid. Choose a larger class width or use lg2 spacing "
                     "to reduce the amount of HRUs.");
        // Classes 3 and 12 give the key 0003'0012'. The mark after each class keeps keys distinct
        // where a negative class takes more than four characters.
        std::snprintf(text, sizeof text, "%04.0lf'", cls);
        key += text;
      }
      numbering.Assign(key, r, c, unitGrid, masterGrid);
    }
  }
}

// Takes the units from a grid already in the store and adds the master grid. The codes are
// replaced in place by the numbers of the list, so afterwards a code survives only as the key text
// handed to the list.
void defaultini::BuildUnitsFromGrid(HydrologicResponseUnitList& units, int32_t& unitPosition,
                                    int32_t& masterPosition) {
  unitPosition = FindGrid(gridname::kResponseUnits, false);
  if (unitPosition == 0)
    ThrowFatal(*log_, kNoUnitGrid, "standard grid with identifier ", gridname::kResponseUnits,
               " not found (Hydrologic Respond Units, HRU; used for SpinUp mode)");
  const Matrix unitGrid = (*store_)[unitPosition].data;
  // a unit is its code: 2.4 would join unit 2
  RefuseFractions(*log_, kNoUnitGrid, (*store_)[unitPosition].fileName, gridname::kResponseUnits, unitGrid, Domain());
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  const double nodata = geometry_.nodata;
  masterPosition =
      NextFreePosition("when trying to create HRUMaster grid: no free grid found in memory (max position ");
  const Matrix masterGrid = matrix(1, nrows, 1, ncols, nrows);
  for (int32_t r = 1; r <= nrows; ++r)
    for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c)
      masterGrid[r][c] = nodata;
  RegisterGrid(masterPosition, gridname::kMasterResponseUnits, masterGrid, nullptr, 1, gridname::kMasterResponseUnits,
               0, 1, nrows);
  ++gridCount_;

  // units only from cells of the catchment that carry a unit code
  UnitNumbering numbering(units);
  char key[400];
  for (int32_t r = 1; r <= nrows; ++r) {
    // Tested first in the condition below, so that row extents are not looked up for rows outside
    // the band.
    const bool inBand = r >= firstRow_ && r <= lastRow_;
    for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c) {
      const double value = unitGrid[r][c];
      const bool valid = inBand && c >= rowExtents_[r].first && c <= rowExtents_[r].last &&
                         zoneGrid_[r][c] != nodata && value != nodata;
      if (!valid) {
        // Cells outside the catchment lose their code too, so that the grid names units only where
        // the list has counted a cell.
        unitGrid[r][c] = nodata;
        continue;
      }
      // Prints the code without decimals, so 12.0 becomes the key 12. Rounding cannot join two
      // codes, as fractions were refused above.
      std::snprintf(key, sizeof key, "%0.lf", value);
      numbering.Assign(key, r, c, unitGrid, masterGrid);
    }
  }
}
