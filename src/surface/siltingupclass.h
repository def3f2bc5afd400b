#pragma once
// Silting-up of the soil surface by rain energy: each step the infiltration
// capacity of the surface falls with the energy of the rain on the uncovered
// soil since the last rain pause, the faster the more recently the soil was
// tilled; the water reaching the surface is split into what may infiltrate
// (left in the water-input grid) and the runoff of the silted surface
// ("DirectRunoffSiltingUp"). Method 3 takes its formulas from the control file.
//
// Files: set-up and end (siltingupclass.cpp), the user formulas
// (_expressions), the time step (_step).
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/ModelDomain.h"
#include "base/StepDate.h"
#include "core/CoreGridNames.h"
#include "core/SubmodelLinks.h"
#include "core/SubmodelSections.h"
#include "meteo/MeteoGridNames.h"
#include "surface/SurfaceGridNames.h"
#include "core/ZoneBlockSums.h"
#include "core/teilmodellklasse.h"
#include "io/zonalstatistic.h"
#include "surface/ExpressionProgram.h"
#include "surface/SiltingUpKernel.h"

class siltingupclass : public teilmodellklasse {
 public:
  // What it takes from the other sub-models and offers them (see the application's wiring table).
  static constexpr Water kWater = Water::kKept;
  static constexpr HandOff Inputs[] = {
      // it leaves in it what may infiltrate
      {"water reaching the ground grid", "grid", gridname::kPrecipitation, "mm", Reach::kHanded, true},
      // the water left on the surface, a variable grid of the set-up; the surface routing's sub-steps,
      // which leave their water in it, come after this one's step
      WritesGrid("", gridname::kSurfaceStorageSiltingUp),
      ReadsRewritten(section::kSurfaceRouting, gridname::kSurfaceStorageSiltingUp, Sees::kStepBefore),
      // present when the surface routing runs
      ReadsGrid(section::kSurfaceRouting, gridname::kSurfaceRoutingWeights),
      ReadsGrid(section::kInterception, gridname::kTracerFlux),
      ReadsGrid(section::kSnow, gridname::kTracerFlux),
      ReadsGrid(section::kIrrigation, gridname::kTracerFlux)};
  static constexpr HandOff Outputs[] = {{"none", "", "", ""}};
  std::span<const HandOff> DeclaredInputs() const override { return Inputs; }

  static constexpr int32_t kGlacierActive = 2;
  static constexpr int32_t kRainPauseTable = 10;
  static constexpr int32_t kNoOpeningBracket = 400;
  static constexpr int32_t kNoClosingBracket = 401;
  static constexpr int32_t kNoExpressions = 402;
  static constexpr int32_t kFormulaFailed = 403;
  enum Grid { kDisposition, kRainPause, kKineticEnergy, kTillageTime, kDirectRunoff, kGridCount };

  // Reads "[SiltingUpModel]" (a missing section switches the model off);
  // a failure throws its code after freeing what it made.
  siltingupclass(DiagnosticsLog& log, const std::string& section, const SubmodelSettings& settings);
  ~siltingupclass() override;

  void LinkWaterInput(bool interceptionFirst);
  // The water reaching the ground as the application chose it.
  void SetWaterInput(Matrix grid);
  void InitTracers(int32_t count, const tracer_info_table* table, StatisticsTable* statistics,
                   int32_t statisticsSize) override;
  void FinishTracers() override;
  void RunStep(const StepDate& date) override;
  void FlushOutputs();
  void Release() override;

  // --- read access for tests
  int32_t Method() const { return method_; }
  const siltingup::Parameters& FormulaParameters() const { return parameters_; }
  double MinimumRainPause(int32_t subbasin) const { return minimumRainPause_[static_cast<size_t>(subbasin)]; }
  const std::vector<std::string>& Expressions() const { return expressions_; }
  Matrix GridOf(Grid g) const { return grids_[g]; }
  Matrix WaterInput() const { return waterInput_; }
  // The water reaching the ground and what the surface routing left on the
  // surface in, the water passed on to the soil and as direct runoff out;
  // the surface water waits here from the routing's step to this one's.
  bool AccountWater(const WaterScale& scale, bool start, WaterAccount& account) override;
  // the statistic of kDisposition or kDirectRunoff (null for the other grids)
  const zonalstatistic* StatisticOf(Grid g) const {
    const StatisticsFile* f =
        g == kDisposition ? &dispositionStatistics_ : g == kDirectRunoff ? &directRunoffStatistics_ : nullptr;
    return f ? f->writer.get() : nullptr;
  }

