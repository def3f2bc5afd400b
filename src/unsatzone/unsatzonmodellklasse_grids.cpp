// The soil model's grids: links to the grids of other modules, its own
// grids and statistics files, the control-point files, the progress text
// and the soil-table completion for heat transfer.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/HydrologicResponseUnit.h"
#include "files/OutputFile.h"
#include "files/RunFiles.h"
#include "core/StoredSpans.h"
#include "core/SubmodelSections.h"
#include "evapotranspiration/EvapotranspirationGridNames.h"
#include "io/StatisticsTable.h"
#include "meteo/MeteoGridNames.h"
#include "setup/IrrigationTable.h"
#include "setup/SetupGridNames.h"
#include "snow/SnowGridNames.h"
#include "surface/SurfaceGridNames.h"
#include "tables/LanduseTable.h"
#include "tables/MultilayerLanduseTable.h"
#include "tables/SoilTable.h"
#include "tables/TablesGridNames.h"
#include "unsatzone/unsatzonmodellklasse.h"
#include "unsatzone/UnsatzoneGridNames.h"

namespace {
// Prepares the memory and files the soil model works on before its time steps. Input grids of
// other modules are linked first, and a missing optional one stays a null pointer. The model's own
// grids are then created, registered by name and given start values derived from those links, so
// the linking has to come first. Statistics, control-point files and the progress text depend on
// the same pointers and settings. The remaining methods fill gaps in the soil table for heat
// transfer and tie the members of hydrologic response units to their master cells.
constexpr double kRadiansPerDegree = 3.141592653 / 180.0;
constexpr double kMetresToMillimetres = 1000.0;
}  // namespace

