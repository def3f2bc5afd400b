// The soil model's initial state: the stored state of an earlier run or a
// cold start in hydrostatic equilibrium above a groundwater table, the
// lower-boundary temperature, the root-zone moisture, the glacier state and
// the model-start lines of the text log.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/ModelDomain.h"
#include "core/StoredSpans.h"
#include "core/TextUtilities.h"
#include "snow/SnowGridNames.h"
#include "tables/SoilTable.h"
#include "unsatzone/SoilDepthIntegral.h"
#include "unsatzone/SoilHeat.h"
#include "unsatzone/unsatzonmodellklasse.h"
#include "unsatzone/UnsatzoneGridNames.h"

namespace {
// a layer counts as saturated above this share of its saturated content
constexpr double kSaturatedShare = 0.9995;
}  // namespace

// The soil type serves only to look up the saturated contents. The caller must pass a thickness
// and a value column that belong to the same soil.
double unsatzonmodellklasse::DepthIntegral(const int32_t* soilType, const double* thickness, const double* v,
                                           int32_t mode, double top, double bottom) const {
  return SoilDepthIntegral::Integral(thickness, profiles_.ThetaSat(*soilType), layers_, v, mode, top, bottom,
                                     geometry_.nodata);
}

// The result is the integral from the surface down to bottom and is not yet divided by the depth.
// ComputeRootZoneMoisture does that division itself, so a division added here would be applied
// twice.
double unsatzonmodellklasse::LayerDepthMean(const int32_t* soilType, const double* thickness, const double* v,
                                            int32_t mode, double bottom) const {
  return DepthIntegral(soilType, thickness, v, mode, 0.0, bottom);
}

// A negative expected count stands for the number of soil layers, which suits the state stacks;
// StoredLayerFluxes passes its own count. The number of levels must match exactly, because the
// loops over a column index it by layer.
Matrix3D unsatzonmodellklasse::ReadStoredStack(const std::string& fileName, const char* levelWord, int32_t expected,
                                               const char* what) {
  if (expected < 0) expected = layers_;
  Matrix3D stack = nullptr;
  const int32_t levels = ReadStack(fileName, stack, true);
  if (levels != expected) {
    // The stack is not yet adopted by ownGrids_ at this point, so it has to be freed here before
    // the fatal error leaves the method.
    free_matrix_3d(stack, 1, geometry_.nrows);
    ThrowFatal(*log_, kWrongLevels, what, fileName, " (there are ", levels, " ", levelWord, ", it must be ",
               expected);
  }
  ownGrids_.Adopt(stack, 1, geometry_.nrows);
  return stack;
}

// The cells are tested in parallel, and an exception must not leave an OpenMP loop. A bad value is
// therefore only recorded inside the loop and refused after it.
void unsatzonmodellklasse::RefuseImpossibleWaterContents(const std::string& fileName) const {
  // a run keeps every layer between its residual and saturated content; the
  // rounding of a text stack stays far inside this margin
  constexpr double kTolerance = 1e-3;
  const Matrix3D theta = grids_.theta;
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols, n = layers_;
  FirstFailure failure;
#pragma omp parallel for schedule(runtime) num_threads(ParallelThreads(int64_t{nrows} * ncols))
  for (int32_t r = 1; r <= nrows; ++r)
    for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c) {
      if (!IsActiveCell(r, c)) continue;
      // a spin-up over response units leaves each member its master's column, and takes it so again
      const int32_t type = ColumnSoilType(r, c);
      const double *low = profiles_.ThetaRes(type), *high = profiles_.ThetaSat(type);
      for (int32_t k = 1; k <= n; ++k) {
        const double v = theta[r][c][k];
        // The range test is written as a negated "inside" so that NaN, which fails every
        // comparison, is refused too. With a residual of 0.05 and a saturated content of 0.45, a
        // value of 0.4505 passes and 0.452 does not.
        if (!(v >= low[k] - kTolerance && v <= high[k] + kTolerance)) {
          failure.RecordAtLevel(r, c, k, type, v);
          // One record per cell is enough, so the column is left at its topmost bad layer.
          break;
        }
      }
    }
  if (!failure.Failed()) return;
  // The soil type travels with the failure as its code, so the message quotes the same bounds the
  // value was tested against.
  const int32_t type = failure.Code(), k = failure.Level();
  RefuseStateValue(fileName, failure.Row(), failure.Column(), k, failure.Value1(),
                   FormatText("the water content of layer %d of soil type %d lies from its residual %g to its "
                              "saturated %g",
                              k, type, profiles_.ThetaRes(type)[k], profiles_.ThetaSat(type)[k]));
}

