/*
 * Keeps the grids of land-use dependent parameters in step with the land-use table. Generate finds
 * or creates the grids and evaluates the cells for the start day, and the per-step calls rely on
 * the domain, layer grids and positions it leaves behind. Update then runs once per time step: it
 * sums the temperature, and at the end of a model day it moves the mean, advances the phenology
 * and evaluates the cells for the following day. An exception must not leave an OpenMP loop, so
 * the cell functions return an error code; the recorded cell is evaluated again serially with the
 * log, and then the error is thrown. Release writes the phenology state and gives back the level
 * stacks allocated here.
 */
#include "tables/LanduseParameterGrids.h"

#include <algorithm>
#include <cmath>
#include <iomanip>

#include "base/Calendar.h"
#include "core/CoreGridNames.h"
#include "core/GridStore.h"
#include "core/ModelDomain.h"
#include "core/ModelError.h"
#include "core/StoredSpans.h"
#include "core/modelobject.h"
#include "meteo/MeteoGridNames.h"
#include "tables/LanduseParameterSeries.h"
#include "tables/LanduseTable.h"
#include "tables/TablesGridNames.h"
#include "unsatzone/UnsatzoneGridNames.h"

namespace {

using Position = LanduseParameterSeries::Position;

// Lower limits put on the grid after each evaluation, whether or not the cell's table entry
// carries the series.
constexpr double kMinimumRootDepth = 0.01;
constexpr double kMinimumRoughness = 0.01;
constexpr double kMinutesPerDay = 1440.0;

// Method 3 is left out on purpose: its fix points are governed by forcing thresholds in the
// fix-day stack, so neither its start flag nor its cell sums are initialised from the table.
bool UsesStartDay(int32_t method) {
  return method == LanduseTableEntry::kDynamicPhenology1 || method == LanduseTableEntry::kDynamicPhenology2 ||
         method == LanduseTableEntry::kDynamicPhenology4;
}

// A range test, so the four method constants have to stay consecutive, with no other method
// numbered between them.
bool IsDynamic(int32_t method) {
  return method >= LanduseTableEntry::kDynamicPhenology1 && method <= LanduseTableEntry::kDynamicPhenology4;
}

// Rounds towards minus infinity, where the built-in division rounds towards zero. FloorDiv(-1,
// 24): the quotient is 0, the remainder -1 and the signs differ, so the result is -1; FloorDiv(48,
// 24) has no remainder and stays 2. IsEndOfDay needs this for day counts below zero.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

// Evaluates a cell's series on one position, found the first time it is
// needed. A position that cannot be found leaves its code in failed unless
// an earlier evaluation of the cell failed; the cell's values are then void.
class LazyPosition {
 public:
  // shared: the position every cell of the entry has on the day, or null
  LazyPosition(const LanduseParameterSeries& series, int32_t dayOfYear, int32_t layer, int32_t row, int32_t column,
               double altitude, int32_t& failed, const Position* shared)
      : series_(series), day_(dayOfYear), layer_(layer), row_(row), column_(column), altitude_(altitude),
        failed_(failed) {
    // a cell without a finite altitude fails on its own
    if (shared != nullptr && std::isfinite(altitude)) {
      // A shared position is copied in, so Get does no search for this cell.
      position_ = *shared;
      found_ = true;
    }
  }
  const Position& Get() {
    // The search is put off until a value is asked for, so a cell whose series are all switched
    // off, or come from the monthly rule, is not searched and cannot fail here.
    if (!found_) {
      if (!series_.TryLocate(day_, layer_, row_, column_, altitude_, position_) && failed_ == 0)
        failed_ = errc::kAltitudeShift;
      // Set after a failed search too, so the remaining series of the cell do not repeat it. The
      // values read from then on mean nothing, and the caller has to look at the failure code
      // before using them.
      found_ = true;
    }
    return position_;
  }
  double Value(LanduseSeries s) { return series_.ValueAt(Get(), s); }

 private:
  // Held by reference, like failed_, so both must outlive this object; the cell functions declare
  // them as locals ahead of it.
  const LanduseParameterSeries& series_;
  int32_t day_, layer_, row_, column_;
  double altitude_;
  // One variable per cell, shared with MonthlyOrFail and, in UpdateCell, with a second
  // LazyPosition. The first failure in the order of evaluation therefore decides the code.
  int32_t& failed_;
  Position position_;
  bool found_ = false;
};

// The old format's monthly value of a date; a failure as with LazyPosition.
double MonthlyOrFail(const LanduseParameterSeries& s, LanduseSeries series, const StepDate& date, int32_t& failed) {
  double value = 0.0;
  // An earlier code is kept, so a cell that already failed on its altitude is not reported as a
  // month failure.
  if (!s.TryMonthly(series, date, value) && failed == 0) failed = errc::kMonth;
  return value;
}

// The series every layer carries, for one cell; the old format takes the
// resistances from its monthly rule.
template <class Grids, class Monthly>
void SetLayerSeries(Grids& g, int32_t r, int32_t c, int32_t mask, bool old, LazyPosition& at, const Monthly& monthly) {
  // A series whose bit is missing leaves the grid as it is, so values from elsewhere survive there
  // and only meet the limits applied by the calling cell function. Just one branch of each
  // old-format choice is evaluated, so the monthly rule does not trigger a position search.
  if (mask & LanduseTableEntry::kBitRootDepth) g.rootDepth[r][c] = at.Value(LanduseSeries::kRootDepth);
  if (mask & LanduseTableEntry::kBitLAI) g.leafArea[r][c] = at.Value(LanduseSeries::kLAI);
  if (mask & LanduseTableEntry::kBitVCF) g.coverage[r][c] = at.Value(LanduseSeries::kVCF);
  if (mask & LanduseTableEntry::kBitRsc)
    g.canopy[r][c] = old ? monthly(LanduseSeries::kRsc) : at.Value(LanduseSeries::kRsc);
  if (mask & LanduseTableEntry::kBitRsInterception)
    g.interception[r][c] = old ? monthly(LanduseSeries::kRsInterception) : at.Value(LanduseSeries::kRsInterception);
  if (mask & LanduseTableEntry::kBitZ0) g.roughness[r][c] = at.Value(LanduseSeries::kZ0);
}

}  // namespace