// Fills grids_ with pointers to data other modules made. Several options are passed on purely as
// pointers: a switched-off pond, drainage or clay option is not linked here, and later methods
// test the pointer instead of the setting.
void unsatzonmodellklasse::LinkInputGrids() {
  SoilGrids& g = grids_;
  landuseLayers_ = multilayer_ != nullptr ? multilayer_->LayerCount() : 1;
  const int32_t L = landuseLayers_;
  const auto layer = [](const char* base, int32_t l) { return std::string(base) + std::to_string(l); };
  // One slot more than there are layers, so that the layer number is the index. Slot 0 stays null
  // in the vectors filled by the next loop; only the two transpiration vectors use it.
  for (std::vector<Matrix>* v : {&g.landuse, &g.rootDepth, &g.vegetationCoverage, &g.leafAreaIndex,
                                 &g.canopyResistance, &g.interceptResistance, &g.roughnessLength,
                                 &g.potTranspiration, &g.realTranspiration})
    v->assign(static_cast<size_t>(L) + 1, nullptr);
  for (int32_t l = 1; l <= L; ++l) {
    const auto i = static_cast<size_t>(l);
    g.landuse[i] = Link(layer(gridname::kLanduse, l));
    g.rootDepth[i] = Link(layer(gridname::kRootDepth, l));
    g.vegetationCoverage[i] = Link(layer(gridname::kVegetationCoverage, l));
    g.leafAreaIndex[i] = Link(layer(gridname::kLeafAreaIndex, l));
    g.canopyResistance[i] = Link(layer(gridname::kSurfaceCanopyResistance, l));
    g.interceptResistance[i] = Link(layer(gridname::kSurfaceInterceptionResistance, l));
    g.roughnessLength[i] = Link(layer(gridname::kRoughnessLength, l));
  }
  // Starts at 0, unlike the loop above: with three land use layers, four potential and four real
  // transpiration grids are looked up, with the name endings 0 to 3. The real ones ask for write
  // access.
  for (int32_t l = 0; l <= L; ++l) {
    g.potTranspiration[static_cast<size_t>(l)] = InputGrid(layer(gridname::kPotentialTranspiration, l));
    g.realTranspiration[static_cast<size_t>(l)] =
        InputGrid(layer(gridname::kRealTranspiration, l), Need::kRequired, Access::kReadWrite);
  }
  g.surfaceEvaporationResistance = Link(gridname::kSurfaceEvaporationResistance);
  g.albedo = Link(gridname::kAlbedo);
  g.potentialEvaporation = InputGrid(gridname::kPotentialEvaporation);
  // Looked up by index and not by pointer, because the store entry also tells which module owns
  // the grid, and that decides who clears the sums.
  const int32_t realEvaporation = FindInput(gridname::kRealEvaporation, Need::kRequired, Access::kReadWrite);
  g.realEvaporation = (*store_)[realEvaporation].data;
  // the soil model only adds to these sums; their maker clears them
  clearsRealEvapotranspiration_ = (*store_)[realEvaporation].owner != section::kEvapotranspiration;
  g.slopeAngle = Link(gridname::kSlopeAngle);
  g.soilTypes = Link(gridname::kSoilTypes);

  g.gwStorageCoeff1 =
      InputGrid(std::string(gridname::kAquiferStorageCoefficient) + "1", Need::kOptional, Access::kReadWrite);
  g.gwKx1 = LinkOptional(std::string(gridname::kAquiferConductivityX) + "1");
  g.gwKy1 = LinkOptional(std::string(gridname::kAquiferConductivityY) + "1");

  if (settings_.pond == 1) {
    // Write access is needed because the values are converted in place: 0.05 m becomes 50 mm. Only
    // instance 0 converts, and cells without a zone keep their value. Converting the same grid a
    // second time would multiply it by 1000 again.
    g.maxPondingStorage = InputGrid(gridname::kMaxPondingStorage, Need::kRequired, Access::kReadWrite);
    // given in m, used in mm
    if (instance_ == 0)
      for (int32_t r = firstRow_; r <= lastRow_; ++r)
        for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, geometry_.ncols); c <= cHeld; ++c)
          if (g.zone[r][c] != geometry_.nodata) g.maxPondingStorage[r][c] *= kMetresToMillimetres;
    // Has to follow the conversion, since the other instances do not scale the values themselves.
    DistributeGrid(RequireGrid(gridname::kMaxPondingStorage), g.maxPondingStorage);
  }
  if (settings_.drainage == 1) {
    g.drainageDepth = Link("drainage_depth");
    g.drainageDistance = Link("drainage_distance");
  }
  if (settings_.clay == 1) g.clayDepth = Link("clay_depth");
  g.snowstorageSolid = InputGrid(gridname::kSolidSnowStorage, Need::kOptional);
  g.flowTimes = LinkOptional(gridname::kFlowTimes);
  if (g.flowTimes == nullptr)
    *log_ << "INFO: \n------------------------------------------------------------------------\n\nWarning! There "
             "was no flow travel time grid for surface runoff read in\nAll surface runoof will be routed "
             "immediately to the outlet of the sub-basin\n(except the effects of a linear reservoir).\nA flow "
             "travel time grid may be created by MORLINT, writing the\nflow travel times for each grid cell to the "
             "sub basins outlet in secounds\nwhich are reclassified into model time steps in Kavro.\n\n--------"
             "----------------------------------------------------------------\n"
          << DiagnosticsLog::kEndMarker;
  if (settings_.heat.On()) {
    g.temperature = Link(gridname::kTemperature);
    g.tLowerBoundary = LinkOptional("T_Lower_Boundary_Condition");
    g.heatFluxLowerBoundary = LinkOptional("HeatFlux_Lower_Boundary_Condition");
  }
  // The codes are linked for later use as indices into the irrigation table. The ratio grid may be
  // missing; RegisterOwnGrids then supplies one filled with 1.0.
  if (irrigation_ != nullptr) {
    g.irrigationCodes = Link(gridname::kIrrigationCodes);
    g.etr2etp = LinkOptional(gridname::kEtrToEtpRatio);
  }
  // Two grids can serve as the source of direct flow. The direct runoff grid has priority, and the
  // surface storage grid stands in when it is absent. The flag records that second case, so that
  // users of the pointer can tell which quantity they read. If neither exists, the pointer is null
  // and the flag false.
  g.directFlowSource = InputGrid(gridname::kDirectRunoffSiltingUp, Need::kOptional);
  g.directFlowFromSurfaceStorage = false;
  if (g.directFlowSource == nullptr) {
    g.directFlowSource = LinkOptional(gridname::kSurfaceStorageSiltingUp);
    g.directFlowFromSurfaceStorage = g.directFlowSource != nullptr;
  } else {
    // the surface routing leaves its water here between the soil sub-steps
    g.surfaceStorage = LinkOptional(gridname::kSurfaceStorageSiltingUp);
  }
}