// Each column gets one level more than there are layers: index 0 is the surface and index k the
// bottom of layer k. An elevation of 500 with layers of 0.1 and 0.3 gives 500, 499.9 and 499.6.
// Layer k therefore lies between z[k - 1] and z[k], and the filling methods below rely on that.
void unsatzonmodellklasse::ComputeGeodeticHeads() {
  Matrix3D z = grids_.geodeticHeads;
  for (int32_t r = 1; r <= geometry_.nrows; ++r)
    for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, geometry_.ncols); c <= cHeld; ++c) {
      if (!IsActiveCell(r, c)) continue;
      const double* D = profiles_.Thickness(static_cast<int32_t>(grids_.soilTypes[r][c]));
      double* column = z[r][c];
      column[0] = grids_.elevation[r][c];
      for (int32_t k = 1; k <= layers_; ++k) column[k] = column[k - 1] - D[k];
    }
}

// The temperature is linear in the elevation: a lapse rate of -0.005 and a base of 10 give 5 at an
// elevation of 1000. Inactive cells keep 0. Both start paths call this only while the grid is
// still null, so a grid that is already there is not replaced.
void unsatzonmodellklasse::ComputeLowerBoundaryTemperature() {
  const HeatTransferSettings& h = settings_.heat;
  Matrix t = NewGrid(0.0);
  for (int32_t r = 1; r <= geometry_.nrows; ++r)
    for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, geometry_.ncols); c <= cHeld; ++c)
      if (IsActiveCell(r, c)) t[r][c] = grids_.elevation[r][c] * h.dTModLapseRate + h.dTModLowBoundBase;
  grids_.tLowerBoundary = t;
  Register("T_Lower_Boundary_Condition", t, nullptr, "T_Lower_Boundary_Condition", 0);
  // the instance's copy, written once at set-up
  const OutputDescriptor copy = OutputDescriptor::Single(FormatText("%s_%.03d", "T_Lower_Boundary_Condition", instance_),
                                                         OutputDescriptor::Phase::kSetUp);
  DescribeOutput(copy, "a grid written by " + name_);
  WriteGrid(copy.name, t, writeAsciiGrids_, writeDoubleGrids_, writeNetcdfGrids_);
}

// The water fluxes between the layers (of the soil or of the snow pack) that
// the last step of the stored run left: the heat carried by water starts its
// first sub-steps from them, so a restart that began at 0 would drift away
// from the run it continues. Null where nothing is stored: a cold start, or a
// stored start without their file, which then begins at 0 as a cold start.
Matrix3D unsatzonmodellklasse::StoredLayerFluxes(const std::string& fileName, int32_t levels) {
  const SoilModelSettings& s = settings_;
  if (s.storageReadMode != 1 && s.storageReadMode != 3) return nullptr;
  std::string stored = fileName;
  // The directory is put in front of a copy, which serves the existence test and the warning.
  // ReadStoredStack gets the bare file name.
  PrefixDirectory(initialStateDir_, stored);
  // With the error code, is_regular_file returns false instead of throwing, so a path that cannot
  // be examined counts as not stored.
  std::error_code error;
  if (std::filesystem::is_regular_file(stored, error)) return ReadStoredStack(fileName, "level", levels);
  // The warning is given only where the heat method uses the fluxes; otherwise a missing file
  // changes nothing in the heat balance and is passed over silently.
  if (s.heat.On() && s.heat.method >= SoilHeat::kHeatCarriedByWater)
    *log_ << "Warning! There was no stored q_down stack " << stored
          << " to read: the water fluxes between the layers start at 0, and the heat they carry in the first "
             "step differs from the run that wrote the state"
          << DiagnosticsLog::kEndMarker;
  return nullptr;
}