 private:
  struct StatisticsFile : ZoneStatisticFile {
    std::string fileName;
    int32_t code = 0;
  };
  // what one thread needs for the formulas of method 3
  struct FormulaWorkspace {
    std::vector<double> values;
    std::vector<uint8_t> defined;
    int64_t failureKey = -1;  // row and column of this thread's earliest failure
    std::string failureText;  // the message of that failure
    std::string formulaText;  // the message of the formula that failed last
    bool Load(const ExpressionInstruction& in, const ExpressionProgram&, double& v) const {
      if (!defined[static_cast<size_t>(in.slot)]) return false;
      v = values[static_cast<size_t>(in.slot)];
      return true;
    }
    void Store(const ExpressionInstruction& in, const ExpressionProgram&, double v) {
      values[static_cast<size_t>(in.slot)] = v;
      defined[static_cast<size_t>(in.slot)] = 1;
    }
  };
  // per land-use entry, for the day of the step
  struct DayTerms {
    std::vector<double> tillageTime;    // TSBB
    std::vector<double> tillageFactor;  // TSBB^H, the disposition's factor of the tillage time
    std::vector<uint8_t> tills;         // the entry has tillage days
    std::vector<double> residue;        // the residue coverage where all cells share it
    std::vector<uint8_t> shared;        // residue holds the entry's value for every cell
  };

  void SetUp();
  void ReadSection();
  void ReadRainPauseTable();
  void ReadExpressionBlock();
  void CompileExpressions();
  void MakeStatistics();
  void RegisterGrids();
  void FreeOwnData();
  [[noreturn]] void RainPauseError(const std::string& what);
  // group 0: the formulas before the first "V=", group 1 the rest; false on a failure
  bool EvaluateGroup(int32_t group, FormulaWorkspace& w) const;
  void PrepareDayTerms(int32_t julianDay);
  // One cell's step, called from the parallel cell loop: writes only the
  // cell's own values and its thread's formula workspace; a failure is
  // recorded in failure, a cell without land use or soil counted in invalid.
  void ComputeCell(int32_t row, int32_t column, int32_t julianDay, FirstFailure& failure,
                   std::atomic<int64_t>& invalid);
  void MixTracersIn(int32_t row, int32_t column, double water, double storage);
  void TracersWithRunoff(int32_t row, int32_t column, double water, double runoff);
  // false when the land use's residue coverage has no value at the cell's altitude
  bool CoverOfTilledLand(int32_t row, int32_t column, int32_t landuse, int32_t julianDay, double& cover) const;
  // method 3: the control file's formulas in place of the built-in ones
  bool FormulaStep(int32_t row, int32_t column, int32_t soil, const siltingup::CellForcing& forcing, bool tills,
                   double rainPause, double& energy, siltingup::CellTerms& terms, FirstFailure& failure);
  void AddTracerZoneSums();
  template <class Cell>
  void ComputeCellsWithStatistics(const Cell& cell, bool disposition, bool runoff);
  int32_t SubbasinOf(int32_t row, int32_t column) const {
    return zones_->codeToRow[static_cast<size_t>(static_cast<int32_t>(zoneGrid_[row][column]))];
  }

  int32_t method_ = 1;
  bool surfaceRoutingPresent_ = false;
  // the water of the step: what reached the ground, and what went on (weighted sums over the cells)
  double waterReceived_ = 0.0, waterGiven_ = 0.0;
  std::vector<double> waterBlocks_;
  std::vector<double> waterOfBlocks_;  // the cell loop's water sums, per fixed row block
  void FindSurfaceRouting();
  bool surfaceRoutingChecked_ = false;
  ModelDomain domain_;
  Matrix elevation_ = nullptr;
  Matrix waterInput_ = nullptr;
  std::vector<Matrix> landuseGrids_, vegetationCoverageGrids_;  // 1..layers
  Matrix soilTypes_ = nullptr;
  Matrix surfaceStorage_ = nullptr;
  Matrix hruGrid_ = nullptr, masterGrid_ = nullptr;
  Matrix grids_[kGridCount] = {};
  int32_t gridWriteCodes_[kGridCount] = {};
  std::string gridFileNames_[kGridCount];
  int32_t gridPositions_[kGridCount] = {};
  std::vector<double> minimumRainPause_;  // 1..subbasins
  std::vector<int32_t> listedCodes_;      // code under which a value was given, -1 for the one before
  StatisticsFile dispositionStatistics_, directRunoffStatistics_;
  int32_t landuseLayerCount_ = 1;
  siltingup::Parameters parameters_;
  std::vector<siltingup::SoilTerms> soilTerms_;  // per soil type
  DayTerms day_;
  std::vector<Matrix> tracerInputs_;             // 1..tracers
  bool invalidCellsWarned_ = false;
  ZoneBlockSums cellZones_;       // sub-basins of the cells, for the statistics
  std::vector<double> statisticSums_;
  std::vector<ZoneRecord*> statisticRows_;
  ZoneBlockSums tracerZoneSums_;  // sub-basins of the cells, for the tracer sums
  std::vector<double> tracerSums_;
  std::vector<Matrix> tracerFluxes_;
  std::vector<ZoneRecord*> tracerRows_;

  // method 3
  std::vector<std::string> expressions_;
  ExpressionSymbols symbols_;
  std::vector<ExpressionProgram> programs_;
  size_t secondGroup_ = 0;  // the first formula of the second group
  int32_t inputSlots_[18] = {};
  int32_t outputSlots_[5] = {};  // Z, Y, X, W, V
  int32_t ansSlot_ = -1;
  PerThread<FormulaWorkspace> workspaces_;
};