// Searches once per table entry and day instead of once per cell, for entries whose position does
// not depend on the cell. It has to run before the parallel loop, whose threads only read the
// result. Element 0 stays unused because table positions start at 1.
void LanduseParameterGrids::SharedPositions::Find(const LanduseTable& table, int32_t dayOfYear) {
  positions.assign(static_cast<size_t>(table.Count()) + 1, Position{});
  shared.assign(positions.size(), 0);
  for (int32_t u = 1; u <= table.Count(); ++u) {
    const LanduseParameterSeries s(table[u]);
    constexpr double kAnyAltitude = 400.0;
    if (s.SameAtEveryCell() && s.TryLocate(dayOfYear, 1, 1, 1, kAnyAltitude, positions[static_cast<size_t>(u)]))
      shared[static_cast<size_t>(u)] = 1;
  }
}

LanduseParameterGrids::LanduseParameterGrids(modelobject& owner, LanduseTable& table) : owner_(owner), table_(table) {}

// ---------------------------------------------------------------- set-up

void LanduseParameterGrids::BuildDomain(const std::vector<Matrix>& layerGrids, int32_t layers) {
  // Takes over the bare data pointers of the store's grids, so those matrices must stay allocated
  // for as long as the domain is used.
  const GridStore& store = *owner_.Store();
  const GridGeometry& g = owner_.Geometry();
  domain_.zone = store[GridStore::kZoneGrid].data;
  domain_.elevation = store[GridStore::kElevation].data;
  const int32_t regions = owner_.FindGrid(gridname::kMpiRegions, true);
  domain_.regions = regions > 0 ? store[regions].data : nullptr;
  domain_.instance = owner_.InstanceNumber();
  domain_.extents = owner_.RowExtents();
  domain_.firstRow = owner_.FirstRow();
  domain_.lastRow = owner_.LastRow();
  domain_.nrows = g.nrows;
  domain_.ncols = g.ncols;
  domain_.nodata = g.nodata;
  domain_.layers = layerGrids;
  domain_.layerCount = layers;
  domain_.typeCount = table_.Count();
  layers_ = layers;
  // New grids hold one more row on each side of the computed band, cut off at the model edge. A
  // band of rows 11 to 20 in 100 rows gives 10 to 21; a band starting at row 1 still starts at 1.
  firstGridRow_ = std::max(1, domain_.firstRow - 1);
  lastGridRow_ = std::min(domain_.nrows, domain_.lastRow + 1);
}

// A position that is not in use but already has a file name counts as taken. The result kFull
// means that nothing is free, which the caller has to test.
int32_t LanduseParameterGrids::FirstFreePosition() const {
  const GridStore& store = *owner_.Store();
  for (int32_t p = 1; p < GridStore::kFull; ++p)
    if (!store[p].InUse() && store[p].fileName.empty()) return p;
  return GridStore::kFull;
}

// An existing grid is returned with the values it holds, which is how start values read from files
// reach FillCell. Otherwise a new grid is registered at the next free position. The optional
// position tells the caller where the grid sits, for attaching a stack or reading its units.
Matrix LanduseParameterGrids::FindOrCreate(const std::string& name, int32_t* position) {
  GridStore& store = *owner_.Store();
  const int32_t nrows = domain_.nrows, ncols = domain_.ncols;
  if (const int32_t p = owner_.FindGrid(name, true); p > 0) {
    GridStoreEntry& entry = store[p];
    if (entry.data == nullptr) {
      // a name without values gets a matrix to hold them
      entry.data = owner_.matrix(firstGridRow_, lastGridRow_, 1, ncols, nrows);
      entry.firstRow = firstGridRow_;
      entry.lastRow = lastGridRow_;
    }
    if (position) *position = p;
    return entry.data;
  }
  // positions taken meanwhile by another module are passed over
  while (nextFree_ < GridStore::kFull && (store[nextFree_].InUse() || !store[nextFree_].fileName.empty())) ++nextFree_;
  const Matrix data =
      nextFree_ < GridStore::kFull ? owner_.matrix(firstGridRow_, lastGridRow_, 1, ncols, nrows) : nullptr;
  owner_.RegisterGrid(nextFree_, name, data, nullptr, 1, name, 0, firstGridRow_, lastGridRow_);
  // Counts new registrations only; a known name that merely received a matrix is not included in
  // the number Generate returns.
  ++created_;
  if (position) *position = nextFree_;
  ++nextFree_;
  return data;
}

// Provides the grid of the moving mean together with the stack of daily values behind it. A stack
// with enough levels that is already in the store is taken over untouched, so its daily values
// carry on; otherwise the days start at 0. TemperatureAVG must have been set up before, since its
// units are copied.
void LanduseParameterGrids::MakeMovingMean() {
  static const std::string kName = "TemperatureMOVAVG7";
  GridStore& store = *owner_.Store();
  const LanduseDomain& dom = domain_;
  const auto fill = [&](Matrix mean, Matrix3D levels) {
#pragma omp parallel for schedule(runtime) num_threads(dom.Threads())
    for (int32_t r = firstGridRow_; r <= lastGridRow_; ++r)
      for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, dom.ncols); c <= cHeld; ++c) {
        const double value = dom.zone[r][c] != dom.nodata ? 0.0 : dom.nodata;
        if (mean) mean[r][c] = value;
        // Level 0 is initialised as well, although the daily values occupy levels 1 to
        // kMovingMeanDays.
        for (int32_t l = 0; l <= kMovingMeanDays; ++l) levels[r][c][l] = value;
      }
  };
  const auto newLevels = [&]() {
    const Matrix3D levels = owner_.matrix_3d(firstGridRow_, lastGridRow_, 1, dom.ncols, kMovingMeanDays, dom.nrows);
    // The row bounds are stored with the stack because Release has to free it with the same bounds
    // it was allocated with.
    ownStacks_.push_back({levels, firstGridRow_, lastGridRow_});
    return levels;
  };

  int32_t p = owner_.FindGrid(kName, true);
  if (p > 0) {
    GridStoreEntry& entry = store[p];
    // Only fetches a matrix for the existing name; the position p stays valid.
    if (entry.data == nullptr) FindOrCreate(kName);
    if (entry.stack == nullptr || entry.levelCount < kMovingMeanDays) {
      // a mean read as a plain grid starts its days afresh
      entry.stack = newLevels();
      entry.levelCount = kMovingMeanDays;
      fill(nullptr, entry.stack);
    }
  } else {
    const int32_t units = temperatureSumPosition_ > 0 ? store[temperatureSumPosition_].units : 0;
    const Matrix3D levels = newLevels();
    const Matrix mean = FindOrCreate(kName, &p);
    fill(mean, levels);
    // FindOrCreate registered the grid as a plain one with a single level; registering it again at
    // the same position adds the stack, its level count and the units.
    owner_.RegisterGrid(p, kName, mean, levels, kMovingMeanDays, kName, units, firstGridRow_, lastGridRow_);
  }
  movingMeanPosition_ = p;
  grids_.movingMean = store[p].data;
  grids_.movingLevels = store[p].stack;
  // written at the end of the run: claimed with the outputs of the set-up
  if (grids_.movingLevels) {
    endState_ = OutputDescriptor::Single(EndStateName(), OutputDescriptor::Phase::kRunEnd);
    owner_.DescribeOutput(endState_, "the phenology state of \"" + store[p].internalName + "\"");
  }
}