// The grid is read, handed to ownGrids_ and only then registered under its file name, so what gets
// registered is the filled grid. Stored starts use this for all their two-dimensional states, cold
// starts in mode 2 for the groundwater distance and the ponding.
void unsatzonmodellklasse::ReadStateGrid(Matrix& target, const SoilGridName& name, const char* internal) {
  BeforeReadingState(name.fileName);
  ReadGrid(name.fileName, target, 1, true, true, 0.0, true, true, 0, false);
  ownGrids_.Adopt(target, 1, geometry_.nrows);
  Register(name.fileName, target, nullptr, internal, name.writeCode);
}

// The stack is registered together with a new grid of zeros for a single level. soilTemperature
// must be allocated or read before the call, since its pointer is passed on here.
void unsatzonmodellklasse::RegisterTemperatureStack() {
  grids_.soilTemperatureLevel = NewGrid(0.0);
  Register(settings_.heat.temperatureStack.fileName, grids_.soilTemperatureLevel, grids_.soilTemperature,
           "Soil_Temperature_Stack", settings_.heat.temperatureStack.writeCode);
}

// Modes 1 and 3 read the whole state and return early. Any other mode is a cold start, in which
// mode 2 still takes the groundwater distance and the ponding from files while the rest begin at
// 0.
void unsatzonmodellklasse::BuildInitialState() {
  SoilGrids& g = grids_;
  const SoilModelSettings& s = settings_;
  const int32_t mode = s.storageReadMode;
  if (mode == 1 || mode == 3) {
    ReadStoredState();
    return;
  }

  // cold start
  if (mode == 2) {
    ReadStateGrid(g.groundwaterDistance, s.groundwaterDistanceGrid, gridname::kGroundwaterDistance);
  } else {
    g.groundwaterDistance = NewGrid(0.0);
    Register(s.groundwaterDistanceGrid.fileName, g.groundwaterDistance, nullptr, gridname::kGroundwaterDistance,
             s.groundwaterDistanceGrid.writeCode);
  }
  if (s.pond == 1) {
    if (mode == 2) {
      ReadStateGrid(g.pondingStorage, s.pondingGrid, gridname::kPondingStorage);
    } else {
      g.pondingStorage = NewGrid(0.0);
      Register(s.pondingGrid.fileName, g.pondingStorage, nullptr, gridname::kPondingStorage, s.pondingGrid.writeCode);
    }
  }
  // The order from here on is fixed: the water contents need the geodetic heads, the hydraulic
  // heads need both, and the search for the groundwater level needs the finished water contents.
  g.geodeticHeads = NewStack(0.0);
  ComputeGeodeticHeads();
  Register(s.geodeticHeadsStack.fileName, nullptr, g.geodeticHeads, "geodetic_heads", s.geodeticHeadsStack.writeCode);

  g.theta = NewStack(0.0);
  FillInitialWaterContents();
  Register(s.thetaStack.fileName, nullptr, g.theta, "theta", s.thetaStack.writeCode);

  g.hydraulicHeads = NewStack(0.0);
  FillHydraulicHeads();
  Register(s.hydraulicHeadsStack.fileName, nullptr, g.hydraulicHeads, "hydraulic_heads",
           s.hydraulicHeadsStack.writeCode);

  if (s.heat.On()) {
    if (g.tLowerBoundary == nullptr) ComputeLowerBoundaryTemperature();
    g.soilTemperature = NewStack(0.0);
    RegisterTemperatureStack();
    // The temperature stack holds nothing but zeros so far; the flag records that its start values
    // are still to be set.
    initialTemperaturesPending_ = true;
  }

  g.baseflow = NewGrid(0.0);
  Register(s.baseflowGrid.fileName, g.baseflow, nullptr, gridname::kBaseflow, s.baseflowGrid.writeCode);
  g.groundwaterLevel = NewGrid(0.0);
  Register(s.groundwaterLevelGrid.fileName, g.groundwaterLevel, nullptr, "groundwater_level",
           s.groundwaterLevelGrid.writeCode);
  g.thetaInGwLevel = NewGrid(0.0);
  Register(s.thetaInGwLevelGrid.fileName, g.thetaInGwLevel, nullptr, "Theta_in_GWLEVEL",
           s.thetaInGwLevelGrid.writeCode);
  // This runs last because it writes into the level grids made just above and, except in mode 2,
  // replaces the zeros in the groundwater distance.
  FindInitialGroundwaterLevels();
}

