// The permafrost pre-spin-up of the soil model: freezing and thawing degree
// days and the mean air temperature of the run, then an initial soil
// temperature profile from them.
#include <algorithm>

#include "core/GridStore.h"
#include "tables/LanduseTable.h"
#include "tables/SoilTable.h"
#include "unsatzone/PermafrostProfile.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace {
constexpr int32_t kNoHeat = 1040;
constexpr const char* kNames[4] = {"FreezingDegreeDays", "thawingDegreeDays", "DailyTemperature",
                                   "AnnualTemperature"};
// These values index both kNames and preSpinUp_, so the enum and the name array have to keep the
// same order.
enum { kFreezing, kThawing, kDaily, kAnnual };
constexpr const char* kPreSpinUpStack = "Soil_Temperature_Stack";
}  // namespace

// Turns the temperature sum of the day just ended into a daily mean and books it as thawing or
// freezing degree days. Both sums grow upwards: 24 steps adding up to -48 give a mean of -2, and
// the freezing sum rises by 2. With no step since the last close it returns at once, which also
// keeps the division below from dividing by zero.
void unsatzonmodellklasse::CloseDegreeDay() {
  if (preSpinUpDaySteps_ == 0) return;
  Matrix fdd = preSpinUp_[kFreezing].grid, tdd = preSpinUp_[kThawing].grid, daily = preSpinUp_[kDaily].grid;
  const double steps = static_cast<double>(preSpinUpDaySteps_);
  SolverDomain().ForEachCell([&](int32_t r, int32_t c) {
    if (!IsActiveCell(r, c)) return;
    const double mean = daily[r][c] / steps;
    if (mean >= 0.0)
      tdd[r][c] += mean;
    else
      fdd[r][c] -= mean;
    // The sum has to start at zero for the next day, because PreSpinUpStep only adds to it.
    daily[r][c] = 0.0;
  });
  preSpinUpDaySteps_ = 0;
}

// Announces the same three grids and the stack that FinishPreSpinUp writes. The daily grid is left
// out because it is only a working sum, emptied at each close of a day.
void unsatzonmodellklasse::DescribePreSpinUpOutputs() {
  if (flowControl_ == 0) return;
  for (int32_t i : {kFreezing, kThawing, kAnnual})
    DescribeOutput(OutputDescriptor::Single(kNames[i], OutputDescriptor::Phase::kOnRequest),
                   std::string("the pre-spin-up's grid ") + kNames[i]);
  DescribeOutput(OutputDescriptor::Single(kPreSpinUpStack, OutputDescriptor::Phase::kOnRequest),
                 "the pre-spin-up's soil temperatures");
}

// Takes in one time step of air temperature. The first call sets up the grids, a change of date
// closes the day before, and then the step is added to the sum of the day and to that of the whole
// run.
void unsatzonmodellklasse::PreSpinUpStep(const StepDate& date) {
  if (!settings_.heat.On() || grids_.temperature == nullptr)
    ThrowFatal(*log_, kNoHeat, "heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!");
  // The freezing grid doubles as the mark that the set-up is done; FinishPreSpinUp tests the same
  // pointer and clears it at the end.
  if (preSpinUp_[kFreezing].grid == nullptr) {
    // a freezing sum already in the store is continued; the others start here
    if (Matrix found = LinkOptional(kNames[kFreezing]))
      preSpinUp_[kFreezing] = PreSpinUpGrid{found, FindGrid(kNames[kFreezing], true), false};
    FreePosition(1, "no more free grids in memory, (max. ", GridStore::kFull, ")!");
    for (int32_t i = 0; i < 4; ++i) {
      // A freezing grid linked from the store is kept, with own false, so FinishPreSpinUp will not
      // free memory that belongs to another holder.
      if (preSpinUp_[i].grid != nullptr) continue;
      Matrix m = matrix(1, geometry_.nrows, 1, geometry_.ncols, geometry_.nrows);
      preSpinUp_[i] = PreSpinUpGrid{m, Register(kNames[i], m, nullptr, kNames[i], 0), true};
    }
  }
  // a new date closes the day before (steps stamped 0..23 or 1..24 alike)
  const StepDate today{date.year, date.month, date.day, 0};
  // Month 0 means that no step has been taken yet. The day must be closed before this step is
  // added, or its temperature would count towards the day before.
  if (preSpinUpDay_.month != 0 && !(today == preSpinUpDay_)) CloseDegreeDay();
  preSpinUpDay_ = today;
  ++preSpinUpDaySteps_;
  // Unlike the day's counter this one is not reset by CloseDegreeDay; it is the divisor of the
  // run's mean temperature and the measure of its length in years.
  ++preSpinUpSteps_;
  Matrix daily = preSpinUp_[kDaily].grid, annual = preSpinUp_[kAnnual].grid;
  const Matrix air = grids_.temperature;
  SolverDomain().ForEachCell([&](int32_t r, int32_t c) {
    if (!IsActiveCell(r, c)) return;
    daily[r][c] += air[r][c];
    annual[r][c] += air[r][c];
  });
}