// Needs movingMeanPosition_ to be set. The name is limited to 254 characters, so a file name of up
// to 250 characters keeps the whole suffix.
std::string LanduseParameterGrids::EndStateName() const {
  return ((*owner_.Store())[movingMeanPosition_].fileName + "_End").substr(0, 254);
}

// Supplies a layer's stack of fix days per cell. Levels 1 to maxFixPoints_ hold one day per fix
// point, and level 0 holds a forcing threshold. maxFixPoints_ must already be the largest count in
// the table, because it sets the depth of the stack. A stack in the store with at least that many
// levels is returned with its contents.
Matrix3D LanduseParameterGrids::FindOrCreateFixDays(int32_t layer, const Day& start) {
  const std::string name = "MultipleStartTimes" + std::to_string(layer);
  GridStore& store = *owner_.Store();
  const int32_t nrows = domain_.nrows, ncols = domain_.ncols;
  int32_t p = owner_.FindGrid(name, true);
  if (p > 0 && store[p].stack != nullptr && store[p].levelCount >= maxFixPoints_) return store[p].stack;
  // a grid without enough levels cannot hold the fix days; it gets fresh ones
  const Matrix3D levels = owner_.matrix_3d(1, nrows, 1, ncols, maxFixPoints_, nrows);
  ownStacks_.push_back({levels, 1, nrows});
  if (p > 0) {
    store[p].stack = levels;
    store[p].levelCount = maxFixPoints_;
    if (store[p].data == nullptr) FindOrCreate(name);
  } else {
    const Matrix data = FindOrCreate(name, &p);
    owner_.RegisterGrid(p, name, data, levels, maxFixPoints_, name, 3, firstGridRow_, lastGridRow_);
  }

  const LanduseDomain& dom = domain_;
  const LanduseTable& table = table_;
  const int32_t m = maxFixPoints_;
#pragma omp parallel for schedule(runtime) num_threads(dom.Threads())
  for (int32_t r = 1; r <= nrows; ++r)
    for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c) {
      double* q = levels[r][c];
      // Cells outside the domain, of another instance or without land use count as position 0,
      // which the table entries do not use.
      const int32_t u = dom.zone[r][c] != dom.nodata && dom.InRegion(r, c) ? dom.LanduseAt(layer, r, c) : 0;
      if (u == 0) {
        for (int32_t k = 1; k <= m; ++k) q[k] = dom.nodata;
        continue;
      }
      const LanduseTableEntry& e = table[u];
      const int32_t n = e.GetFixPointCount();
      const bool byForcing = e.GetMethod() == LanduseTableEntry::kDynamicPhenology3;
      const std::vector<int32_t>& days = e.FixPointDays();
      const std::vector<double>& altDep = e.Series(LanduseSeries::kAltDep);
      const std::vector<double>& threshold = e.Series(LanduseSeries::kForcingThreshold);
      const double z = dom.elevation[r][c];
      // Traced for method 3, start day 120, fix days 100 and 150, thresholds 50 and 80: point 1
      // has passed, so level 1 becomes 100 plus its altitude shift and level 0 becomes 50. Point 2
      // is still ahead, so level 2 becomes -1. Levels beyond the entry's own count get nodata.
      q[0] = 0.0;
      for (int32_t k = 1; k <= m; ++k) {
        // The table series are read from element 1 on, in line with the levels.
        const auto i = static_cast<size_t>(k);
        if (k > n)
          q[k] = dom.nodata;
        else if (byForcing && threshold[i] >= 0.0 && days[i] > start.dayOfYear)
          q[k] = -1.0;
        else
          q[k] = days[i] + LanduseParameterSeries::AltitudeShift(altDep[i], z);
        // The fix points are walked in order, so level 0 ends up with the threshold of the last
        // one passed that has a positive threshold. The comparison uses the table day before the
        // altitude shift.
        if (byForcing && k <= n && days[i] <= start.dayOfYear && threshold[i] > 0.0) q[0] = threshold[i];
      }
    }
  return levels;
}

// Gives the dynamic table entries the addresses of the per-layer matrix arrays, so that they can
// work with each cell's own state. The arrays must have their final size and contents by now;
// resizing one later would leave the entries pointing at released memory.
void LanduseParameterGrids::AttachCellState() {
  for (int32_t u = 1; u <= table_.Count(); ++u) {
    LanduseTableEntry& e = table_[u];
    if (!IsDynamic(e.GetMethod())) continue;
    e.SetCellStartDay(grids_.startDay.data());
    e.SetCellCriticalForcing(grids_.criticalForcing.data());
    e.SetCellForcingSum(grids_.forcingSum.data());
    if (perCell_) e.SetCellFixDays(grids_.fixDays.data(), maxFixPoints_);
  }
}