void unsatzonmodellklasse::ReadStoredState() {
  SoilGrids& g = grids_;
  const SoilModelSettings& s = settings_;
  g.theta = ReadStoredStack(s.thetaStack.fileName);
  // The contents are tested before they are registered or used, so a damaged or foreign stack
  // stops the start here.
  RefuseImpossibleWaterContents(s.thetaStack.fileName);
  Register(s.thetaStack.fileName, nullptr, g.theta, "theta", s.thetaStack.writeCode);
  g.geodeticHeads = ReadStoredStack(s.geodeticHeadsStack.fileName);
  Register(s.geodeticHeadsStack.fileName, nullptr, g.geodeticHeads, "geodetic_heads", s.geodeticHeadsStack.writeCode);
  // The heads of active cells are calculated anew from the present elevations and layer
  // thicknesses and overwrite what was read; inactive cells keep the stored values. The file must
  // still be there with the right number of levels.
  ComputeGeodeticHeads();
  g.hydraulicHeads = ReadStoredStack(s.hydraulicHeadsStack.fileName);
  Register(s.hydraulicHeadsStack.fileName, nullptr, g.hydraulicHeads, "hydraulic_heads",
           s.hydraulicHeadsStack.writeCode);
  if (s.heat.On()) {
    if (g.tLowerBoundary == nullptr) ComputeLowerBoundaryTemperature();
    g.soilTemperature = ReadStoredStack(s.heat.temperatureStack.fileName);
    RegisterTemperatureStack();
  }
  ReadStateGrid(g.groundwaterDistance, s.groundwaterDistanceGrid, gridname::kGroundwaterDistance);
  ReadStateGrid(g.groundwaterLevel, s.groundwaterLevelGrid, "groundwater_level");
  ReadStateGrid(g.thetaInGwLevel, s.thetaInGwLevelGrid, "Theta_in_GWLEVEL");
  ReadStateGrid(g.baseflow, s.baseflowGrid, gridname::kBaseflow);
  if (s.pond == 1) ReadStateGrid(g.pondingStorage, s.pondingGrid, gridname::kPondingStorage);
  if (s.pond == 1) CheckStateRange(s.pondingGrid.fileName, g.pondingStorage, 0.0, kLargestStorage);
}