// Opens the statistics file kept under the key and writes its header. The header needs the writer,
// so Open has to come first. The entry stays in statistics_, where FinishRun finds it again to
// finish the writer, so a new statistic needs a key of its own.
ZoneStatisticFile& unsatzonmodellklasse::MakeStatistic(const std::string& key, const SoilStatisticsName& name,
                                                       const std::string& description, int32_t digits) {
  ZoneStatisticFile& s = statistics_[key];
  std::string fileName = name.fileName;
  s.Open(StatisticsContext(), subbasins_.records.data(), subbasins_.zoneCount, name.code, digits, fileName);
  s.writer->WriteHeader(description, name_, *statisticsTable_, StatisticsTable::kUsable);
  return s;
}

// Makes the statistics that depend on settings alone. Those for drainage and ponding follow in
// RegisterOwnGrids, because they depend on whether the input grids were linked.
void unsatzonmodellklasse::CreateStatistics() {
  const SoilModelSettings& s = settings_;
  MakeStatistic("GWSTAND", s.gwstandStatistics, "groundwater level [m below surface] (GWSTAND)", 5);
  MakeStatistic("GWN", s.gwnStatistics, "groundwater recharge per zone [mm] (GWN)", 5);
  MakeStatistic("SB_1_", s.sb1Statistics, "rel. soil moisture 0..root depth per zone ", 5);
  MakeStatistic("SB_2_", s.sb2Statistics, "abs. soil moisture 0..profile depth per zone ", 5);
  MakeStatistic("ROOT", s.rootStatistics, "root depth [mm per zone] ", 5);
  MakeStatistic("INFEX", s.infexStatistics, "Infiltration excess [mm per zone]  ", 5);
  MakeStatistic("QD", s.qdStatistics, "direct discharge [mm per Zone] (QD)", 6);
  MakeStatistic("QI", s.qiStatistics, "Interflow [mm per zone]", 6);
  MakeStatistic("QB", s.qbStatistics, "base flow [mm per Zone]", 6);
  MakeStatistic("Qg", s.qgStatistics, "total runoff [mm per zone] (sum of QB, QI und QD)", 6);
  MakeStatistic("MACRO", s.macroStatistics, "macropore_infiltration_per_zone_[mm] ", 6);
  MakeStatistic("INFILT", s.infiltStatistics, "total_infiltration_per_zone_[mm] ", 6);
  // The same condition guards the grid numberOfSubsteps in RegisterOwnGrids; change both together.
  if (s.method == SoilModelSettings::kDynamicStep)
    MakeStatistic("SUBSTEPS", s.substepsStatistics, "Number_of_Substeps_per_Time_Step[-] ", 6);
  if (s.heat.active != 0) MakeStatistic("temper", s.heat.thawDepthStatistics, "soil thaw depth [m] ", 5);
}