// Sets everything up for the start date and returns the number of grids it registered. Layers are
// numbered from 1, so layerGrids needs one element more than there are layers; with fewer, or
// without a layer, nothing is built and 0 is returned.
int32_t LanduseParameterGrids::Generate(const std::vector<Matrix>& layerGrids, int32_t layers,
                                        const StepDate& startDate) {
  DiagnosticsLog& log = owner_.Log();
  log << "1" << DiagnosticsLog::kEndMarker;
  if (layers < 1 || layerGrids.size() < static_cast<size_t>(layers) + 1) return 0;
  BuildDomain(layerGrids, layers);

  for (int32_t u = 1; u <= table_.Count(); ++u) {
    const int32_t method = table_[u].GetMethod();
    // The whole table is scanned before any grid is made, because the stack depth and the choice
    // of phenology grids depend on the largest fix point count and the methods found.
    maxFixPoints_ = std::max(maxFixPoints_, table_[u].GetFixPointCount());
    dynamic_ = dynamic_ || IsDynamic(method);
    perCell_ =
        perCell_ || method == LanduseTableEntry::kDynamicPhenology3 || method == LanduseTableEntry::kDynamicPhenology4;
  }

  const Day start{startDate, LanduseParameterSeries::GetJulianDay(startDate)};
  for (int32_t u = 1; u <= table_.Count(); ++u) {
    LanduseTableEntry& e = table_[u];
    if (!UsesStartDay(e.GetMethod())) continue;
    e.SetPhenologyStartFlag(true);
    // When the run starts after the latest permitted start day, that day is used in place of a
    // computed one. With a limit of 130, a fix point day of 110 and a run starting on day 200, the
    // start value becomes 130 - 110 = 20. This must precede FillLayer, which copies the value into
    // the cells.
    if (e.GetMaxStartJDforDP1() < start.dayOfYear)
      e.SetTStart(e.GetMaxStartJDforDP1() - e.GetFixPointDay(e.GetDynamicFixPoint() + 1));
  }

  // Albedo is demanded from outside and not created here, so the later FindOrCreate for it can
  // only find the grid or add a missing matrix.
  const int32_t albedo = owner_.FindGrid(gridname::kAlbedo, true);
  if (albedo <= 0)
    ThrowFatal(log, errc::kGridStoreFull,
               "Albedo Grid not found for use within Landuse-Table.\n This grid must be read in as standard or "
               "variable grid (there, it can be created automatically)");
  nextFree_ = FirstFreePosition();
  if (nextFree_ >= GridStore::kFull)
    ThrowFatal(log, errc::kGridStoreFull, "no free grid found in memory (at position ", GridStore::kFull, ")\n");
  albedo_ = FindOrCreate(gridname::kAlbedo);

  evaporationResistance_ = FindOrCreate(gridname::kSurfaceEvaporationResistance);
  if (dynamic_) {
    // Has to come before MakeMovingMean, which reads the position set here.
    grids_.temperatureSum = FindOrCreate("TemperatureAVG", &temperatureSumPosition_);
    grids_.leafFall = FindOrCreate("StartDayOfLeaveFall");
    MakeMovingMean();
  }

  // Element 0 stays empty in these arrays, so a layer number can be used directly as an index.
  const auto size = static_cast<size_t>(layers) + 1;
  layerGrids_.assign(size, Layer{});
  grids_.forcingSum.assign(size, nullptr);
  grids_.startDay.assign(size, nullptr);
  grids_.chillingSum.assign(size, nullptr);
  grids_.criticalForcing.assign(size, nullptr);
  // Left empty when no entry uses method 3 or 4; AttachCellState checks the same flag before
  // handing out the array.
  grids_.fixDays.assign(perCell_ ? size : 0, nullptr);
  for (int32_t k = 1; k <= layers; ++k) {
    const std::string n = std::to_string(k);
    Layer& g = layerGrids_[static_cast<size_t>(k)];
    g.rootDepth = FindOrCreate(gridname::kRootDepth + n);
    g.coverage = FindOrCreate(gridname::kVegetationCoverage + n);
    g.leafArea = FindOrCreate(gridname::kLeafAreaIndex + n);
    g.canopy = FindOrCreate(gridname::kSurfaceCanopyResistance + n);
    g.interception = FindOrCreate(gridname::kSurfaceInterceptionResistance + n);
    g.roughness = FindOrCreate(gridname::kRoughnessLength + n);
    g.vegetationStart = FindOrCreate(gridname::kVegetationStart + n);
    g.vegetationStop = FindOrCreate(gridname::kVegetationStop + n);
    g.vegetationDuration = FindOrCreate(gridname::kVegetationDuration + n);
    if (dynamic_) {
      const auto l = static_cast<size_t>(k);
      grids_.forcingSum[l] = FindOrCreate("SumOfForcingUnits" + n);
      grids_.startDay[l] = FindOrCreate("Pheno_start" + n);
      grids_.chillingSum[l] = FindOrCreate("SumOfChillingUnits" + n);
      grids_.criticalForcing[l] = FindOrCreate("FStar_ForcingThreshold" + n);
    }
    if (perCell_) grids_.fixDays[static_cast<size_t>(k)] = FindOrCreateFixDays(k, start);
  }
  // Comes after the loop, once the matrices of every layer are in the arrays, and before FillLayer
  // evaluates the entries.
  if (dynamic_) AttachCellState();

  std::vector<int32_t> clearsStartFlag(static_cast<size_t>(table_.Count()) + 1, 0);
  // one instance computes every row: no band borders to exchange afterwards
  for (int32_t k = 1; k <= layers; ++k) FillLayer(k, start, clearsStartFlag);
  // A flag belongs to a table entry, not to a cell: one cell with a carried chilling sum clears it
  // for the whole entry. The threads only mark the entry, and the table is changed here, after the
  // last layer and outside the parallel loops.
  for (int32_t u = 1; u <= table_.Count(); ++u)
    if (clearsStartFlag[static_cast<size_t>(u)]) table_[u].SetPhenologyStartFlag(false);
  return created_;
}

// Evaluates one layer for the start day. The columns run over everything the row stores, not just
// its valid extent, so cells outside the domain receive nodata here; the later updates skip them.
void LanduseParameterGrids::FillLayer(int32_t k, const Day& start, std::vector<int32_t>& clearsStartFlag) {
  servesPositions_.Find(table_, start.dayOfYear);
  FirstFailure failure;
  const LanduseDomain& dom = domain_;
#pragma omp parallel for schedule(runtime) num_threads(dom.Threads())
  for (int32_t r = dom.firstRow; r <= dom.lastRow; ++r)
    for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, dom.ncols); c <= cHeld; ++c)
      if (const int32_t code = FillCell(r, c, k, start, clearsStartFlag)) failure.Record(r, c, code);
  if (!failure.Failed()) return;
  // Writes the log entries of the failure. Should the repetition return normally, the throw that
  // follows still ends the set-up with the recorded code.
  RepeatFillCell(failure.Row(), failure.Column(), k, start);
  throw ModelError(failure.Code());
}

// The phenology matrices exist only with dynamic phenology, so withPhenology must be false without
// it. Albedo has its own switch: a cell outside the domain keeps its albedo, while one inside
// without land use in layer 1 loses it. The evaporation resistance is a single grid for all layers
// and is written with the first.
void LanduseParameterGrids::SetCellNodata(int32_t r, int32_t c, int32_t k, bool withPhenology, bool withAlbedo) {
  const double nodata = domain_.nodata;
  const auto l = static_cast<size_t>(k);
  Layer& g = layerGrids_[l];
  for (Matrix m : {g.rootDepth, g.leafArea, g.coverage, g.canopy, g.interception, g.roughness, g.vegetationStart,
                   g.vegetationStop, g.vegetationDuration})
    m[r][c] = nodata;
  if (k == 1) evaporationResistance_[r][c] = nodata;
  if (withAlbedo) albedo_[r][c] = nodata;
  if (withPhenology)
    for (Matrix m : {grids_.forcingSum[l], grids_.startDay[l], grids_.chillingSum[l], grids_.criticalForcing[l]})
      m[r][c] = nodata;
}