// Ends the pre-spin-up: it closes the last day, which no later date would close, computes the
// temperature profile of each active cell, writes the results and gives the grids back.
void unsatzonmodellklasse::FinishPreSpinUp() {
  if (flowControl_ == 0 || preSpinUp_[kFreezing].grid == nullptr) return;
  CloseDegreeDay();
  const double steps = static_cast<double>(std::max<int64_t>(preSpinUpSteps_, 1));
  // A year has 525600 minutes, so 8760 steps of 60 minutes make 1.0. The raw step count is used
  // here, while the divisor above is held to at least 1.
  const double years = static_cast<double>(preSpinUpSteps_) * timeInterval_ / 525600.0;
  const HeatTransferSettings& h = settings_.heat;
  Matrix fdd = preSpinUp_[kFreezing].grid, tdd = preSpinUp_[kThawing].grid, annual = preSpinUp_[kAnnual].grid;
  SoilGrids& g = grids_;
  const int32_t n = layers_;
  SolverDomain().ForEachCell([&](int32_t r, int32_t c) {
    if (!IsActiveCell(r, c)) return;
    // The sum becomes the mean in the grid itself, so the grid written below holds mean
    // temperatures.
    annual[r][c] /= steps;
    const int32_t type = static_cast<int32_t>(g.soilTypes[r][c]);
    const SoilTableEntry& e = (*soilTable_)[type];
    PermafrostColumn column{n, profiles_.Thickness(type), profiles_.ThetaSat(type), g.theta[r][c],
                            e.DryThermalConduct.data(), g.geodeticHeads[r][c], h.dTModLamWat, h.dTModLamIce};
    PermafrostClimate climate;
    climate.freezingDegreeDays = fdd[r][c];
    climate.thawingDegreeDays = tdd[r][c];
    climate.meanAirTemperature = annual[r][c];
    climate.years = years;
    climate.nFreezing = h.dTModNFactorFreezing;
    climate.nThawing = h.dTModNFactorThawing;
    // Land use can replace either n-factor on its own. A code outside 1 to Count(), or a table
    // value below -9999, leaves the factor from the heat settings.
    if (landuse_ != nullptr && g.landuse.size() > 1 && g.landuse[1] != nullptr) {
      const int32_t use = static_cast<int32_t>(g.landuse[1][r][c]);
      if (use >= 1 && use <= landuse_->Count()) {
        const LanduseTableEntry& type1 = (*landuse_)[use];
        if (type1.GetNFactorFreezing() >= -9999.0) climate.nFreezing = type1.GetNFactorFreezing();
        if (type1.GetNFactorThawing() >= -9999.0) climate.nThawing = type1.GetNFactorThawing();
      }
    }
    if (g.heatFluxLowerBoundary != nullptr) climate.heatFlux = g.heatFluxLowerBoundary[r][c];
    PermafrostProfile::Profile(column, climate, g.soilTemperature[r][c]);
  });
  const bool ascii = writeAsciiGrids_ != 0, doubles = writeDoubleGrids_ != 0, netcdf = writeNetcdfGrids_ != 0;
  // the writers put the output directory in front
  for (int32_t i : {kFreezing, kThawing, kAnnual}) WriteGrid(kNames[i], preSpinUp_[i].grid, ascii, doubles, netcdf);
  WriteStack(kPreSpinUpStack, g.soilTemperature, n, ascii, doubles, netcdf);
  // Only grids allocated here are taken out of the store and freed. Clearing each entry also makes
  // another call of this method return at its first test.
  for (PreSpinUpGrid& a : preSpinUp_) {
    if (a.own) {
      ReleaseGrid(a.position);
      free_matrix(a.grid, 1, geometry_.nrows, 1, geometry_.ncols);
    }
    a = PreSpinUpGrid{};
  }
  initialTemperaturesPending_ = false;
}