// Hydrostatic equilibrium means that the suction in the middle of a layer equals its height above
// the groundwater table. Layers above the table get the water content for that suction, the others
// their saturated content.
void unsatzonmodellklasse::FillInitialWaterContents() {
  SoilGrids& g = grids_;
  const int32_t mode = settings_.storageReadMode, n = layers_;
  const double p = settings_.iniGwLevel;
  for (int32_t r = 1; r <= geometry_.nrows; ++r)
    for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, geometry_.ncols); c <= cHeld; ++c) {
      if (!IsActiveCell(r, c)) continue;
      const auto type = static_cast<int32_t>(g.soilTypes[r][c]);
      const SoilTableEntry& entry = (*soilTable_)[type];
      const double* thetaSat = profiles_.ThetaSat(type);
      const double* z = g.geodeticHeads[r][c];
      double* theta = g.theta[r][c];
      int32_t layersAbove = 0;
      // The groundwater distance is negative below the surface. With a distance of -1.0 and layers
      // of 0.3, the bottoms at depths 0.3, 0.6 and 0.9 lie above the table and 1.2 does not. Three
      // layers are unsaturated, and the table is moved to the middle of the fourth, at depth 1.05.
      if (mode == 2) {
        while (layersAbove < n && z[0] - z[layersAbove + 1] < -g.groundwaterDistance[r][c]) ++layersAbove;
      } else {
        // The cast cuts off the fraction, so the count is the floor plus 1: 20 layers and p = 2
        // give 9 + 1.4999, hence 10. Comparing with n before the cast caps large values; p = 1
        // gives 20.4999 and so all 20 layers.
        const double value = std::floor(static_cast<double>(n - 1) / p) + 1.4999;
        layersAbove = value >= n ? n : static_cast<int32_t>(value);
      }
      // the table lies in the middle of the first layer below the unsaturated
      // ones, or at the base of the column when every layer lies above it
      const double reference = layersAbove < n ? (z[layersAbove] + z[layersAbove + 1]) * 0.5 : z[n];
      // Index 0 is no layer, but FindInitialGroundwaterLevels reads it as the content above layer
      // 1 when the whole column is saturated, so it needs a value.
      theta[0] = thetaSat[1];
      for (int32_t k = 1; k <= n; ++k) {
        const double middle = (z[k - 1] + z[k]) * 0.5;
        theta[k] = k <= layersAbove ? entry.GetWaterContentFromSuction(k, middle - reference) : thetaSat[k];
      }
    }
}

// This turns the water contents back into suctions and subtracts them from the elevation of the
// layer middle. A middle at 499.85 with a suction of 0.9 gives 498.95, the height of the table.
// Unsaturated layers of a cold start thus share one head, as far as the two table lookups invert
// each other, and no flow is driven between them.
void unsatzonmodellklasse::FillHydraulicHeads() {
  SoilGrids& g = grids_;
  const int32_t n = layers_;
  for (int32_t r = 1; r <= geometry_.nrows; ++r)
    for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, geometry_.ncols); c <= cHeld; ++c) {
      if (!IsActiveCell(r, c)) continue;
      const SoilTableEntry& entry = SoilEntry(r, c);
      const double* z = g.geodeticHeads[r][c];
      const double* theta = g.theta[r][c];
      double* h = g.hydraulicHeads[r][c];
      h[0] = z[0];
      for (int32_t k = 1; k <= n; ++k)
        h[k] = (z[k - 1] + z[k]) * 0.5 - entry.GetSuctionFromWaterContent(k, theta[k]);
    }
}

// The search climbs from layer n - 1 and follows the first connected run of saturated layers to
// its top; layer n itself is not tested. With layers 3 to 5 of 5 saturated, it finds 4, then 3,
// and ends at 2. The level is then 3, the distance z[2] - z[0] and the stored content that of
// layer 2.
void unsatzonmodellklasse::FindInitialGroundwaterLevels() {
  SoilGrids& g = grids_;
  const int32_t mode = settings_.storageReadMode, n = layers_;
  for (int32_t r = 1; r <= geometry_.nrows; ++r)
    for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, geometry_.ncols); c <= cHeld; ++c) {
      if (!IsActiveCell(r, c)) continue;
      const double* thetaSat = profiles_.ThetaSat(static_cast<int32_t>(g.soilTypes[r][c]));
      const double* z = g.geodeticHeads[r][c];
      const double* theta = g.theta[r][c];
      // A level of 0 remains where the search finds no saturated layer.
      g.groundwaterLevel[r][c] = 0.0;
      g.thetaInGwLevel[r][c] = theta[1];
      // Without a find, the table is put at the base of the column. Mode 2 keeps the distance that
      // was read from its file, here and below.
      if (mode != 2) g.groundwaterDistance[r][c] = z[n] - z[0];
      enum { kSearching, kFound, kEnded } state = kSearching;
      for (int32_t k = n - 1; k >= 1; --k) {
        // Once the saturated run has ended, a saturated layer higher up is perched water and must
        // not move the level.
        if (theta[k] > kSaturatedShare * thetaSat[k] && state != kEnded) {
          g.groundwaterLevel[r][c] = k;
          g.thetaInGwLevel[r][c] = theta[k - 1];
          if (mode != 2) g.groundwaterDistance[r][c] = z[k - 1] - z[0];
          state = kFound;
        } else if (state == kFound) {
          state = kEnded;
        } else if (state == kSearching && thetaSat[k] != theta[n]) {
          state = kEnded;
        }
      }
    }
}