int32_t LanduseParameterGrids::FillCell(int32_t r, int32_t c, int32_t k, const Day& start,
                                        std::vector<int32_t>& clearsStartFlag) {
  if (!domain_.TakesPart(r, c)) {
    SetCellNodata(r, c, k, dynamic_, false);
    return 0;
  }
  const int32_t u = domain_.LanduseAt(k, r, c);
  if (u == 0) {
    SetCellNodata(r, c, k, dynamic_, k == 1);
    return 0;
  }
  const LanduseTableEntry& e = table_[u];
  const auto l = static_cast<size_t>(k);
  if (UsesStartDay(e.GetMethod())) {
    // These matrices are present because a method that uses the start day also makes the set-up
    // dynamic.
    double& forcing = grids_.forcingSum[l][r][c];
    double& startDay = grids_.startDay[l][r][c];
    double& chilling = grids_.chillingSum[l][r][c];
    double& critical = grids_.criticalForcing[l][r][c];
    // A negative value, such as the default nodata of -9999, means that no state was carried in
    // and is replaced by a starting value. Values from 0 up are kept, so a run can continue from
    // grids that were read.
    if (forcing < 0.0) forcing = 0.0;
    if (startDay < 0.0) startDay = e.GetTStart();
    if (chilling < 0.0) {
      chilling = 0.0;
    } else {
      // a chilling sum carried into the run means the chilling has begun
#pragma omp atomic write
      clearsStartFlag[static_cast<size_t>(u)] = 1;
    }
    if (critical < 0.0) critical = e.GetFStar();
  }

  const LanduseParameterSeries s(e);
  const bool old = s.IsOldFormat();
  const int32_t mask = e.GetInternalParameterMask();
  int32_t failed = 0;
  LazyPosition at(s, start.dayOfYear, k, r, c, domain_.elevation[r][c], failed, servesPositions_.Of(u));
  const auto monthly = [&](LanduseSeries series) { return MonthlyOrFail(s, series, start.date, failed); };
  Layer& g = layerGrids_[l];
  SetLayerSeries(g, r, c, mask, old, at, monthly);
  // A positive start day already in the grid is kept. An entry without a start setting for the
  // balance gets 0.
  if (g.vegetationStart[r][c] <= 0.0)
    g.vegetationStart[r][c] = e.GetStartVegetationPeriodForBalance() == 0 ? 0.0 : s.VegetationPeriodDay(at.Get());
  g.vegetationDuration[r][c] = 0.0;
  // The value -1 stands for a stop day not yet determined; the first UpdateCell that handles the
  // day just ended looks for it.
  g.vegetationStop[r][c] = -1.0;
  if (k == 1) {
    if (mask & LanduseTableEntry::kBitRsEvaporation)
      evaporationResistance_[r][c] =
          old ? monthly(LanduseSeries::kRsEvaporation) : at.Value(LanduseSeries::kRsEvaporation);
    if (mask & LanduseTableEntry::kBitAlbedo) albedo_[r][c] = at.Value(LanduseSeries::kAlbedo);
    evaporationResistance_[r][c] = std::max(evaporationResistance_[r][c], 0.0);
  }
  // The limits work on whatever the grid holds, not just on table values: a coverage of 1.2
  // becomes 1, and a root depth of 0 becomes 0.01.
  g.rootDepth[r][c] = std::max(g.rootDepth[r][c], kMinimumRootDepth);
  g.coverage[r][c] = std::clamp(g.coverage[r][c], 0.0, 1.0);
  g.leafArea[r][c] = std::max(g.leafArea[r][c], 0.0);
  g.canopy[r][c] = std::max(g.canopy[r][c], 0.0);
  g.interception[r][c] = std::max(g.interception[r][c], 0.0);
  g.roughness[r][c] = std::max(g.roughness[r][c], kMinimumRoughness);
  return failed;
}

// The evaluations of a failed cell once more, one by one and with the log,
// in the order of the parameters, so the entries of the failure are written.
void LanduseParameterGrids::RepeatFillCell(int32_t r, int32_t c, int32_t k, const Day& start) {
  // The conditions mirror those of FillCell. A series added there needs its counterpart here, or
  // its failure would be thrown without a log entry.
  DiagnosticsLog* log = &owner_.Log();
  const LanduseTableEntry& e = table_[domain_.LanduseAt(k, r, c)];
  const LanduseParameterSeries s(e);
  const int32_t mask = e.GetInternalParameterMask();
  const int32_t d = start.dayOfYear;
  const double z = domain_.elevation[r][c];
  if (mask & LanduseTableEntry::kBitRootDepth) s.GetRootDepthAtJulianDay(log, d, k, r, c, z);
  if (mask & LanduseTableEntry::kBitLAI) s.GetLeafAreaIndexAtJulianDay(log, d, k, r, c, z);
  if (mask & LanduseTableEntry::kBitVCF) s.GetVegetationCoverageAtJulianDay(log, d, k, r, c, z);
  if (mask & LanduseTableEntry::kBitRsc)
    s.IsOldFormat() ? s.Monthly(LanduseSeries::kRsc, start.date)
                    : s.GetCanopyResistanceAtJulianDay(log, d, k, r, c, z);
  if (mask & LanduseTableEntry::kBitRsInterception)
    s.IsOldFormat() ? s.Monthly(LanduseSeries::kRsInterception, start.date)
                    : s.GetInterceptionResistanceAtJulianDay(log, d, k, r, c, z);
  if (mask & LanduseTableEntry::kBitZ0) s.GetRoughnessLengthAtJulianDay(log, d, k, r, c, z);
  if (layerGrids_[static_cast<size_t>(k)].vegetationStart[r][c] <= 0.0)
    s.GetVegetationPeriodDayAtJulianDay(log, d, k, r, c, z);
  if (k == 1) {
    if (mask & LanduseTableEntry::kBitRsEvaporation)
      s.GetEvaporationResistance(log, start.date, 1, z, r, c);
    if (mask & LanduseTableEntry::kBitAlbedo) s.GetAlbedoAtJulianDay(log, d, 1, r, c, z);
  }
}

// ---------------------------------------------------------------- every step

void LanduseParameterGrids::UpdateDynamicPhenology(int32_t dayOfYear, int32_t layers) {
  if (!dynamic_) return;
  // The phenology object lives for this call only; what lasts from day to day is in the grids and
  // the table. The layer number is capped at what was set up, as no grids exist beyond it.
  DynamicPhenology(table_, domain_, grids_).Update(dayOfYear, std::min(layers, layers_));
}