// Needs the links from LinkInputGrids and filled geodetic heads, because several start values are
// computed from them here. The loops run over the held cells of all rows, not just from firstRow_
// to lastRow_.
void unsatzonmodellklasse::RegisterOwnGrids() {
  SoilGrids& g = grids_;
  const SoilModelSettings& s = settings_;
  const int32_t nrows = geometry_.nrows, ncols = geometry_.ncols;
  const double nodata = geometry_.nodata;
  // Creates a grid filled with the start value and registers it under its internal name, with the
  // file name and write code from the settings.
  const auto own = [&](Matrix& target, const SoilGridName& name, const char* internal, double value = 0.0) {
    target = NewGrid(value);
    Register(name.fileName, target, nullptr, internal, name.writeCode);
  };
  // For grids without settings of their own: the internal name doubles as the file name and the
  // write code is 0.
  const auto plain = [&](Matrix& target, const char* internal, double value = 0.0) {
    own(target, SoilGridName{internal, 0}, internal, value);
  };

  // Stored fluxes are taken over if there are any for this name and layer count; otherwise the
  // stack starts at zero. It is registered as a stack, which is why the single-grid argument is
  // null.
  g.qDown = StoredLayerFluxes(s.qDownStack.fileName, layers_);
  if (g.qDown == nullptr) g.qDown = NewStack(0.0);
  Register(s.qDownStack.fileName, nullptr, g.qDown, "q_down", s.qDownStack.writeCode);
  plain(g.qDownExt, gridname::kQDownExt);
  plain(g.drainableGroundwater, gridname::kDrainableGroundwater);
  own(g.sb1, s.sb1Grid, gridname::kRootZoneMoisture);
  plain(g.meanThetaInRootZone, gridname::kMeanThetaInRootZone);
  if (irrigation_ != nullptr) {
    own(g.irrigationAmounts, s.irrigationGrid, gridname::kIrrigationAmounts);
    plain(g.maxPumping, gridname::kMaxPumping);
    plain(g.sbLow, gridname::kIrrigationLowerMoisture);
    plain(g.sbHigh, gridname::kIrrigationUpperMoisture);
    for (int32_t r = 1; r <= nrows; ++r)
      for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c) {
        // This test also protects the table lookups below: a nodata code must not be used as an
        // index. Both limits get nodata, so a cell without irrigation never has just one of them.
        if (!IsActiveCell(r, c) || g.irrigationCodes[r][c] == nodata) {
          g.sbLow[r][c] = g.sbHigh[r][c] = nodata;
          continue;
        }
        const IrrigationTableEntry& type = (*irrigation_)[static_cast<int32_t>(g.irrigationCodes[r][c])];
        const SoilTableEntry& soil = SoilEntry(r, c);
        // a soil of one layer has no second horizon to look at
        const int32_t horizon = std::min(2, soil.LayerCount);
        // Method 4 takes the suction of the wet limit from the land use in the first layer, the
        // other methods from the irrigation type. Both limits are then turned from suction into
        // water content with the same soil horizon: the second, or the first if the soil has only
        // one.
        const double wet =
            type.method == 4 ? (*landuse_)[static_cast<int32_t>(g.landuse[1][r][c])].GetHReduDry() : type.psi_wet;
        g.sbLow[r][c] = soil.GetWaterContentFromSuction(horizon, type.psi_dry);
        g.sbHigh[r][c] = soil.GetWaterContentFromSuction(horizon, wet);
      }
    // A ratio of 1 everywhere replaces the missing input, so the pointer is set whenever
    // irrigation is on. It is registered under the name that LinkInputGrids looked for.
    if (g.etr2etp == nullptr) {
      g.etr2etp = NewGrid(1.0);
      Register("", g.etr2etp, nullptr, gridname::kEtrToEtpRatio, 0);
    }
  }
  ComputeRootZoneMoisture();

  plain(g.gwTableExtern, "GWTableExtern", 0.0);
  for (int32_t r = 1; r <= nrows; ++r)
    for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c)
      g.gwTableExtern[r][c] = 0.0;
  plain(g.balance, "Balance", 0.0);
  for (int32_t r = 1; r <= nrows; ++r)
    for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c)
      g.balance[r][c] = 0.0;
  // The stored value is the slope angle times pi/180: a slope of 45 is held as about 0.785.
  // Inactive cells keep 0.
  plain(g.tangensBeta, "tangens_beta");
  for (int32_t r = 1; r <= nrows; ++r)
    for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c)
      if (IsActiveCell(r, c)) g.tangensBeta[r][c] = g.slopeAngle[r][c] * kRadiansPerDegree;
  own(g.sb2, s.sb2Grid, "SB_2_grid");
  own(g.macroporeInfiltration, s.macroporeGrid, "macropore_infiltration");
  if (s.method == SoilModelSettings::kDynamicStep) own(g.numberOfSubsteps, s.substepsGrid, "number_of_substeps");
  own(g.rootGrid, s.rootGrid, "ROOTgrid");
  own(g.groundwaterRecharge, s.rechargeGrid, gridname::kGroundwaterRecharge);
  own(g.capillarUprise, s.capillarUpriseGrid, "Capillar_Uprise");
  own(g.percolation, s.percolationGrid, "Percolation");
  own(g.directflow, s.directflowGrid, gridname::kDirectflow);
  own(g.interflow, s.interflowGrid, gridname::kInterflow);
  own(g.infiltrationExcess, s.infiltrationExcessGrid, "infiltration_excess");
  plain(g.totalInfiltration, "total_infiltration");
  own(g.infiltrationSaturation, s.saturationGrid, "infiltration_saturation");

  if (s.heat.On()) {
    // Exists only if both conductivity grids were linked, so users must expect a null pointer.
    // Each active cell starts with the whole height of its profile: heads of 500 at the surface
    // and 490 at the lowest layer's bottom give 10.
    if (g.gwKx1 != nullptr && g.gwKy1 != nullptr) {
      plain(g.frozenSoilInGroundwater, gridname::kFrozenSoilInGroundwater);
      for (int32_t r = 1; r <= nrows; ++r)
        for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c)
          if (IsActiveCell(r, c))
            g.frozenSoilInGroundwater[r][c] = g.geodeticHeads[r][c][0] - g.geodeticHeads[r][c][layers_];
    }
    own(g.thawDepthTMod, s.heat.thawDepthGrid, gridname::kThawDepthTMod);
  }
  if (g.drainageDepth != nullptr) {
    own(g.drainageFlow, s.drainageFlowGrid, "drainage_flow");
    plain(g.drainageLevel, "drainage_level");
    for (int32_t r = 1; r <= nrows; ++r)
      for (int32_t c = StoredSpans::FirstHeld(r), cHeld = StoredSpans::LastHeld(r, ncols); c <= cHeld; ++c) {
        if (!IsActiveCell(r, c)) continue;
        // The small deduction keeps a drain that lies just under a layer boundary in the layer
        // above it. It also means that depths up to 0.01, and negative ones, count as no drain and
        // get level 0.
        const double d = g.drainageDepth[r][c] - 0.01;
        if (d <= 0.0) {
          g.drainageLevel[r][c] = 0.0;
          continue;
        }
        // drains below the profile lie in its lowest layer
        const double* z = g.geodeticHeads[r][c];
        // Goes down until the layer's bottom is at least as deep as the drain. With layers of 0.5
        // and a drain at 1.2, d is 1.19: the bottoms at 0.5 and 1.0 are too high, the one at 1.5
        // is not, so the level is 3.
        int32_t k = 1;
        while (k < layers_ && z[0] - z[k] < d) ++k;
        g.drainageLevel[r][c] = k;
      }
    MakeStatistic("QDRAIN", s.qdrainStatistics, "drainage discharge [mm per zone] (QDRAIN)", 5);
  }
  if (g.maxPondingStorage != nullptr)
    MakeStatistic("POND", s.pondStatistics, "ponding water storage content [mm per zone]  ", 5);
}