// The integral over the root depth is divided by that depth to give the mean content. A root depth
// of 0 would divide by zero, so the content of layer 1 stands in. meanThetaInRootZone receives a
// suction, not a water content: the mean converted with the curve of layer 1.
void unsatzonmodellklasse::ComputeRootZoneMoisture() {
  SoilGrids& g = grids_;
  for (int32_t r = 1; r <= geometry_.nrows; ++r)
    for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, geometry_.ncols); c <= cHeld; ++c) {
      if (!IsActiveCell(r, c)) continue;
      const auto type = static_cast<int32_t>(g.soilTypes[r][c]);
      const double* theta = g.theta[r][c];
      const double root = g.rootDepth[1][r][c];
      const double mean = root > 0.0
                              ? LayerDepthMean(&type, profiles_.Thickness(type), theta, SoilDepthIntegral::kStorage,
                                               root) / root
                              : theta[1];
      g.sb1[r][c] = mean;
      g.meanThetaInRootZone[r][c] = (*soilTable_)[type].GetSuctionFromWaterContent(1, mean);
    }
}

// Glaciers change during the run only when both a mass balance and glacier fractions are present.
// In the other cases the shares stay fixed, and the cell list and subbasin sums are collected once
// here. Without any of the three inputs nothing is set.
void unsatzonmodellklasse::BuildGlacierState() {
  const bool iceFirn = FindGrid(gridname::kStaticGlaciers, true) > 0;
  const bool fractions = FindGrid(gridname::kGlacierizedCells, true) > 0;
  const bool massBalance = FindInput(gridname::kGlacierMassBalance, Need::kOptional) > 0;
  if (!iceFirn && !fractions && !massBalance) return;
  if (massBalance && fractions) {
    dynamicGlaciers_ = true;
    grids_.glacier = Link(gridname::kGlacierizedCells);
    grids_.glacierizedCellsOld = InputGrid(gridname::kGlacierizedCellsOld, Need::kOptional);
    SoilStatisticsName immo = settings_.sb2Statistics;
    const size_t dot = immo.fileName.rfind('.');
    // The suffix goes in front of the extension, or at the end of a name without a dot: "sb2.stat"
    // becomes "sb2_immo.stat".
    immo.fileName.insert(dot == std::string::npos ? immo.fileName.size() : dot, "_immo");
    MakeStatistic("immo", immo,
                  "immobilised or mobilised soil water by glacier resizing 0..profile depth per zone ", 5);
    return;
  }
  // glaciers that stay as they are: the static ones, and the fractions of dynamic glaciers that no snow model
  // grows or shrinks (the snow model off), as the other sub-models read them
  staticGlaciers_ = true;
  grids_.glacier = Link(fractions ? gridname::kGlacierizedCells : gridname::kStaticGlaciers);
  // One record more than there are zones makes an index equal to zoneCount valid.
  glacierRecords_.assign(static_cast<size_t>(subbasins_.zoneCount) + 1, SubbasinGlacierShare{});
  // Only instance 0 gathers the cells and sums; the others keep zeroed records and an unextended
  // cell list.
  if (instance_ != 0) return;
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, geometry_.ncols); c <= cHeld; ++c) {
      if (grids_.zone[r][c] == geometry_.nodata) continue;
      SubbasinGlacierShare& record = glacierRecords_[static_cast<size_t>(SubbasinOf(r, c))];
      const double share = grids_.glacier[r][c];
      if (share <= 0.0) {
        record.unglacierizedSum += 1.0;
      } else {
        glacierCells_.push_back({r, c, SubbasinOf(r, c)});
        record.glacierized = 1;
        record.glacierSum += share;
        // Each cell adds 1 in total to the two sums, for example 0.25 and 0.75, so together they
        // give the number of cells in the subbasin.
        record.unglacierizedSum += 1.0 - share;
      }
    }
}