void LanduseParameterGrids::SumTemperature(int32_t stepMinutes) {
  const LanduseDomain& dom = domain_;
  const Matrix sum = grids_.temperatureSum, temperature = temperature_;
  // Each step adds its temperature weighted by its part of the day, so the sum over a full day is
  // the daily mean. With 60-minute steps the share is 60 / 1440, and 24 steps at 12 degrees add up
  // to 12.
  const double share = stepMinutes / kMinutesPerDay;
#pragma omp parallel for schedule(runtime) num_threads(dom.Threads())
  for (int32_t r = dom.firstRow; r <= dom.lastRow; ++r) {
    const int32_t last = dom.LastColumn(r);
    for (int32_t c = dom.FirstColumn(r); c <= last; ++c)
      if (dom.TakesPart(r, c)) sum[r][c] += share * temperature[r][c];
  }
}

// A step ends the model day when its end (the hour of its data plus the
// whole hours of the shift to the step end) reaches midnight, or passes a
// midnight the previous step had not reached. Hours counted through the
// calendar make "hour 24" the midnight it is, and steps that do not divide
// a day still end each day once.
bool LanduseParameterGrids::IsEndOfDay(const StepDate& date) {
  // The method remembers the end of the step, so it must be called exactly once per step. With
  // 7-hour steps, an end at hour 22 followed by one at hour 29 moves from day 0 to day 1 and
  // counts as passed. After an end at exactly 24 the next end, 31, is still in day 1, so the day
  // is not ended twice.
  const auto shift = static_cast<int64_t>(owner_.GetTimeStep());
  const int64_t end = DaysFromCivil(date.year, date.month, date.day) * 24 + date.hour + shift;
  const bool atMidnight = end - FloorDiv(end, 24) * 24 == 0;
  const bool passed = stepSeen_ && end > lastStepEnd_ && FloorDiv(end, 24) > FloorDiv(lastStepEnd_, 24);
  // Until the first step has been seen there is no earlier end to compare with, and only an exact
  // midnight counts.
  stepSeen_ = true;
  lastStepEnd_ = end;
  return atMidnight || passed;
}

// Runs only when a day ends, so it writes at most one line per model day. An interval of 0 or less
// writes nothing.
void LanduseParameterGrids::WriteProgress(const StepDate& date) {
  DiagnosticsLog& log = owner_.Log();
  const int32_t interval = owner_.GetLogInterval();
  const auto shift = static_cast<int64_t>(owner_.GetTimeStep());
  if (interval == 1) {
    log << "INFO: " << std::setw(20) << "actual parameters"
        << " " << date.day << "." << date.month << "." << date.year << " " << date.hour << ". h"
        << DiagnosticsLog::kEndMarker;
  } else if (interval > 1 && (lastDay_.hour + shift) % interval == 0) {
    log << "INFO: " << std::setw(20) << "actual parameters"
        << " " << date.day << "." << date.month << "." << date.year << " " << date.hour << ". h "
        << "(time of meteo data)" << DiagnosticsLog::kEndMarker;
  }
}

// Pushes the finished day into the stack and renews the mean. It must run before Update sets the
// temperature sum back to 0, as that sum is the day's mean being stored.
void LanduseParameterGrids::MoveMovingMean() {
  // The divisor grows with the days seen until the stack is full. With levels that started at 0,
  // daily means of 4 and 6 give (4 + 6) / 2 = 5 on the second day instead of a value pulled down
  // by the empty levels.
  movingMeanDays_ = std::min(movingMeanDays_ + 1, kMovingMeanDays);
  const LanduseDomain& dom = domain_;
  const Matrix mean = grids_.movingMean, today = grids_.temperatureSum;
  const Matrix3D levels = grids_.movingLevels;
  const double days = movingMeanDays_;
#pragma omp parallel for schedule(runtime) num_threads(dom.Threads())
  for (int32_t r = dom.firstRow; r <= dom.lastRow; ++r) {
    const int32_t last = dom.LastColumn(r);
    for (int32_t c = dom.FirstColumn(r); c <= last; ++c) {
      if (!dom.TakesPart(r, c)) continue;
      double* v = levels[r][c];
      // Moves from the oldest level down, so each value is copied before it is overwritten; the
      // other direction would spread level 1 over the whole stack.
      for (int32_t l = kMovingMeanDays; l >= 2; --l) v[l] = v[l - 1];
      v[1] = today[r][c];
      double sum = 0.0;
      for (int32_t l = 1; l <= kMovingMeanDays; ++l) sum += v[l];
      mean[r][c] = sum / days;
    }
  }
  owner_.WritePeriodOutputs(movingMeanPosition_, 1, false);
}

// Works with two days: the parameters are evaluated for the day they will serve, the vegetation
// period for the day just ended. Without withToday the period grids of cells with land use are
// left alone. Both sets of shared positions are found before the threads start.
void LanduseParameterGrids::UpdateLayers(const Day& today, const Day& serves, bool withToday) {
  servesPositions_.Find(table_, serves.dayOfYear);
  todayPositions_.Find(table_, today.dayOfYear);
  FirstFailure failure;
  const LanduseDomain& dom = domain_;
  const int32_t layers = layers_;
#pragma omp parallel for schedule(runtime) num_threads(dom.Threads())
  for (int32_t r = dom.firstRow; r <= dom.lastRow; ++r) {
    const int32_t first = dom.FirstColumn(r), last = dom.LastColumn(r);
    // layer by layer along the row: fewer grids streamed at once
    for (int32_t k = 1; k <= layers; ++k)
      for (int32_t c = first; c <= last; ++c) {
        if (!dom.TakesPart(r, c)) continue;
        if (const int32_t code = UpdateCell(r, c, k, today, serves, withToday))
          failure.RecordAtLevel(r, c, k, code);
      }
  }
  if (!failure.Failed()) return;
  // All layers share one loop, so the failure carries its layer as well as row and column.
  RepeatUpdateCell(failure.Row(), failure.Column(), failure.Level(), today, serves);
  throw ModelError(failure.Code());
}