// At most the instance whose number stands in mpiRegions at the control cell creates the files.
// The others leave with the point inactive, which later keeps FinishRun from reporting its water
// content.
void unsatzonmodellklasse::CreateControlPointFiles() {
  const SoilModelSettings& s = settings_;
  if (!s.HasControlPoint()) return;
  // a point outside the held cells is outside the catchment
  if (grids_.mpiRegions == nullptr ||
      StoredSpans::Of(grids_.mpiRegions)
              .ValueOr(grids_.mpiRegions, s.controlRow, s.controlColumn, geometry_.nodata) != instance_) {
    // one instance computes every cell: the point lies outside the catchment, and its files would be missing unseen
    WarnControlPointOutside(s.controlPointLine, s.controlRow, s.controlColumn,
                            "none of its files (" + s.qBottomFile + ", " + s.thetaFile + ", ...) is written");
    return;
  }
  ControlPointOutput& p = controlPoint_;
  p.active = true;
  const int32_t n = layers_, L = landuseLayers_;
  const std::string head = "YY\tMM\tDD\tHH\t";
  const auto create = [&](ControlPointBuffer& buffer, const std::string& fileName, int32_t values,
                          const std::string& header, const char* failure) {
    // The quantity for messages is cut out of the header, between the date columns and the first
    // bracket: "hhyd" from "hhyd[12][7]". A header must therefore begin with head and contain a
    // bracket.
    const std::string quantity = header.substr(head.size(), header.find('[') - head.size());
    int error = 0;
    if (!buffer.Create(*log_, fileName, "the soil model's control point (" + quantity + ")", values, header, &error))
      ThrowFatal(*log_, kControlPointFile, failure, "\n", fileName, " (", FailureReason(error), ")");
  };
  const std::string point = "[" + std::to_string(s.controlRow) + "][" + std::to_string(s.controlColumn) + "]";
  // Labels run from the given layer to the last one; with three layers and a start of 1 they are
  // [1], [2] and [3], each followed by a tab. Only the evaporation file starts at 0.
  const auto layerLabels = [&](int32_t from) {
    std::string text;
    for (int32_t k = from; k <= n; ++k) text += "[" + std::to_string(k) + "]\t";
    return text + "\n";
  };
  create(p.hhyd, s.hhydFile, n + 1, head + "hhyd" + point + layerLabels(1),
         "error opening file for hydraulic head (single point) \n-> check disk space or user rights");
  std::string other = head + "otherdata" + point +
                      "QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\tACT_POND\tINFEX\tGWST\t"
                      "GWLEVEL\tROOT" +
                      "\tAlbedo\tRSE";
  // Six labels per land use layer, matched by the factor 6 in the value count passed below. A
  // label added here needs that factor raised as well.
  for (int32_t l = 1; l <= L; ++l) {
    const std::string i = std::to_string(l);
    other += "\tLAI_" + i + "\tVCF_" + i + "\tRSC_" + i + "\tRSI_" + i + "\tROOT_" + i + "\tZ0_" + i;
  }
  create(p.otherData, s.otherDataFile, 6 * L + 19, other + "\n",
         "error opening file for other detail data (single point) \n-> check disk space or user rights");
  create(p.theta, s.thetaFile, n + 1, head + "theta" + point + layerLabels(1),
         "error opening file for soil theta (single point) \n-> check disk space or user rights");
  create(p.qBottom, s.qBottomFile, n + 1, head + "q_bottom" + point + layerLabels(1),
         "error opening file for fluxes at the layer bottoms (single point) \n-> check disk space or user rights");
  create(p.etrDetail, s.etrDetailFile, n + 1,
         head + "etr" + point + "(etr[0] is evaporation from first layer)" + layerLabels(0),
         "error opening file for transpiration/evaporation per layer (single point) \n-> check disk space or user "
         "rights");
  create(p.interflow, s.interflowFile, n + 1, head + "interflow_per_layer" + point + layerLabels(1),
         "error opening file for interflow (single point) \n-> check disk space or user rights");
  if (s.heat.On())
    create(p.temperature, s.heat.temperatureFile, n + 1, head + "temper" + point + layerLabels(1),
           "error opening file for soil temperatures (single point details) \n-> check disk space or user rights");
}