// The factor 1000 turns metres of water into millimetres: a content of 0.3 in a layer of 0.1 m
// counts 30 mm. The control point must lie in a cell with a valid soil type, which is not tested
// here.
double unsatzonmodellklasse::ControlPointWater() const {
  const int32_t r = settings_.controlRow, c = settings_.controlColumn;
  const double* D = profiles_.Thickness(static_cast<int32_t>(grids_.soilTypes[r][c]));
  double water = 0.0;
  for (int32_t k = 1; k <= layers_; ++k) water += grids_.theta[r][c][k] * D[k] * 1000.0;
  return water;
}

// The ice-free share of a cell counts with its actual water content, the glacierized share with
// the saturated content of the soil.
void unsatzonmodellklasse::MeanSoilWater(double& unglacierized, double& glacierized) const {
  const SoilGrids& g = grids_;
  double a = 0.0, b = 0.0, w1 = 0.0, w2 = 0.0;
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    for (int32_t c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c) {
      if (!(g.zone[r][c] > 0.0) || !IsActiveCell(r, c)) continue;
      // Shares outside 0 to 1 are clamped so that neither part gets a negative weight. Without a
      // glacier grid the share is 0 and the glacierized mean becomes 0.
      const double share = g.glacier != nullptr ? std::clamp(g.glacier[r][c], 0.0, 1.0) : 0.0;
      const double w = g.relCellArea != nullptr ? g.relCellArea[r][c] : 1.0;
      const auto type = static_cast<int32_t>(g.soilTypes[r][c]);
      const double* D = profiles_.Thickness(type);
      const double* thetaSat = profiles_.ThetaSat(type);
      for (int32_t k = 1; k <= layers_; ++k) {
        a += g.theta[r][c][k] * D[k] * (1.0 - share);
        b += thetaSat[k] * D[k] * share;
      }
      // For cells of equal weight 1, both divisors grow by 1 per cell. Both means then refer to
      // all active cells, and WriteModelStartLog can add them to get the total.
      w1 += w * (1.0 - share) + share;
      w2 += w * share + (1.0 - share);
    }
  // without active cells the means are 0, not a division by zero
  unglacierized = w1 > 0.0 ? a / w1 : 0.0;
  glacierized = w2 > 0.0 ? b / w2 : 0.0;
}

// The control-point line is written by every instance with an active control point, the means only
// by instance 0. The text is collected first and appended in one go; a log that cannot be opened
// gives a warning and does not stop the run.
void unsatzonmodellklasse::WriteModelStartLog() {
  std::string text;
  if (controlPoint_.active)
    text += FormatText("soil water content (for control point r=%d c=%d) at model-start: %lf mm\n",
                       settings_.controlRow, settings_.controlColumn, ControlPointWater());
  if (instance_ == 0) {
    double u = 0.0, glacier = 0.0;
    MeanSoilWater(u, glacier);
    text += FormatText("mean soil water content for all cells at model-start: %lf m^3/m^2\n", u + glacier);
    text += FormatText(
        "mean soil water content for unglacierized or only partly unglacierized cells at model-start: %lf "
        "m^3/m^2\n",
        u);
    text += FormatText("mean soil water content for partly or completely glacierized cells at model-start: %lf "
                       "m^3/m^2\n",
                       glacier);
  }
  if (!text.empty() && !AppendModelLog(text))
    *log_ << "WARNING: error opening log-file " << ModelLogName() << DiagnosticsLog::kEndMarker;
}