int32_t LanduseParameterGrids::UpdateCell(int32_t r, int32_t c, int32_t k, const Day& today, const Day& serves,
                                          bool withToday) {
  Layer& g = layerGrids_[static_cast<size_t>(k)];
  const int32_t u = domain_.LanduseAt(k, r, c);
  if (u == 0) {
    const double nodata = domain_.nodata;
    // Land use can be absent in one layer and present in another, so only this layer's grids are
    // cleared; the two single grids follow layer 1.
    for (Matrix m : {g.rootDepth, g.leafArea, g.coverage, g.interception, g.canopy, g.roughness, g.vegetationStart,
                     g.vegetationStop})
      m[r][c] = nodata;
    if (k == 1) albedo_[r][c] = evaporationResistance_[r][c] = nodata;
    return 0;
  }
  const LanduseTableEntry& e = table_[u];
  const LanduseParameterSeries s(e);
  const bool old = s.IsOldFormat();
  const int32_t mask = e.GetInternalParameterMask();
  const int32_t d = today.dayOfYear;
  int32_t failed = 0;
  LazyPosition at(s, serves.dayOfYear, k, r, c, domain_.elevation[r][c], failed, servesPositions_.Of(u));
  // A second position for the ended day, searched only if a period day is really needed. It
  // reports into the same failure code as the first.
  LazyPosition period(s, d, k, r, c, domain_.elevation[r][c], failed, todayPositions_.Of(u));
  const auto monthly = [&](LanduseSeries series) { return MonthlyOrFail(s, series, serves.date, failed); };
  if (k == 1) {
    if (mask & LanduseTableEntry::kBitAlbedo) albedo_[r][c] = at.Value(LanduseSeries::kAlbedo);
    if (mask & LanduseTableEntry::kBitRsEvaporation)
      evaporationResistance_[r][c] =
          old ? monthly(LanduseSeries::kRsEvaporation) : at.Value(LanduseSeries::kRsEvaporation);
    // the same floor as at set-up: a resistance below 0 has no meaning
    evaporationResistance_[r][c] = std::max(evaporationResistance_[r][c], 0.0);
  }
  SetLayerSeries(g, r, c, mask, old, at, monthly);
  if (withToday) {
    // Resetting ahead of the two tests that follow makes them look for a new start and stop on the
    // same day.
    if (d == e.GetJDVegetationResetForBalance()) {
      g.vegetationStart[r][c] = -1.0;
      g.vegetationStop[r][c] = -1.0;
      g.vegetationDuration[r][c] = 0.0;
    }
    // A start of 0 or less is looked for again each day; a positive one holds until the reset day.
    if (g.vegetationStart[r][c] <= 0.0)
      g.vegetationStart[r][c] =
          e.GetStartVegetationPeriodForBalance() == 0 ? 0.0 : s.VegetationPeriodDay(period.Get());
    // Here 0 is final, meaning that the entry has no stop setting or the search gave 0, and only a
    // negative value is looked for again.
    if (g.vegetationStop[r][c] < 0.0)
      g.vegetationStop[r][c] = e.GetStopVegetationPeriodForBalance() == 0 ? 0.0 : s.VegetationStopDay(period.Get());
  }
  g.rootDepth[r][c] = std::max(g.rootDepth[r][c], kMinimumRootDepth);
  g.coverage[r][c] = std::clamp(g.coverage[r][c], 0.0, 1.0);
  g.leafArea[r][c] = std::max(g.leafArea[r][c], 0.0);
  g.interception[r][c] = std::max(g.interception[r][c], 0.0);
  g.canopy[r][c] = std::max(g.canopy[r][c], 0.0);
  if (g.roughness[r][c] <= 0.0) g.roughness[r][c] = kMinimumRoughness;
  return failed;
}

// Follows the evaluations of UpdateCell in the same order, this time with the log. The parameters
// use the day served and the vegetation days the day just ended, so the two must not be swapped.
void LanduseParameterGrids::RepeatUpdateCell(int32_t r, int32_t c, int32_t k, const Day& today, const Day& serves) {
  DiagnosticsLog* log = &owner_.Log();
  const LanduseTableEntry& e = table_[domain_.LanduseAt(k, r, c)];
  const LanduseParameterSeries s(e);
  const int32_t mask = e.GetInternalParameterMask();
  const int32_t d = serves.dayOfYear;
  const double z = domain_.elevation[r][c];
  if (k == 1) {
    if (mask & LanduseTableEntry::kBitAlbedo) s.GetAlbedoAtJulianDay(log, d, 1, r, c, z);
    if (mask & LanduseTableEntry::kBitRsEvaporation)
      s.GetEvaporationResistance(log, serves.date, 1, z, r, c);
  }
  if (mask & LanduseTableEntry::kBitRootDepth) s.GetRootDepthAtJulianDay(log, d, k, r, c, z);
  if (mask & LanduseTableEntry::kBitLAI) s.GetLeafAreaIndexAtJulianDay(log, d, k, r, c, z);
  if (mask & LanduseTableEntry::kBitVCF) s.GetVegetationCoverageAtJulianDay(log, d, k, r, c, z);
  if (mask & LanduseTableEntry::kBitRsc) s.GetCanopyResistance(log, serves.date, k, z, r, c);
  if (mask & LanduseTableEntry::kBitRsInterception)
    s.GetInterceptionResistance(log, serves.date, k, z, r, c);
  if (mask & LanduseTableEntry::kBitZ0) s.GetRoughnessLengthAtJulianDay(log, d, k, r, c, z);
  s.GetVegetationPeriodDayAtJulianDay(log, today.dayOfYear, k, r, c, z);
  s.GetVegetationStopDayAtJulianDay(log, today.dayOfYear, k, r, c, z);
}

// Reads lastDay_, which Update therefore sets first. The reset and write days come from element 0
// of the table and apply to the whole store. Requests are only raised here, not withdrawn.
void LanduseParameterGrids::SetBalanceRequests() {
  GridStore& store = *owner_.Store();
  const LanduseTableEntry& head = table_[0];
  const int32_t day = LanduseParameterSeries::GetJulianDay(lastDay_);
  const bool reset = day == head.GetJDVegetationResetForBalance();
  const bool write = day == head.GetJDVegetationWriteForBalance();
  if (!reset && !write) return;
  // Stops at the first position not in use, so grids behind a gap are not reached.
  for (int32_t p = 1; p < GridStore::kFull && store[p].InUse(); ++p) {
    if (reset) store[p].vegetationReset = 1;
    if (write) store[p].vegetationWrite = 1;
  }
}