// Must run after LinkInputGrids, since most marks depend on linked pointers. With a flow time grid
// and irrigation the text begins "+ft,+ir,".
void unsatzonmodellklasse::BuildProgressText() {
  std::string& t = progressText_;
  t.clear();
  if (grids_.flowTimes != nullptr) t += "+ft,";
  if (irrigation_ != nullptr) t += "+ir,";
  if (settings_.surfaceWaterInteraction == 1)
    t += "+srf1";
  else if (settings_.surfaceWaterInteraction > 1)
    t += "+srf2,";
  if (grids_.drainageDepth != nullptr) t += "+dr,";
  if (grids_.clayDepth != nullptr) t += "+cl,";
  if (grids_.maxPondingStorage != nullptr) t += "+po,";
}

// Completes the entries of the soil table in place. A negative value means that none was given and
// is replaced by the default from the heat settings; a zero counts as given and stays.
void unsatzonmodellklasse::PrepareSoilTableForHeat() {
  const HeatTransferSettings& h = settings_.heat;
  for (int32_t s = 1; s <= soilTable_->Count(); ++s) {
    SoilTableEntry& entry = (*soilTable_)[s];
    const auto fill = [](std::vector<double>& values, double byDefault) {
      for (double& v : values)
        if (v < 0.0) v = byDefault;
    };
    fill(entry.DryHeatCapacity, h.dTModCDrySoil);
    fill(entry.DryDensity, h.dTModRhoDrySoil);
    fill(entry.DryThermalConduct, h.dTModLamDrySoil);
    // The conductivity and its logarithm are replaced together so that they keep matching. A
    // default of zero or less has no logarithm, so a fixed value takes its place.
    if (entry.KMinFrozenSoil < 0.0) {
      entry.KMinFrozenSoil = h.dTModKmin;
      entry.LogKMinFrozenSoil = h.dTModKmin > 0.0 ? std::log(h.dTModKmin) : -27.631;
    }
    // Comes last, when the defaults of this entry are already filled in.
    for (int32_t k = 1; k <= entry.LayerCount; ++k) entry.BuildFrozenSoilTables(k, h.dTModFactor);
  }
}

