#pragma once
// The settings of the soil model as read from its control-file sections:
// [unsatzon_model] (method, switches, output names, control point, storage),
// [heat_transfer], [unsatzon_tuning] and [permafrost], and the parameters of
// each sub-basin. Read once by the soil model's constructor; the column
// solver only reads them.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A statistics file of the section: name and statistics code (a code up to
// 1000 writes no file).
struct SoilStatisticsName {
  std::string fileName;
  int32_t code = 0;
};

// An output grid or stack of the section: file name and write code.
struct SoilGridName {
  std::string fileName;
  int32_t writeCode = 0;
};

// [heat_transfer]; the defaults hold when the section is absent or switched off.
struct HeatTransferSettings {
  int32_t active = 0;  // the switch; on when at least 1
  int32_t method = 0;
  double dTModLowBoundBase = 12.0;        // lower-boundary temperature at elevation 0 (deg C)
  double dTModLapseRate = -0.007;         // K/m
  double dTModCDrySoil = 800.0;           // J/(kg K)
  double dTModRhoDrySoil = 1500.0;        // kg/m3
  double dTModLamDrySoil = 0.58;          // W/(m K)
  double dTModKmin = 1e-10;               // minimum conductivity of frozen soil
  double dTModLamWat = 0.5562;            // W/(m K)
  double dTModLamIce = 2.33;              // W/(m K)
  double dTModCWater = 4187.0;            // J/(kg K)
  double dTModCIce20 = 1940.0;            // J/(kg K) at -20 deg C
  double dTModCIce0 = 2090.0;             // J/(kg K) at 0 deg C
  double dTModLatHeat = 334000.0;         // J/kg
  double dTModRhoWater = 1000.0;          // kg/m3
  double dTModFactor = 1.22;              // temperature-to-suction factor of the frozen-soil tables
  double dTModSEForStat = 0.5;            // unfrozen share that marks the thaw depth
  double dTModShortestStep = 60.0;        // s
  double dTModLongestStep = 1800.0;       // s
  double dTModNFactorFreezing = 1.0;
  double dTModNFactorThawing = 1.0;
  std::string temperatureFile;            // control-point file, output directory prefixed
  SoilStatisticsName thawDepthStatistics; // "temperstatfiles"
  SoilGridName temperatureStack;          // Soil_Temperature_Stack
  SoilGridName thawDepthGrid;             // ThawDepthTMod

  bool On() const { return active >= 1; }
};

struct SoilModelSettings {
  static constexpr int32_t kFixedStep = 2;
  static constexpr int32_t kDynamicStep = 3;

  int32_t method = 0;                   // 2 fixed, 3 dynamic water sub-steps
  int32_t surfaceWaterInteraction = 0;  // 0 off, 1 and 2 two forms of river exchange
  int32_t pond = 0;                     // 1: ponding with max_ponding_storage
  int32_t drainage = 0;                 // 1: tile drainage
  int32_t clay = 0;                     // 1: clay layer
  double clayKsat = 0.0;                // m/s
  double iniGwLevel = 0.0;              // initial groundwater level parameter

  SoilStatisticsName qdrainStatistics, gwstandStatistics, gwnStatistics, sb1Statistics, sb2Statistics,
      rootStatistics, infexStatistics, pondStatistics, qdStatistics, qiStatistics, qbStatistics, qgStatistics,
      gwinStatistics, gwexStatistics, macroStatistics, infiltStatistics, substepsStatistics;

  SoilGridName sb1Grid, sb2Grid, rootGrid, thetaStack, hydraulicHeadsStack, geodeticHeadsStack, qDownStack,
      groundwaterDistanceGrid, thetaInGwLevelGrid, rechargeGrid, groundwaterLevelGrid, drainageFlowGrid,
      saturationGrid, infiltrationExcessGrid, directflowGrid, interflowGrid, baseflowGrid, riverInfiltrationGrid,
      riverExfiltrationGrid, pondingGrid, capillarUpriseGrid, percolationGrid, macroporeGrid, irrigationGrid,
      substepsGrid;

  // control point (0 0 = none) and its files, output directory prefixed
  int32_t controlRow = 0;
  int32_t controlColumn = 0;
  int64_t controlPointLine = 0;  // of the preprocessed control file
  std::string qBottomFile, thetaFile, hhydFile, otherDataFile, etrDetailFile, interflowFile;

  int32_t storageReadMode = 0;
  // "[unsatzon_model] storage read mode 7 (control file valley.ini, line 525)", for an entry about the states it reads
  std::string storageReadModePlace;
  std::string storageFileName;  // the configured name with "_" and the instance number
  bool StartsFromStates() const { return storageReadMode == 1 || storageReadMode == 3; }

  double minimumDynamicStep = 0.0;  // s, method 3 only

  // [unsatzon_tuning]
  double maxError = 1e-5;
  double maxIterations = 100.0;

  // [permafrost]
  double reducedKsat = 1e-9;  // m/s

  HeatTransferSettings heat;

  bool HasControlPoint() const { return controlRow > 0; }
};

// Per-sub-basin parameters, indexed by the row of the soil model's zone
// table from 1 (element 0 unused).
struct SubbasinParameters {
  std::vector<double> code;
  std::vector<double> kelsqd;                   // recession constant of direct flow, minutes
  std::vector<double> kelsqi;                   // recession constant of interflow, minutes
  std::vector<double> drainageDensity;          // channel network density
  std::vector<double> inverseBaseflowRecession; // 1 / kelsqlat, 0 for none
  std::vector<double> maxBaseflow;
  std::vector<double> snowRunoffFraction;       // surface-runoff fraction of snowmelt

  void Resize(int32_t subbasins) {
    for (std::vector<double>* v : {&code, &kelsqd, &kelsqi, &drainageDensity, &inverseBaseflowRecession,
                                   &maxBaseflow, &snowRunoffFraction})
      v->assign(static_cast<size_t>(subbasins) + 1, 0.0);
  }

  // A cell's baseflow by the recession law of its sub-basin b, Q0 · exp(d / kelsqlat)
  // at the groundwater distance d (negative below the surface, so it falls as
  // the table sinks), over `divisor`. Where the groundwater model or an
  // external model's table sets the baseflow, it is theirs and left alone.
  void ApplyRecessionBaseflow(double& baseflow, size_t b, double d, bool groundwaterModel, bool externalTable,
                              double divisor = 1.0) const {
    if (groundwaterModel || externalTable) return;
    baseflow = maxBaseflow[b] * std::exp(inverseBaseflowRecession[b] * d) / divisor;
  }
};