// Adds 1 per call, and Update calls it in every step, so the duration is counted in time steps: a
// day of hourly steps adds 24.
void LanduseParameterGrids::CountVegetationDuration() {
  const LanduseDomain& dom = domain_;
  const int32_t layers = layers_;
  const std::vector<Layer>& grids = layerGrids_;
#pragma omp parallel for schedule(runtime) num_threads(dom.Threads())
  for (int32_t r = dom.firstRow; r <= dom.lastRow; ++r) {
    const int32_t first = dom.FirstColumn(r), last = dom.LastColumn(r);
    for (int32_t k = 1; k <= layers; ++k) {
      const Layer& g = grids[static_cast<size_t>(k)];
      for (int32_t c = first; c <= last; ++c) {
        if (!dom.InRegion(r, c)) continue;
        // Written as a negated comparison so that a zone value that is not a number also ends in
        // nodata.
        if (!(dom.zone[r][c] > dom.nodata))
          g.vegetationDuration[r][c] = dom.nodata;
        else if (g.vegetationStart[r][c] >= 0.0 && g.vegetationStop[r][c] <= 0.0)
          g.vegetationDuration[r][c] += 1.0;
      }
    }
  }
}

namespace {
// Carries over month and year and leaves the hour as it is: 31 December 2023 becomes day 32, then
// day 1 of month 13, then 1 January 2024.
StepDate NextDay(StepDate date) {
  if (++date.day > DaysInMonth(date.year, date.month)) {
    date.day = 1;
    if (++date.month > 12) date.month = 1, ++date.year;
  }
  return date;
}
}  // namespace

// To be called once per time step, in order of time. The order inside matters: the temperature is
// summed before the end of the day is tested, so the last step still belongs to its day, and the
// vegetation duration is counted after the start and stop days have been renewed.
void LanduseParameterGrids::Update(const StepDate& date, int32_t stepMinutes) {
  if (dynamic_) {
    // The lookup is made on the first step and the pointers are kept, so these grids must not be
    // reallocated during the run. Temperature is required, while the soil moisture grid may be
    // missing and is then null.
    if (!looked_) {
      const int32_t p = owner_.FindGrid(gridname::kTemperature, true);
      if (p < 1 || p >= GridStore::kFull || (*owner_.Store())[p].data == nullptr)
        ThrowFatal(owner_.Log(), errc::kGridMissing, "could not find grid with label \"", gridname::kTemperature,
                   "\". \nThis grid must be present (either by interpolating ",
                   "or by reading or as standard grid) for using dynamic phenology");
      temperature_ = (*owner_.Store())[p].data;
      const int32_t theta = owner_.FindGrid(gridname::kMeanThetaInRootZone, true);
      grids_.theta = theta > 0 ? (*owner_.Store())[theta].data : nullptr;
      looked_ = true;
    }
    SumTemperature(stepMinutes);
  }

  if (IsEndOfDay(date)) {
    WriteProgress(date);
    // Precedes the phenology, which gets the mean with the finished day already in it.
    if (dynamic_) MoveMovingMean();
    if (layers_ > 0) {
      lastDay_ = date;
      // The phenology state is advanced before the layers are evaluated, since the entries are
      // linked to the cell state it works on.
      if (dynamic_) UpdateDynamicPhenology(date.DayOfYear(), layers_);
      // the parameters serve the steps of the next day: a run that starts on
      // that day takes the same values from its set-up
      const StepDate next = NextDay(date);
      UpdateLayers(Day{date, LanduseParameterSeries::GetJulianDay(date)},
                   Day{next, LanduseParameterSeries::GetJulianDay(next)});
      MarkParametersRewritten();
      if (dynamic_) {
        const LanduseDomain& dom = domain_;
        // The daily sum starts again from 0 only now, after the moving mean and the phenology have
        // had their turn.
        const Matrix sum = grids_.temperatureSum;
#pragma omp parallel for schedule(runtime) num_threads(dom.Threads())
        for (int32_t r = dom.firstRow; r <= dom.lastRow; ++r) {
          const int32_t last = dom.LastColumn(r);
          for (int32_t c = dom.FirstColumn(r); c <= last; ++c)
            if (dom.TakesPart(r, c)) sum[r][c] = 0.0;
        }
      }
    }
    SetBalanceRequests();
  }
  if (layers_ > 0) CountVegetationDuration();
}

// Evaluates the parameters for a chosen day without ending a model day: the phenology does not
// advance, and the start and stop days of cells with land use stay as they are.
void LanduseParameterGrids::ServeDay(const StepDate& day) {
  if (layers_ <= 0) return;
  UpdateLayers(Day{lastDay_, LanduseParameterSeries::GetJulianDay(lastDay_)},
               Day{day, LanduseParameterSeries::GetJulianDay(day)}, false);
  MarkParametersRewritten();
}

// The values were written straight through the matrix pointers, so the store has to be told which
// grids changed. The vegetation start, stop and duration grids are not among them.
void LanduseParameterGrids::MarkParametersRewritten() {
  GridStore& store = *owner_.Store();
  store.MarkRewritten(albedo_);
  store.MarkRewritten(evaporationResistance_);
  for (size_t k = 1; k < layerGrids_.size(); ++k) {
    const Layer& g = layerGrids_[k];
    for (Matrix m : {g.rootDepth, g.coverage, g.leafArea, g.canopy, g.interception, g.roughness}) store.MarkRewritten(m);
  }
}

// The state file is written first, since the levels it is made of are freed further down.
void LanduseParameterGrids::Release(bool ascii, bool doubles, bool netcdf) {
  GridStore& store = *owner_.Store();
  if (movingMeanPosition_ > 0 && grids_.movingLevels && !endState_.name.empty()) {
    // A temporary entry describing the stack under the name of the state file; it borrows the
    // levels and does not own them.
    GridStoreEntry held;
    held.stack = grids_.movingLevels;
    held.levelCount = kMovingMeanDays;
    held.internalName = endState_.name;
    owner_.WriteStateFile(
        endState_.name,
        [&] { owner_.WriteStack(endState_.name, grids_.movingLevels, kMovingMeanDays, ascii, doubles, netcdf); },
        held);
  }
  // Only stacks allocated here are freed; one that was found in the store stays there. Each store
  // entry that points to the levels is cleared beforehand, so that none is left with a pointer to
  // freed memory.
  for (const OwnStack& own : ownStacks_) {
    for (int32_t p = 1; p < GridStore::kFull; ++p)
      if (store[p].stack == own.levels) store[p].stack = nullptr;
    owner_.free_matrix_3d(own.levels, own.firstRow, own.lastRow);
  }
  // With the list empty and the levels null, a second call neither frees twice nor writes the
  // state again.
  ownStacks_.clear();
  grids_.movingLevels = nullptr;
  // The array keeps its size and only its elements become null, because the table entries were
  // given its address.
  grids_.fixDays.assign(grids_.fixDays.size(), nullptr);
}