// Grids that are already linked are kept. The check stops the run at the first bad cell, so later
// code can use a unit number as an index without testing it.
void unsatzonmodellklasse::LinkResponseUnits() {
  if (hruMode_ == 0) return;
  if (grids_.hydrologicResponseUnits == nullptr) grids_.hydrologicResponseUnits = Link(gridname::kResponseUnits);
  if (grids_.masterHydrologicResponseUnits == nullptr)
    grids_.masterHydrologicResponseUnits = Link(gridname::kMasterResponseUnits);
  // every cell copies its unit's master cell each sub-step: check the units once here
  const Matrix units = grids_.hydrologicResponseUnits;
  const Matrix masters = grids_.masterHydrologicResponseUnits;
  // Without a list the count is 0, so the first member cell found ends the run with the error
  // below.
  const size_t count = hruList_ != nullptr ? hruList_->Count() : 0;
  for (int32_t r = firstRow_; r <= lastRow_; ++r)
    for (int32_t c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c) {
      // Nodata in the master grid marks a member, which depends on another cell. Masters compute
      // their own column and need no check.
      if (!IsActiveCell(r, c) || masters[r][c] != geometry_.nodata) continue;
      const double unit = units[r][c];
      // Tested before the list is accessed; units count from 1 up to and including the list's
      // size.
      bool valid = unit >= 1.0 && unit <= static_cast<double>(count);
      if (valid) {
        const HydrologicResponseUnit& u = (*hruList_)[static_cast<size_t>(unit)];
        valid = u.row >= 1 && u.row <= geometry_.nrows && u.col >= 1 && u.col <= geometry_.ncols;
      }
      if (!valid)
        ThrowFatal(*log_, kHruOutsideList, "in ", name_, ": the cell row ", r, ", column ", c, " of ",
                   "HydrologicResponseUnits", " holds the unit ", unit, ", which is not one of the ",
                   static_cast<long>(count), " hydrologic response units of [SpinUp] (or its master cell lies "
                   "outside the grid)");
    }
}

// Belongs after LinkResponseUnits, which has checked the units, and after the masters have
// received their own start state.
void unsatzonmodellklasse::StartMembersFromMasters() {
  if (hruMode_ == 0) return;
  // a member holds its master's state from the start, as it does after every sub-step: its own cold start
  // would be water the run never computes
  CopyHruMasterState();
}

// A member carries its master's water contents, so they have to be read with the master's soil
// profile. If a member belongs to a unit whose master is at row 2, column 5, the soil type of that
// cell is returned, whatever the member's own soil is. The unit number is not tested here;
// LinkResponseUnits has done that for active cells.
int32_t unsatzonmodellklasse::ColumnSoilType(int32_t row, int32_t column) const {
  const Matrix masters = grids_.masterHydrologicResponseUnits;
  if (hruMode_ != 0 && masters != nullptr && masters[row][column] == geometry_.nodata) {
    const HydrologicResponseUnit& unit = (*hruList_)[static_cast<size_t>(grids_.hydrologicResponseUnits[row][column])];
    return static_cast<int32_t>(grids_.soilTypes[unit.row][unit.col]);
  }
  return static_cast<int32_t>(grids_.soilTypes[row][column]);
}
